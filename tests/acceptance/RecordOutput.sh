#!/bin/sh
# Runs a test program and keeps a copy of what it writes, for the check that no PIN reaches
# standard output or standard error (CheckNoPinInOutput.cmake reads the copies instead of
# running the program again). Passes on the output, and the exit status as it was.
#   sh RecordOutput.sh <folder> <program> [<argument>...]
# Qt's debug logging is on, as when the check runs a program itself.
folder=$1
shift
# Listing the tests (when CMake discovers them) is no run of them: nothing to keep.
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;
esac
mkdir -p "$folder" || exit 1
# The empty file mktemp creates holds the name for this run.
record=$(mktemp "$folder/run.XXXXXXXX") || exit 1
QT_LOGGING_RULES='*.debug=true'
export QT_LOGGING_RULES
"$@" >"$record.stdout" 2>"$record.stderr"
status=$?
cat "$record.stdout"
cat "$record.stderr" >&2
exit $status
