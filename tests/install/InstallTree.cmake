# Included by the installed-product checks: installs the build tree BUILD_DIR under the prefix
# /usr into the fresh DESTDIR ${STAGE}/root, as a package build does, and sets `prefix` to
# ${STAGE}/root/usr; run_installed_program starts the installed program.
file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}/root ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE install_result OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output)
if(NOT install_result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${install_result}):\n${install_output}")
endif()
set(prefix ${STAGE}/root/usr)

# Starts the installed program by COMMAND (ARGN: the command, with anything that runs it before
# it) on the Qt platform PLATFORM, with the probe PRELOAD preloaded, LD_LIBRARY_PATH unset and
# its settings in STAGE, and sets OUT_VAR to what it wrote (standard output, then standard
# error); CASE names the run when it does not end with 0, which fails the check.
function(run_installed_program case platform out_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH --unset=WAYLAND_DISPLAY LD_PRELOAD=${PRELOAD}
            QT_QPA_PLATFORM=${platform} XDG_CONFIG_HOME=${STAGE}/config ASAN_OPTIONS=detect_leaks=0 ${ARGN}
    WORKING_DIRECTORY ${STAGE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 90)
  set(all "--- stdout\n${output}--- stderr\n${errors}")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${case}: the installed program ended with '${result}'\n${all}")
  endif()
  set(${out_var} "${all}" PARENT_SCOPE)
endfunction()
