# A simulated Mac and the daemon on it, in a private host root, for the benches that measure a
# running daemon. Sourced with `build` set to a build folder holding quillmar-node,
# quillmar-hwsim and the Mac's stand-in tools; sets host, simulator, node and socket, and
# removes everything on exit.
source "$(dirname "${BASH_SOURCE[0]}")/host-root.sh" quillmar-bench
host="$host_root"
# A user at the simulated Mac's console, whose battery tool the charge limiter runs through sudo
# (a stand-in that only drops the user switch); root seats "nobody".
if [ "$(id -u)" = 0 ]; then console_user=nobody; else console_user="$(id -un)"; fi
mkdir -p "$host/dev" "$host/Users/$console_user"
: >"$host/dev/console"
chown "$console_user" "$host/dev/console" "$host/Users/$console_user"
printf '#!/bin/sh\n[ "$1" = "-H" ] && shift\n[ "$1" = "-u" ] && shift 2\nexec "$@"\n' >"$host/usr/bin/sudo"
chmod 0755 "$host/usr/bin/sudo"
export QUILLMAR_ROOT="$host"
"$build/bin/quillmar-hwsim" serve --model laptop >"$host/hwsim.log" 2>&1 &
simulator=$!
host_pids+=("$simulator")
for _ in $(seq 100); do "$build/bin/quillmar-hwsim" ctl status >/dev/null 2>&1 && break; sleep 0.1; done
env PATH=/usr/bin:/bin "$build/bin/quillmar-node" >"$host/node.log" 2>&1 &
node=$!
host_pids+=("$node")
socket="$host/tmp/quillmar_daemon.sock"
wait_for_daemon "$socket"
