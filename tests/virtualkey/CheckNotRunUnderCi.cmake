# A test over virtual keys that cannot run here is skipped (exit 77) outside CI and fails under
# CI. Runs COMMAND (a comma-separated command line) once with CI=1 and once without CI.
string(REPLACE "," ";" command "${COMMAND}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env CI=1 ${command} RESULT_VARIABLE under_ci
                OUTPUT_QUIET ERROR_QUIET)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CI ${command} RESULT_VARIABLE outside_ci
                OUTPUT_QUIET ERROR_QUIET)
if(NOT outside_ci EQUAL 77)
  message(FATAL_ERROR "without CI: exit ${outside_ci}, expected 77 (skipped)")
endif()
if(under_ci EQUAL 0 OR under_ci EQUAL 77)
  message(FATAL_ERROR "with CI set: exit ${under_ci}, expected a failure")
endif()
message(STATUS "skipped without CI, exit ${under_ci} with CI")
