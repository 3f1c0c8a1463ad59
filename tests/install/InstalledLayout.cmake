# cmake -DBUILD_DIR=<build tree> -DSTAGE=<scratch dir> -DAPP_ID=<application id> -DVERSION=<version>
#       -DICON_SIZES=<n;n;...> -DBUNDLED=<ON|OFF> -P InstalledLayout.cmake
# Installs the build tree into a temporary DESTDIR and checks the installed files: exactly the
# product (no tests, no simulator), a desktop entry and AppStream metadata that the desktop's
# own validators accept, the metadata's release equal to the project version and the commands it
# provides (both), square icons of the sizes their folders name, and the command named as the
# package and its manual page, links to the program's.
include(${CMAKE_CURRENT_LIST_DIR}/InstallTree.cmake)

set(expected
  usr/bin/VeyraKeyManagerMac
  usr/bin/veyrakey-manager
  usr/lib/veyrakey-manager/libVeyraKeyManagerCore.so
  usr/share/applications/${APP_ID}.desktop
  usr/share/doc/veyrakey-manager/changelog.gz
  usr/share/doc/veyrakey-manager/copyright
  usr/share/man/man1/VeyraKeyManagerMac.1.gz
  usr/share/man/man1/veyrakey-manager.1.gz
  usr/share/metainfo/${APP_ID}.metainfo.xml)
if(BUNDLED)
  list(APPEND expected usr/lib/veyrakey-manager/libfido2.so.1)
endif()
foreach(size ${ICON_SIZES})
  list(APPEND expected usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
list(SORT expected)
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${STAGE}/root ${STAGE}/root/*)
list(SORT installed)
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed_lines "${installed}")
  string(REPLACE ";" "\n  " expected_lines "${expected}")
  message(FATAL_ERROR "installed files:\n  ${installed_lines}\nexpected:\n  ${expected_lines}")
endif()

# A person types the package's name: a link in the same folder to the program, and one to its
# manual page, relative so that the tree can move.
foreach(link "usr/bin/veyrakey-manager:VeyraKeyManagerMac"
             "usr/share/man/man1/veyrakey-manager.1.gz:VeyraKeyManagerMac.1.gz")
  string(REPLACE ":" ";" link "${link}")
  list(GET link 0 path)
  list(GET link 1 target)
  if(NOT IS_SYMLINK ${STAGE}/root/${path})
    message(FATAL_ERROR "${path}: not a link to ${target}")
  endif()
  file(READ_SYMLINK ${STAGE}/root/${path} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${path} -> ${points_to}, expected -> ${target}")
  endif()
endforeach()

foreach(size ${ICON_SIZES})
  set(icon ${prefix}/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
  # PNG: 8-byte signature, then the IHDR chunk with width and height as 32-bit big-endian.
  file(READ ${icon} header OFFSET 0 LIMIT 24 HEX)
  string(SUBSTRING "${header}" 0 16 signature)
  string(SUBSTRING "${header}" 32 8 width_hex)
  string(SUBSTRING "${header}" 40 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
    message(FATAL_ERROR "${icon}: not a ${size}x${size} PNG (${width}x${height})")
  endif()
endforeach()

file(READ ${prefix}/share/metainfo/${APP_ID}.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" _ "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  message(FATAL_ERROR "metadata release '${CMAKE_MATCH_1}', project version '${VERSION}'")
endif()
# Software centres find the package by the commands it provides: both, each installed.
string(REGEX MATCHALL "<binary>[^<]*</binary>" binaries "${metainfo}")
string(REGEX REPLACE "</?binary>" "" binaries "${binaries}")
list(SORT binaries)
if(NOT binaries STREQUAL "VeyraKeyManagerMac;veyrakey-manager")
  message(FATAL_ERROR "metadata provides the binaries '${binaries}', expected 'VeyraKeyManagerMac;veyrakey-manager'")
endif()
file(STRINGS ${prefix}/share/applications/${APP_ID}.desktop icon_line REGEX "^Icon=")
if(NOT icon_line STREQUAL "Icon=${APP_ID}")
  message(FATAL_ERROR "desktop entry: '${icon_line}', expected 'Icon=${APP_ID}'")
endif()

# The validators of the desktop (packages desktop-file-utils and appstream).
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
  message("SKIPPED: desktop-file-validate or appstreamcli missing (scripts/setup installs them)")
  return()
endif()
execute_process(COMMAND ${DESKTOP_FILE_VALIDATE} ${prefix}/share/applications/${APP_ID}.desktop
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT output STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate (${result}):\n${output}")
endif()
# One verdict on every appstream release: a warning or an error fails (1.0 fails on warnings
# that 0.16 lets pass), infos and hints do not (0.16 does not know 1.0's <developer> element).
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --no-color ${prefix}/share/metainfo/${APP_ID}.metainfo.xml
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "(^|\n)[WE]: ")
  message(FATAL_ERROR "appstreamcli validate (${result}):\n${output}")
endif()
# The metadata, the desktop entry it launches and the icons, together as installed.
execute_process(COMMAND ${APPSTREAMCLI} validate-tree --no-net --no-color ${STAGE}/root
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "(^|\n)[WE]: ")
  message(FATAL_ERROR "appstreamcli validate-tree (${result}):\n${output}")
endif()
