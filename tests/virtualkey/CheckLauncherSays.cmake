# The demo launcher names the demo key's PIN in its banner and says what each typed command did.
# -DCOMMAND=env,...,umockdev-wrapper,launcher  -DSLEEP=/bin/sleep  -DWORK=<folder for the input>
string(REPLACE "," ";" command "${COMMAND}")
file(WRITE ${WORK}/launcher-commands.txt "touch 1\nunplug 2\nreplug 2\nauto 1 off\nunplug 2\nunplug 2\n")
execute_process(COMMAND ${command} ${SLEEP} 2
  INPUT_FILE ${WORK}/launcher-commands.txt
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(result EQUAL 77)
  message("skipped: ${err}")
  return()
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the launcher ended with ${result}: ${err}")
endif()
foreach(expected
    "\"VeyraKey Demo\" \\(demo PIN 246810, 3 credentials\\)"
    "key 1 touched"
    "key 2 unplugged"
    "key 2 plugged in at /dev/hidraw1@0003:9A11:8001\\.[0-9A-F]+ \\(a new attachment\\)"
    "key 1: automatic touch off"
    "key 2 was not plugged in")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "the launcher did not say \"${expected}\":\n${out}")
  endif()
endforeach()
