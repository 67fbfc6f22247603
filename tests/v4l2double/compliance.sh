#!/bin/sh
# Runs v4l2-compliance (with streaming) against the V4L2 double's sample camera,
# a Korvix Q9 at /dev/video42, and fails on any failure that is not listed in
# compliance-accepted.txt. The test runs with the double preloaded
# (trelvix_use_v4l2double); it describes the camera in a folder of its own, where
# the double also keeps the camera's control values.
#   compliance.sh SOURCE_DIR WORK_DIR
set -eu
here="$1/tests/v4l2double"
work="$2"
if ! command -v v4l2-compliance >/dev/null 2>&1; then
    echo "v4l2-compliance is missing: sh scripts/install-deps.sh installs v4l-utils" >&2
    exit 1
fi
rm -rf "$work"
mkdir -p "$work"
cp "$here/korvix-q9.conf" "$work/korvix-q9.conf"
status=0
TRELVIX_V4L2_DOUBLE="$work/korvix-q9.conf" v4l2-compliance -d /dev/video42 -s30 >"$work/output.txt" 2>&1 || status=$?
# The frame counters overwrite one line with carriage returns.
tr '\r' '\n' <"$work/output.txt" | grep -v '^[[:space:]]*$' | grep -v 'Video Capture: Frame #' >"$work/report.txt" || true
cat "$work/report.txt"
summary="$(grep '^Total for uvcvideo device /dev/video42: ' "$work/report.txt" || true)"
if [ -z "$summary" ]; then
    echo "v4l2-compliance did not finish (exit status $status)" >&2
    exit 1
fi
# Every "fail: FILE(LINE): message" must be accepted by its message.
grep -v '^#' "$here/compliance-accepted.txt" | cut -f1 | grep -v '^$' >"$work/accepted.txt" || true
grep 'fail: ' "$work/report.txt" | sed 's/^.*fail: [^:]*: //' >"$work/failures.txt" || true
unaccepted="$(grep -vxF -f "$work/accepted.txt" "$work/failures.txt" || true)"
echo "----"
if [ -n "$unaccepted" ]; then
    echo "Failures not accepted in tests/v4l2double/compliance-accepted.txt:" >&2
    echo "$unaccepted" >&2
    exit 1
fi
failed="$(echo "$summary" | sed 's/.*Failed: \([0-9]*\).*/\1/')"
if [ "$failed" -ne "$(wc -l <"$work/failures.txt")" ]; then
    echo "$failed tests failed, but $(wc -l <"$work/failures.txt") failures were reported" >&2
    exit 1
fi
echo "$summary; every failure accepted"
