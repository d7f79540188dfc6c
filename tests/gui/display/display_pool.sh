#!/usr/bin/env bash
# The test run's pool of Xvfb servers for the window tests (see
# testdisplay.h): the programs start the servers as they need them, one per
# slot, and record each in the pool's folder as "DISPLAY PID START".
#   display_pool.sh start FOLDER  stops what an interrupted run left there
#                                 and makes the folder anew, empty
#   display_pool.sh stop FOLDER   stops the pool's servers and removes it
set -euo pipefail

action=${1:?start or stop}
pool=${2:?the pool folder}

# Stops each recorded server that still runs as the process recorded (the
# same number and the same start time), and waits for it to go.
stop_servers() {
  local record display pid start now
  for record in "$pool"/slot-*; do
    [ -f "$record" ] || continue
    read -r display pid start < "$record" || continue
    [ -n "${pid:-}" ] && [ -n "${start:-}" ] || continue
    now=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f20) || continue
    [ "$now" = "$start" ] || continue
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 100); do
      [ -e "/proc/$pid" ] || break
      [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" != Z ] || break
      sleep 0.05
    done
  done
}

case $action in
  start)
    stop_servers
    rm -rf "$pool"
    mkdir -p "$pool"
    ;;
  stop)
    stop_servers
    rm -rf "$pool"
    ;;
  *)
    echo "display_pool.sh: unknown action $action" >&2
    exit 2
    ;;
esac
