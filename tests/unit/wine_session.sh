#!/bin/sh
# Keeps one Windows process alive in the tests' Wine prefix while the unit tests run, so that each
# test's process joins a running Wine session (a fraction of a second) instead of starting one and
# shutting it down again (several seconds). The process ends by itself after 15 minutes at most.
# Start returns once the process runs: the Wine server is then the session's, started with its
# standard streams on /dev/null. A server started by a test would keep that test's output pipe
# open, and the test would be waited for until the session ends.
# Usage: wine_session.sh start PIDFILE WINE PROGRAM  |  wine_session.sh stop PIDFILE
set -eu
case $1 in
start)
    rm -f "$2.running"
    "$3" "$4" pid="$2.running" sleep=900000 </dev/null >/dev/null 2>&1 &
    echo $! >"$2"
    waited=0
    while [ ! -s "$2.running" ]; do
        if [ "$waited" -ge 1200 ] || ! kill -0 "$(cat "$2")" 2>/dev/null; then
            echo "the Wine session did not start" >&2
            exit 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    ;;
stop)
    if [ -f "$2" ]; then
        kill "$(cat "$2")" 2>/dev/null || true
        rm -f "$2" "$2.running"
    fi
    ;;
esac
