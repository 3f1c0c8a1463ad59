#!/bin/sh
# Stands in for a test program over virtual keys that could not be built here (umockdev, libcbor
# or OpenSSL missing): skipped (exit 77), or, under CI (CI set and not empty), a failure, so that
# a green CI run means that the tests over virtual keys ran.
echo "$1 not built: umockdev, libcbor or OpenSSL (development files) missing"
if [ -n "${CI:-}" ]; then
  echo "CI is set: a test over virtual keys that did not run is a failure"
  exit 1
fi
exit 77
