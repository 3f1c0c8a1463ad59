# The demo launcher names the demo key's PIN in its banner and says what each typed command did:
# a touch while the key waits for one, a touch kept for later, a key made to serve another
# program or to hang and back, the third key (U2F only) plugged in, unplugging and plugging,
# quitting, and that it did not understand a command, a key number or an on/off. The launcher's
# program is a probe that, once touched, watches keys 1 and 3 as another program opening them
# sees them, so the states are seen from outside the launcher.
# -DCOMMAND=env,...,umockdev-wrapper,launcher  -DPROBE=<virtualkey-touch-wait-probe>  -DWORK=<folder>
string(REPLACE "," ";" command "${COMMAND}")
# A launcher that cannot emulate keys here exits 77 (asked first, so that nobody types into a
# launcher that is gone): skipped, except under CI (CI set and not empty), where a virtual-key
# test that does not run is a failure.
execute_process(COMMAND ${command} --check ERROR_VARIABLE err RESULT_VARIABLE result)
if(result EQUAL 77)
  if(NOT "$ENV{CI}" STREQUAL "")
    message(FATAL_ERROR "the launcher could not run (exit 77) and CI is set, so not running is a failure: ${err}")
  endif()
  message("skipped: ${err}")
  return()
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the launcher's --check ended with ${result}: ${err}")
endif()
set(marker ${WORK}/launcher-probe-waiting)
set(watch ${marker}.watch)
file(REMOVE ${marker} ${watch})
# The commands, typed as a person would: the touch for key 2 once the probe (the launcher's
# program) waits for one on it, with key 2's automatic touch off; each change of key 1 or 3 once
# the probe has seen the one before (seen: the COUNT-th line of the probe's watch log that
# matches PATTERN).
set(typing "seen() { i=0; while [ \"$(grep -c \"$1\" '${watch}' 2>/dev/null)\" -lt \"$2\" ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; }
echo 'auto 2 off'
i=0
while [ ! -e '${marker}' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done
sleep 0.3
echo 'touch 2'
seen 'hidraw0 answers$' 1
echo 'busy 1 on'
seen 'hidraw0 does not answer' 1
echo 'busy 1 off'
seen 'hidraw0 answers$' 2
echo 'hang 1 on'
seen 'hidraw0 does not answer' 2
printf 'busy 1 on\\nhang 1 off\\nbusy 1 off\\n'
seen 'hidraw0 answers$' 3
echo 'plug 3'
seen 'hidraw2 answers, U2F only' 1
printf 'status\\ntouch 1\\nunplug 2\\nreplug 2\\nauto 1 off\\nunplug 2\\nunplug 2\\nfrobnicate 1\\ntouch 4\\nauto 1 maybe\\nbusy 1\\nhang 2 of\\nreplug\\nplug 1\\nplug 2\\nhelp me\\ntouch 1 now\\nauto 1 on now\\nhang 3 on now\\nquit\\n'")
execute_process(COMMAND sh -c "${typing}"
  COMMAND ${command} ${PROBE} /dev/hidraw1 ${marker} /dev/hidraw0 /dev/hidraw2
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the launcher ended with ${result}: ${err}\n${out}")
endif()
foreach(expected
    "\"VeyraKey Demo\" \\(demo PIN 246810, 3 credentials\\)"
    "key 3 \"Demo U2F Key\" \\(U2F only, no PIN support\\) is unplugged until \"plug 3\""
    "commands: [^\n]*\\| busy N on\\|off \\| hang N on\\|off \\|[^\n]*\\(N = 1, 2 or 3\\)\n  busy N on\\|off: "
    "key 2: automatic touch off"
    "key 2 touched: it was waiting for a touch and answered at once"
    "probe: touched"
    "probe: /dev/hidraw2 is not there"
    "key 1 serves another program: it answers every other program \"busy\""
    "probe: /dev/hidraw0 does not answer"
    "key 1 serves no other program now\n"
    "key 1 hangs: it answers nothing"
    "key 1 answers again \\(it still serves another program\\)"
    "key 3 plugged in at /dev/hidraw2@0003:9A11:8002\\.[0-9A-F]+ \\(a new attachment\\)"
    "probe: /dev/hidraw2 answers, U2F only"
    "key 3: /dev/hidraw2 [^\n]* \"Demo U2F Key\", U2F only, no PIN support, 0 touch requests\n"
    "key 1 touched: it waits for no touch now; the press is kept for its next wait"
    "key 2 unplugged"
    "key 2 plugged in at /dev/hidraw1@0003:9A11:8001\\.[0-9A-F]+ \\(a new attachment\\)"
    "key 1: automatic touch off"
    "key 2 was not plugged in"
    "not understood: \"frobnicate 1\" \\(there is no command \"frobnicate\"\\)\ncommands: "
    "not understood: \"touch 4\" \\(keys are 1, 2 and 3\\)\ncommands: "
    "not understood: \"auto 1 maybe\" \\(on or off\\)\ncommands: "
    "not understood: \"busy 1\" \\(on or off\\)\ncommands: "
    "not understood: \"hang 2 of\" \\(on or off\\)\ncommands: "
    "not understood: \"replug\" \\(keys are 1, 2 and 3\\)\ncommands: "
    "commands: [^\n]*\\| plug N \\|"
    "key 1 is already plugged in \\(replug 1 pulls it out and plugs it back in\\)"
    "key 2 plugged in at [^\n]*\nnot understood: \"help me\" \\(nothing goes after \"help\"\\)\ncommands: "
    "not understood: \"touch 1 now\" \\(nothing goes after \"touch 1\"\\)\ncommands: "
    "not understood: \"auto 1 on now\" \\(nothing goes after \"auto 1 on\"\\)\ncommands: "
    "not understood: \"hang 3 on now\" \\(nothing goes after \"hang 3 on\"\\)\ncommands: "
    "quitting: the program is closed and the keys are unplugged")
  if(NOT out MATCHES "${expected}")
    message(FATAL_ERROR "the launcher did not say \"${expected}\":\n${out}\n${err}")
  endif()
endforeach()
