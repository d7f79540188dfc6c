#!/usr/bin/env bash
# The test run's pool of Xvfb servers for the window tests (see
# testdisplay.h): the programs start the servers as they need them, one per
# slot, and record each in the pool's folder as "DISPLAY PID START".
#   display_pool.sh start FOLDER  stops what an interrupted run left there
#                                 and makes the folder
#   display_pool.sh stop FOLDER   stops the pool's servers and removes it
# A slot that a program holds (another run's, in the same build folder) is
# left alone, and so is the folder while such a slot is in it.
set -euo pipefail

action=${1:?start or stop}
pool=${2:?the pool folder}
busy=0

# The start time of process pid (clock ticks since boot), or nothing.
started() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }

# Stops each recorded server that still runs as the process recorded (the
# same number and the same start time) and whose slot nobody holds, holding
# the slot meanwhile, and waits for it to go.
stop_servers() {
  local record display pid start fd
  for record in "$pool"/slot-*; do
    [ -f "$record" ] || continue
    exec {fd}<>"$record"
    if ! flock -n "$fd"; then
      busy=1
      exec {fd}>&-
      continue
    fi
    display='' pid='' start=''
    read -r display pid start <&"$fd" || true
    if [ -n "$pid" ] && [ -n "$start" ] && [ "$(started "$pid")" = "$start" ]; then
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 100); do
        [ "$(started "$pid")" = "$start" ] || break
        [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" != Z ] || break
        sleep 0.05
      done
    fi
    : >"$record"
    exec {fd}>&-
  done
}

case $action in
  start)
    stop_servers
    mkdir -p "$pool"
    ;;
  stop)
    stop_servers
    [ "$busy" = 1 ] || rm -rf "$pool"
    ;;
  *)
    echo "display_pool.sh: unknown action $action" >&2
    exit 2
    ;;
esac
