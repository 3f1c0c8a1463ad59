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
set(said ${WORK}/launcher-said)
file(REMOVE ${marker} ${marker}.go ${marker}.watch ${said})
# The commands, typed as a person would, each once what it follows is there: key 2's automatic
# touch off before the probe (the launcher's program) starts, the touch for key 2 once the probe
# waits for one on it, and each change of key 1 or 3 once the probe has seen the one before (a
# line of the probe's watch log written after the last command was typed). A wait that does not
# end within 20 s says what it waited for, quits the launcher and fails the check.
set(typing [=[
marker=$1 watch=$1.watch said=$2
waits_for() {
  what=$1; shift; i=0
  until "$@"; do
    if [ $i -ge 200 ]; then
      echo "check: waited 20 s for $what; the probe's watch log:" >&2
      cat "$watch" >&2 2>/dev/null
      echo quit
      exit 1
    fi
    sleep 0.1; i=$((i+1))
  done
}
# The complete lines of the watch log: none while the probe has written none.
lines() { if [ -e "$watch" ]; then wc -l <"$watch"; else echo 0; fi; }
types() { from=$(lines); printf '%s\n' "$@"; }
watch_says() { [ -e "$watch" ] && tail -n "+$((from + 1))" "$watch" | grep -q "$1"; }
launcher_says() { grep -qF "$1" "$said" 2>/dev/null; }
types 'auto 2 off'
waits_for "the launcher to turn key 2's automatic touch off" launcher_says 'key 2: automatic touch off'
: >"$marker.go"
waits_for 'the probe to wait for a touch on key 2' test -e "$marker"
types 'touch 2'
waits_for 'the probe to see key 1 answer' watch_says 'hidraw0 answers$'
types 'busy 1 on'
waits_for 'the probe to see key 1 serving another program' watch_says 'hidraw0 does not answer'
types 'busy 1 off'
waits_for 'the probe to see key 1 answer again' watch_says 'hidraw0 answers$'
types 'hang 1 on'
waits_for 'the probe to see key 1 hang' watch_says 'hidraw0 does not answer'
types 'busy 1 on' 'hang 1 off' 'busy 1 off'
waits_for 'the probe to see key 1 answer after the hang' watch_says 'hidraw0 answers$'
types 'plug 3'
waits_for 'the probe to see key 3 plugged in' watch_says 'hidraw2 answers, U2F only'
types status 'touch 1' 'unplug 2' 'replug 2' 'auto 1 off' 'unplug 2' 'unplug 2' 'frobnicate 1' 'touch 4' \
  'auto 1 maybe' 'busy 1' 'hang 2 of' replug 'plug 1' 'plug 2' 'help me' 'touch 1 now' 'auto 1 on now' \
  'hang 3 on now' quit
]=])
# What the launcher says (its program's lines among them) is kept in a file as well, for the
# typing side to read.
execute_process(COMMAND sh -c "${typing}" sh ${marker} ${said}
  COMMAND ${command} ${PROBE} /dev/hidraw1 ${marker} /dev/hidraw0 /dev/hidraw2
  COMMAND tee ${said}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULTS_VARIABLE results)
list(GET results 0 typed)
list(GET results 1 result)
if(NOT typed EQUAL 0 OR NOT result EQUAL 0)
  message(FATAL_ERROR "the typing ended with ${typed}, the launcher with ${result}: ${err}\n${out}")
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
