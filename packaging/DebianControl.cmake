# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on each package it made, before the package leaves
# its working folder: the package's control area is rewritten and the package made again with
# dpkg-deb, its files as they were.
# - CPack puts an ldconfig call into postinst and postrm whenever a shared object lies under
#   /usr/lib, our private folder included, which ldconfig never reads. The calls do nothing for
#   us, and a postrm keeps the package's record after dpkg -r until it is purged: both go.
# - CPack's Installed-Size counts a link as a copy of its target (the command named as the
#   package would count as a second program). It becomes what the files take, as dpkg-gencontrol
#   counts it: each file its size in KiB rounded up, every link and folder 1 KiB.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${package}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)

  set(kib 1)  # the package's top folder
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${tree} ${tree}/*)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")  # the control area
      continue()
    endif()
    if(IS_SYMLINK ${tree}/${entry} OR IS_DIRECTORY ${tree}/${entry})
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE ${tree}/${entry} bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ ${tree}/DEBIAN/control control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE ${tree}/DEBIAN/control "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group -b ${tree} ${package} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
