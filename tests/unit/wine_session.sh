#!/bin/sh
# Keeps one Windows process alive in the tests' Wine prefix while the unit tests run, so that each
# test's process joins a running Wine session (a fraction of a second) instead of starting one and
# shutting it down again (several seconds). The process ends by itself after 15 minutes at most.
# Usage: wine_session.sh start PIDFILE WINE PROGRAM  |  wine_session.sh stop PIDFILE
set -eu
case $1 in
start)
    "$3" "$4" sleep=900000 </dev/null >/dev/null 2>&1 &
    echo $! >"$2"
    ;;
stop)
    if [ -f "$2" ]; then
        kill "$(cat "$2")" 2>/dev/null || true
        rm -f "$2"
    fi
    ;;
esac
