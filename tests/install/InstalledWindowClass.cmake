# cmake -DBUILD_DIR=<build tree> -DSTAGE=<scratch dir> -DPRELOAD=<probe library> -DAPP_ID=<application id>
#       -DPROBE_X11=<whether the probe reads X11 properties> -DWITH_X_SERVER=<WithXServer.sh>
#       -P InstalledWindowClass.cmake
# Installs the build tree into a temporary DESTDIR and starts the installed program on an X
# server of its own (Xvfb), once by its own name and once by the command named as the package
# (a link to it), with the probe preloaded, which reports the class of the main window as the X
# server holds it (WM_CLASS). The desktop groups a running window with its desktop entry by
# that class, which the entry's StartupWMClass names: it is the same whichever command started
# the program, and it is the one the entry names.
find_program(XVFB Xvfb)
if(NOT XVFB OR NOT PROBE_X11)
  message("SKIPPED: Xvfb or libxcb's development files missing (scripts/setup installs them)")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/InstallTree.cmake)

file(STRINGS ${prefix}/share/applications/${APP_ID}.desktop entry_class REGEX "^StartupWMClass=")
string(REGEX REPLACE "^StartupWMClass=" "" entry_class "${entry_class}")
if(entry_class STREQUAL "")
  message(FATAL_ERROR "the desktop entry names no StartupWMClass")
endif()

set(program VeyraKeyManagerMac)
set(command veyrakey-manager)
foreach(name ${program} ${command})
  run_installed_program("${name} on X11" xcb all sh ${WITH_X_SERVER} ${prefix}/bin/${name})
  if(NOT all MATCHES "probe window class \"([^\"\n]*)\" \"([^\"\n]*)\"")
    message(FATAL_ERROR "${name}: the main window's class was not read\n${all}")
  endif()
  set(wm_class_${name} "\"${CMAKE_MATCH_1}\", \"${CMAKE_MATCH_2}\"")
  set(class_${name} "${CMAKE_MATCH_2}")
  message(STATUS "started as ${name}: WM_CLASS ${wm_class_${name}}")
endforeach()
if(NOT wm_class_${program} STREQUAL wm_class_${command})
  message(FATAL_ERROR "the window's class depends on the command that started the program: "
                      "${wm_class_${program}} as ${program}, ${wm_class_${command}} as ${command}")
endif()
if(NOT class_${program} STREQUAL entry_class)
  message(FATAL_ERROR "the window's class is \"${class_${program}}\" (WM_CLASS ${wm_class_${program}}), "
                      "the desktop entry's StartupWMClass \"${entry_class}\"")
endif()
