# What the package takes from the Debian packages of the build machine.
#
# debian_package_of(<installed file> <output variable>): the Debian package that owns the file
# (its real path), or "" when no package does.
#
# debian_copyright_of(<installed file> <output variable>): that package's copyright file, or "".
#
# bundled_copyright(<Debian copyright file> <installed path> <output variable>)
# The copyright paragraphs for a library the package carries, made from the Debian copyright
# file of the package it comes from: one Files paragraph for the installed file with every
# copyright notice of that file (their source files named in a comment) and the union of their
# licenses, then the file's own license paragraphs word for word.
#
# As a script: cmake -DINPUT=<copyright file> -DFILE=<installed path> -DOUTPUT=<file>
#                    -P DebianPackage.cmake
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

function(debian_package_of file out_var)
  set(owner "")
  if(EXISTS "${file}")
    file(REAL_PATH "${file}" real)
    execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0)
      string(REGEX REPLACE "[:,].*" "" owner "${owner}")
    else()
      set(owner "")
    endif()
  endif()
  set(${out_var} "${owner}" PARENT_SCOPE)
endfunction()

function(debian_copyright_of file out_var)
  debian_package_of("${file}" owner)
  set(copyright /usr/share/doc/${owner}/copyright)
  if(owner AND EXISTS "${copyright}")
    set(${out_var} "${copyright}" PARENT_SCOPE)
  else()
    set(${out_var} "" PARENT_SCOPE)
  endif()
endfunction()

function(bundled_copyright input installed_path out_var)
  file(READ "${input}" text)
  string(REPLACE "\r" "" text "${text}")
  # Paragraphs are separated by blank lines; ';' would split CMake lists, so it is masked.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n([ \t]*\n)*" ";" paragraphs "${text}")

  set(upstream "")
  set(source "")
  set(notices "")
  set(sources "")
  set(licenses "")
  set(license_texts "")
  foreach(paragraph IN LISTS paragraphs)
    string(STRIP "${paragraph}" paragraph)
    # Field name -> value with its continuation lines (leading blanks kept from the second line).
    set(fields "")
    string(REPLACE "\n" ";" lines "${paragraph}")
    set(field "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^([A-Za-z-]+):[ \t]*(.*)$")
        set(field "${CMAKE_MATCH_1}")
        list(APPEND fields "${field}")
        set(value_${field} "${CMAKE_MATCH_2}")
      elseif(field)
        string(APPEND value_${field} "\n${line}")
      endif()
    endforeach()

    if("Upstream-Name" IN_LIST fields)
      set(upstream "${value_Upstream-Name}")
      if("Source" IN_LIST fields)
        set(source "${value_Source}")
      endif()
    elseif("Files" IN_LIST fields)
      string(REGEX REPLACE "[ \t\n]+" " " files "${value_Files}")
      string(STRIP "${files}" files)
      string(REPLACE "\n" ";" holders "${value_Copyright}")
      foreach(holder IN LISTS holders)
        string(STRIP "${holder}" holder)
        if(holder AND NOT holder IN_LIST notices)
          list(APPEND notices "${holder}")
        endif()
      endforeach()
      string(STRIP "${value_License}" license)
      list(APPEND sources " ${files}: ${license}")
      string(REGEX REPLACE "[ \t]+and[ \t]+" ";" names "${license}")
      foreach(name IN LISTS names)
        if(NOT name IN_LIST licenses)
          list(APPEND licenses "${name}")
        endif()
      endforeach()
    elseif("License" IN_LIST fields)
      string(APPEND license_texts "\n${paragraph}\n")
    endif()
    foreach(name IN LISTS fields)
      unset(value_${name})
    endforeach()
  endforeach()

  if(NOT notices OR NOT license_texts)
    message(FATAL_ERROR "${input}: no copyright notices or license texts found")
  endif()
  list(JOIN notices "\n           " copyright)
  list(JOIN licenses " and " license)
  list(JOIN sources "\n" source_lines)
  set(comment "${upstream}")
  if(source)
    string(APPEND comment " (${source})")
  endif()
  set(result "Files: ${installed_path}
Copyright: ${copyright}
License: ${license}
Comment: ${comment},
 as the build machine's Debian package carries it. Notices and licenses as that
 package's copyright file gives them, by source file:
${source_lines}
${license_texts}")
  string(REPLACE "<semicolon>" ";" result "${result}")
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  bundled_copyright("${INPUT}" "${FILE}" result)
  file(WRITE "${OUTPUT}" "${result}")
endif()
