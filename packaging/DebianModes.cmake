# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staging tree before it becomes the package: the
# package's modes are Debian's whatever the builder's umask, as dh_fixperms makes them. Folders
# that installing makes take the umask (0700 under 077 hides the program from every other user,
# 0775 under 002 is not Debian's), so every folder becomes 0755, every file with an execute bit
# (the program) 0755 and every other file 0644. Links keep theirs.
if(NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  message(FATAL_ERROR "DebianModes.cmake: no staging tree '${CPACK_TEMPORARY_DIRECTORY}'")
endif()
foreach(rule "-type;d;-exec;chmod;0755" "-type;f;-perm;/111;-exec;chmod;0755" "-type;f;!;-perm;/111;-exec;chmod;0644")
  execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -mindepth 1 ${rule} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
