#!/usr/bin/env bash
# Virtual displays for the tests:
#   test-display.sh own COMMAND...       runs COMMAND on a display of its own, started and stopped
#                                        around it (each editor test: windows of programs sharing a
#                                        display take the focus from each other, and JUCE closes
#                                        call-out boxes and menus of a program without the focus)
#   test-display.sh start DIR            starts Xvfb on a free display number, writes it to DIR/display
#   test-display.sh stop DIR             stops the Xvfb that start left in DIR
#   test-display.sh run DIR COMMAND...   runs COMMAND with DISPLAY set from DIR/display
set -euo pipefail
action=${1:?own, start, stop or run}
if [ "$action" = own ]; then
    shift
    dir=$(mktemp -d "${TMPDIR:-/tmp}/nemra-display.XXXXXX")
    "$0" start "$dir" > /dev/null || { rm -rf "$dir"; exit 1; }
    DISPLAY=$(cat "$dir/display") "$@" &
    command=$!
    # Should this script be killed (CTest ends a test past its time-out with SIGKILL, which no
    # trap sees), a watcher in a session of its own ends the command and stops the display.
    setsid bash -c 'while kill -0 "$1" 2> /dev/null; do sleep 1; done
                    kill "$2" 2> /dev/null; "$3" stop "$4"; rm -rf "$4"' \
        watch $$ "$command" "$0" "$dir" < /dev/null > /dev/null 2>&1 &
    watcher=$!
    rc=0
    wait "$command" || rc=$?
    kill "$watcher" 2> /dev/null || true
    "$0" stop "$dir"
    rm -rf "$dir"
    exit $rc
fi
dir=${2:?folder for the display files}
shift 2

stop_display()
{
    [ -f "$dir/xvfb.pid" ] || return 0
    local pid
    pid=$(cat "$dir/xvfb.pid")
    # Only the Xvfb this folder started: the pid must still belong to an Xvfb.
    if [ -n "$pid" ] && grep -qa Xvfb "/proc/$pid/cmdline" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    fi
    rm -f "$dir/xvfb.pid" "$dir/display"
}

case $action in
start)
    mkdir -p "$dir"
    stop_display # one left by an interrupted run
    rm -f "$dir/display.fd"
    # -displayfd: the server takes a free number itself and writes it when it accepts clients.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3> "$dir/display.fd" < /dev/null > "$dir/xvfb.log" 2>&1 &
    echo $! > "$dir/xvfb.pid"
    for _ in $(seq 600); do
        if [ -s "$dir/display.fd" ] && grep -q '^[0-9]' "$dir/display.fd"; then
            echo ":$(head -1 "$dir/display.fd" | tr -d '[:space:]')" > "$dir/display"
            echo "virtual display $(cat "$dir/display") (Xvfb $(cat "$dir/xvfb.pid"))"
            exit 0
        fi
        kill -0 "$(cat "$dir/xvfb.pid")" 2>/dev/null || break
        sleep 0.05
    done
    echo "Xvfb did not start:"; cat "$dir/xvfb.log"
    exit 1
    ;;
stop)
    stop_display
    ;;
run)
    [ -s "$dir/display" ] || { echo "no virtual display in $dir (run the test through CTest, or: $0 start $dir)"; exit 1; }
    DISPLAY=$(cat "$dir/display") exec "$@"
    ;;
*)
    echo "usage: $0 start|stop|run DIR [COMMAND...]"; exit 2
    ;;
esac
