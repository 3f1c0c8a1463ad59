# Versions of the open-source components that ship with the application, read when
# the build is configured so the about window lists what this build really carries.
# Included from app/CMakeLists.txt after VeyraKeyManagerApp has been defined.

find_package(PkgConfig QUIET)

function(veyrakey_component_version out_var pc_module deb_package)
  set(version "")
  if(PKG_CONFIG_FOUND)
    execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --modversion ${pc_module}
                    OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE pc_result ERROR_QUIET)
    if(NOT pc_result EQUAL 0)
      set(version "")
    endif()
  endif()
  if(version STREQUAL "" AND NOT deb_package STREQUAL "")
    find_program(DPKG_QUERY_EXECUTABLE dpkg-query)
    if(DPKG_QUERY_EXECUTABLE)
      execute_process(COMMAND ${DPKG_QUERY_EXECUTABLE} -W -f=\${Version} ${deb_package}
                      OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE
                      RESULT_VARIABLE dpkg_result ERROR_QUIET)
      if(NOT dpkg_result EQUAL 0)
        set(version "")
      endif()
      # "0.8.0-2+b1" -> "0.8.0": the upstream part only.
      string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
      string(REGEX REPLACE "-[^-]*$" "" version "${version}")
    endif()
  endif()
  if(version STREQUAL "")
    set(version "unknown")
    message(WARNING "Version of ${pc_module} not found; the about window shows \"unknown\"")
  endif()
  set(${out_var} "${version}" PARENT_SCOPE)
endfunction()

veyrakey_component_version(VEYRAKEY_LIBFIDO2_VERSION libfido2 libfido2-dev)
veyrakey_component_version(VEYRAKEY_LIBCBOR_VERSION libcbor libcbor-dev)
veyrakey_component_version(VEYRAKEY_OPENSSL_VERSION openssl libssl-dev)
set(VEYRAKEY_QT_VERSION "${Qt6_VERSION}")
message(STATUS "Shipped components: libfido2 ${VEYRAKEY_LIBFIDO2_VERSION}, libcbor ${VEYRAKEY_LIBCBOR_VERSION}, "
               "OpenSSL ${VEYRAKEY_OPENSSL_VERSION}, Qt ${VEYRAKEY_QT_VERSION}")

target_compile_definitions(VeyraKeyManagerApp PUBLIC
  VEYRAKEY_LIBFIDO2_VERSION="${VEYRAKEY_LIBFIDO2_VERSION}"
  VEYRAKEY_LIBCBOR_VERSION="${VEYRAKEY_LIBCBOR_VERSION}"
  VEYRAKEY_OPENSSL_VERSION="${VEYRAKEY_OPENSSL_VERSION}"
  VEYRAKEY_QT_VERSION="${VEYRAKEY_QT_VERSION}")

# The copyright line of the about window; the built-in line when not set.
if(DEFINED VEYRAKEY_COPYRIGHT)
  target_compile_definitions(VeyraKeyManagerApp PUBLIC VEYRAKEY_COPYRIGHT="${VEYRAKEY_COPYRIGHT}")
endif()
