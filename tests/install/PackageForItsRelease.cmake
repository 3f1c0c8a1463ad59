# cmake -DBUILD_DIR=<build tree> -DSTAGE=<scratch dir> -DVERSION=<upstream version>
#       -P PackageForItsRelease.cmake
# Makes the Debian package of the build tree with CPack, as scripts/package does, and checks
# what tells it apart from the package of another Debian release: its version and file name
# name this machine's release (+deb<N>), dpkg orders it above the plain version and below the
# next release's build, its dependencies refuse an earlier release but keep it installed across
# an upgrade to the next one and name each package once, its changelog names the package's
# version, and the metadata keeps the upstream version. The release is read from /etc/os-release here, not from the build's settings.
# Its Installed-Size is what its files take (a link counts as a link, not as its target), and it
# has no maintainer scripts.
# CPack runs under a private umask (077), as a builder may have one: the package's modes are
# Debian's all the same (folders and programs 0755, other files 0644, all owned by root).
cmake_minimum_required(VERSION 3.25)

file(STRINGS /etc/os-release os_id REGEX "^ID=")
file(STRINGS /etc/os-release os_version REGEX "^VERSION_ID=")
if(NOT os_id MATCHES "^ID=\"?debian\"?$" OR NOT os_version MATCHES "^VERSION_ID=\"?([0-9]+)")
  message("SKIPPED: not a numbered Debian release (${os_id} ${os_version})")
  return()
endif()
set(release ${CMAKE_MATCH_1})
math(EXPR next "${release} + 1")
math(EXPR previous "${release} - 1")

file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND sh -c "umask 077 && exec \"$@\"" sh
                        cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${STAGE}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result}):\n${output}")
endif()
file(GLOB debs ${STAGE}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "cpack made ${count} packages: ${debs}")
endif()

function(field name out_var)
  execute_process(COMMAND dpkg-deb -f ${debs} ${name} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()
# True when dpkg orders the versions as `relation` says (dpkg --compare-versions operators).
function(dpkg_holds first relation second out_var)
  execute_process(COMMAND dpkg --compare-versions "${first}" ${relation} "${second}" RESULT_VARIABLE result)
  if(result EQUAL 0)
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(problems "")
field(Package package)
field(Version version)
field(Architecture architecture)
field(Depends depends)

if(NOT version STREQUAL "${VERSION}+deb${release}")
  string(APPEND problems "\nVersion '${version}', expected '${VERSION}+deb${release}' on Debian ${release}")
endif()
get_filename_component(file_name ${debs} NAME)
if(NOT file_name STREQUAL "${package}_${version}_${architecture}.deb")
  string(APPEND problems "\nfile name '${file_name}', expected '${package}_${version}_${architecture}.deb'")
endif()
foreach(ordering "${version};gt;${VERSION}" "${version};lt;${VERSION}+deb${next}" "${VERSION}+deb${previous};lt;${version}")
  dpkg_holds(${ordering} holds)
  if(NOT holds)
    string(REPLACE ";" " " ordering "${ordering}")
    string(APPEND problems "\ndpkg does not order ${ordering}")
  endif()
endforeach()

# Depends: each package once (a range, one lower and one upper bound, counts as once); base-files
# of this release and of the next one (after a release upgrade, which must not remove the
# package) satisfies every relation on it, that of the release before does not.
string(REPLACE "," ";" relations "${depends}")
set(bounds "")
set(base_files_relations "")
foreach(relation IN LISTS relations)
  string(STRIP "${relation}" relation)
  string(REGEX REPLACE "[ (].*" "" name "${relation}")
  if(relation MATCHES "\\((>=|>>) ")
    set(sides lower)
  elseif(relation MATCHES "\\((<=|<<) ")
    set(sides upper)
  else()
    set(sides lower upper)  # no version, or exactly one
  endif()
  foreach(side ${sides})
    if("${name}:${side}" IN_LIST bounds)
      string(APPEND problems "\nDepends names ${name} more than once: ${depends}")
    endif()
    list(APPEND bounds "${name}:${side}")
  endforeach()
  if(name STREQUAL "base-files")
    list(APPEND base_files_relations "${relation}")
  endif()
endforeach()
execute_process(COMMAND dpkg-query -W -f=\${Version} base-files OUTPUT_VARIABLE installed_base_files)
set(dpkg_operator_of_>= ge)
set(dpkg_operator_of_<= le)
set(dpkg_operator_of_>> gt)
set(dpkg_operator_of_<< lt)
set(dpkg_operator_of_= eq)
# base-files of a release: its number, a point release and a security update of it.
if(NOT base_files_relations)
  string(APPEND problems "\nDepends names no base-files: the package would install on an earlier release")
endif()
foreach(candidate "${installed_base_files}:yes:this release"
                  "${previous}.4+deb${previous}u11:no:the package is not for Debian ${previous}"
                  "${next}.8+deb${next}u1:yes:an upgrade to Debian ${next} would remove the package")
  string(REGEX MATCH "^([^:]*):(yes|no):(.*)$" _ "${candidate}")
  set(base_files "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  set(why "${CMAKE_MATCH_3}")
  set(satisfied yes)
  foreach(relation IN LISTS base_files_relations)
    if(NOT relation MATCHES "^base-files \\((>=|<=|>>|<<|=) ([^)]+)\\)$")
      string(APPEND problems "\nDepends: base-files without a version: '${relation}'")
      continue()
    endif()
    dpkg_holds("${base_files}" ${dpkg_operator_of_${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}" holds)
    if(NOT holds)
      set(satisfied no)
    endif()
  endforeach()
  if(base_files_relations AND NOT satisfied STREQUAL expected)
    string(APPEND problems "\nbase-files ${base_files} satisfies Depends: ${satisfied}, expected ${expected}: ${why} (${depends})")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -c ${debs} OUTPUT_VARIABLE entries COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "\n$" "" entries "${entries}")
string(REPLACE "\n" ";" entries "${entries}")
# What the files take on disk, as dpkg counts it: each file its size in KiB (rounded up), each
# link and folder 1 KiB; a link is not its target.
set(files_size 0)
foreach(entry IN LISTS entries)
  if(NOT entry MATCHES "^([-dl][-rwxsStT]+) ([^ ]+) +([0-9]+) [-0-9]+ [0-9:]+ \\./([^ ]*)")
    string(APPEND problems "\ndpkg-deb -c: unexpected line '${entry}'")
    continue()
  endif()
  set(mode ${CMAKE_MATCH_1})
  set(owner ${CMAKE_MATCH_2})
  set(size ${CMAKE_MATCH_3})
  set(path ${CMAKE_MATCH_4})
  if(mode MATCHES "^-")
    math(EXPR files_size "${files_size} + (${size} + 1023) / 1024")
  else()
    math(EXPR files_size "${files_size} + 1")
  endif()
  if(mode MATCHES "^l")
    set(expected_mode lrwxrwxrwx)
  elseif(mode MATCHES "^d" OR path MATCHES "^usr/bin/")
    string(SUBSTRING ${mode} 0 1 type)
    set(expected_mode ${type}rwxr-xr-x)
  else()
    set(expected_mode -rw-r--r--)
  endif()
  if(NOT mode STREQUAL expected_mode OR NOT owner STREQUAL "root/root")
    string(APPEND problems "\nmade under umask 077: ${mode} ${owner} ${path} (expected ${expected_mode} root/root)")
  endif()
endforeach()

# apt announces the disk space a package takes from its Installed-Size: the files' own size.
field(Installed-Size installed_size)
if(NOT installed_size EQUAL files_size)
  string(APPEND problems "\nInstalled-Size ${installed_size} KiB, the files take ${files_size} KiB")
endif()

# No maintainer scripts: the package's private library folder needs no ldconfig run.
file(MAKE_DIRECTORY ${STAGE}/control)
execute_process(COMMAND dpkg-deb -e ${debs} ${STAGE}/control COMMAND_ERROR_IS_FATAL ANY)
file(GLOB control_files RELATIVE ${STAGE}/control ${STAGE}/control/*)
list(SORT control_files)
if(NOT control_files STREQUAL "control;md5sums")
  string(APPEND problems "\ncontrol area: ${control_files}, expected control;md5sums")
endif()

# The changelog's latest entry and the metadata, as the package carries them.
file(MAKE_DIRECTORY ${STAGE}/root)
execute_process(COMMAND dpkg-deb -x ${debs} ${STAGE}/root COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -dc ${STAGE}/root/usr/share/doc/${package}/changelog.gz
                OUTPUT_VARIABLE changelog COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCH "^[^\n]*" first_line "${changelog}")
string(FIND "${first_line}" "${package} (${version}) " position)
if(NOT position EQUAL 0)
  string(APPEND problems "\nchangelog begins '${first_line}', not with the package's version ${version}")
endif()
file(GLOB metainfo ${STAGE}/root/usr/share/metainfo/*.metainfo.xml)
file(READ "${metainfo}" metadata)
string(REGEX MATCH "<release version=\"([^\"]*)\"" _ "${metadata}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND problems "\nmetadata release '${CMAKE_MATCH_1}', expected the upstream version ${VERSION}")
endif()

if(problems)
  message(FATAL_ERROR "${file_name} (Depends: ${depends}):${problems}")
endif()
message("${file_name}: Version ${version}, Depends: ${depends}")
