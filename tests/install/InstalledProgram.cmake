# cmake -DBUILD_DIR=<build tree> -DSTAGE=<scratch dir> -DPRELOAD=<probe library> -DFALLBACK_DIR=<dir>
#       -DSYSTEM_FIDO2=<libfido2.so.1 of this machine> -DVERSION=<project version> -DBUNDLED=<ON|OFF>
#       -P InstalledProgram.cmake
# Installs the build tree into a temporary DESTDIR and starts the installed program offscreen
# with the probe preloaded and LD_LIBRARY_PATH unset: the core must come from the private
# library folder through the program's relative run path, libfido2 from the private folder when
# it holds libfido2.so.1 and from the build-time fallback folder when not, and the status bar
# must show the project's version, whether the program is started by its own name or by the
# command named as the package (a link to it).
include(${CMAKE_CURRENT_LIST_DIR}/InstallTree.cmake)
set(program ${prefix}/bin/VeyraKeyManagerMac)
set(private ${prefix}/lib/veyrakey-manager)

file(READ_ELF ${program} RUNPATH runpath RPATH rpath)
string(REPLACE ";" ":" runpath "${runpath}")  # READ_ELF gives a list
if(NOT runpath STREQUAL "$ORIGIN:$ORIGIN/../lib/veyrakey-manager" OR NOT "${rpath}" STREQUAL "")
  message(FATAL_ERROR "installed program: RUNPATH '${runpath}', RPATH '${rpath}'; "
                      "expected RUNPATH '$ORIGIN:$ORIGIN/../lib/veyrakey-manager' only")
endif()

function(expect_same_file what reported expected output)
  if(reported STREQUAL "")
    message(FATAL_ERROR "${what}: not loaded\n${output}")
  endif()
  file(REAL_PATH "${reported}" reported_real)
  file(REAL_PATH "${expected}" expected_real)
  if(NOT reported_real STREQUAL expected_real)
    message(FATAL_ERROR "${what}: loaded ${reported} (${reported_real}), expected ${expected_real}\n${output}")
  endif()
endfunction()

# Starts the installed program by the given command and checks where its libraries came from.
function(check_run case command expected_fido2)
  run_installed_program("${case}" offscreen all ${command})
  string(REGEX MATCH "probe core ([^\n]*)" _ "${all}")
  expect_same_file("${case}: the core" "${CMAKE_MATCH_1}" ${private}/libVeyraKeyManagerCore.so "${all}")
  string(REGEX MATCH "probe fido2 ([^\n]*)" _ "${all}")
  expect_same_file("${case}: libfido2" "${CMAKE_MATCH_1}" ${expected_fido2} "${all}")
  string(REGEX MATCH "probe version ([^\n]*)" _ "${all}")
  if(NOT CMAKE_MATCH_1 STREQUAL "v${VERSION}")
    message(FATAL_ERROR "${case}: the status bar shows '${CMAKE_MATCH_1}', expected 'v${VERSION}'\n${all}")
  endif()
  if(all MATCHES "veyrakey_core_initialize failed")
    message(FATAL_ERROR "${case}: the core was not initialised\n${all}")
  endif()
  message(STATUS "${case}: core and libfido2 as expected, version v${VERSION}")
endfunction()

# Both branches, whichever the build installs: with libfido2.so.1 in the private folder and
# without it; the second started by the command named as the package, a link to the program.
set(command ${prefix}/bin/veyrakey-manager)
if(BUNDLED)
  check_run("bundled libfido2" ${program} ${private}/libfido2.so.1)
  file(REMOVE ${private}/libfido2.so.1)
  check_run("private folder without libfido2, as veyrakey-manager" ${command} ${FALLBACK_DIR}/libfido2.so.1)
else()
  check_run("fallback folder" ${program} ${FALLBACK_DIR}/libfido2.so.1)
  file(COPY_FILE ${SYSTEM_FIDO2} ${private}/libfido2.so.1)
  check_run("libfido2 copied into the private folder, as veyrakey-manager" ${command} ${private}/libfido2.so.1)
endif()
