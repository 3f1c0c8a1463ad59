# Runs one program and fails when any of the given PINs appears in what it writes on standard
# output or standard error: as text, or as lower- or upper-case hexadecimal of its bytes.
#   cmake -DPINS=<pin>,<pin>,... -DCOMMAND=<program>,<argument>,... [-DRECORDS=<folder>]
#         -P CheckNoPinInOutput.cmake
# With RECORDS, the check reads what the program wrote in the suite's own runs of it
# (RecordOutput.sh keeps the copies there: runs of the program as built now, PROGRAM) and runs
# it itself only when there are none.
# A failure report never repeats a PIN: it says which one (by position) and masks them all.
# Object addresses that Qt's debug logging prints ("QWidget(0x55bdad246810a0)") are random hex
# numbers in which a PIN's digits turn up now and then; they are left out of the search.
string(REPLACE "," ";" pins "${PINS}")
string(REPLACE "," ";" command "${COMMAND}")

set(records)
if(RECORDS)
  file(GLOB found "${RECORDS}/run.*.stdout")
  foreach(record IN LISTS found)
    if(NOT "${PROGRAM}" IS_NEWER_THAN "${record}")
      list(APPEND records "${record}")
    endif()
  endforeach()
endif()
if(records)
  set(out "")
  set(err "")
  foreach(record IN LISTS records)
    string(REGEX REPLACE "\\.stdout$" "" base "${record}")
    file(READ "${base}.stdout" part)
    string(APPEND out "${part}")
    file(READ "${base}.stderr" part)
    string(APPEND err "${part}")
  endforeach()
  list(LENGTH records runs)
  message(STATUS "read the output of the suite's ${runs} runs of the program")
  # The runs' own results are the tests' business.
  set(status 0)
else()
  execute_process(COMMAND ${command} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 240)
endif()
set(streams "stdout;stderr")
string(REGEX REPLACE "0[xX][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]+"
       "0x<address>" text_stdout "${out}")
string(REGEX REPLACE "0[xX][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F][0-9a-fA-F]+"
       "0x<address>" text_stderr "${err}")

function(masked text result)
  foreach(pin IN LISTS pins)
    string(REPLACE "${pin}" "<PIN>" text "${text}")
  endforeach()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

set(found FALSE)
set(index 0)
foreach(pin IN LISTS pins)
  math(EXPR index "${index} + 1")
  string(HEX "${pin}" hex)
  string(TOUPPER "${hex}" hex_upper)
  foreach(stream IN LISTS streams)
    foreach(form pin hex hex_upper)
      string(FIND "${text_${stream}}" "${${form}}" at)
      if(NOT at EQUAL -1)
        message(SEND_ERROR "PIN number ${index} appears on ${stream} (as ${form}) at offset ${at}")
        set(found TRUE)
      endif()
    endforeach()
  endforeach()
endforeach()

if(found OR NOT status EQUAL 0)
  masked("${out}" shown_out)
  masked("${err}" shown_err)
  message("--- standard output (PINs masked) ---\n${shown_out}\n--- standard error (PINs masked) ---\n${shown_err}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program failed: ${status}")
endif()
if(found)
  message(FATAL_ERROR "a PIN was written to standard output or standard error")
endif()
message(STATUS "no PIN on standard output or standard error (${index} PINs checked)")
