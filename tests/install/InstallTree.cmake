# Included by the installed-product checks: installs the build tree BUILD_DIR under the prefix
# /usr into the fresh DESTDIR ${STAGE}/root, as a package build does, and sets `prefix` to
# ${STAGE}/root/usr.
file(REMOVE_RECURSE ${STAGE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}/root ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE install_result OUTPUT_VARIABLE install_output ERROR_VARIABLE install_output)
if(NOT install_result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${install_result}):\n${install_output}")
endif()
set(prefix ${STAGE}/root/usr)
