# A simulated Mac and the daemon on it, in a private host root, for the benches that measure a
# running daemon. Sourced with `build` set to a build folder holding quillmar-node,
# quillmar-hwsim and the Mac's stand-in tools; sets host, simulator, node and socket, and
# removes everything on exit.
host="$(mktemp -d "${TMPDIR:-/tmp}/quillmar-bench-XXXXXX")"
# Clients of other users reach the socket through it; the socket's own mode then decides.
chmod 0755 "$host"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$host"
}
trap cleanup EXIT INT TERM
for folder in tmp var/run var/log usr/local/quillmar/trust usr/bin usr/sbin bin \
  "Library/Application Support/Quillmar"; do
  mkdir -p "$host/$folder"
done
install -m 0755 "$build/tools/smc" "$host/usr/local/quillmar/smc"
install -m 0755 "$build/tools/battery" "$host/usr/local/quillmar/battery"
install -m 0755 "$build/tools/pmset" "$host/usr/bin/pmset"
install -m 0755 "$build/tools/system_profiler" "$host/usr/sbin/system_profiler"
install -m 0644 "$build/trust/publisher.pub" "$host/usr/local/quillmar/trust/publisher.pub"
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
pids+=("$simulator")
for _ in $(seq 100); do "$build/bin/quillmar-hwsim" ctl status >/dev/null 2>&1 && break; sleep 0.1; done
env PATH=/usr/bin:/bin "$build/bin/quillmar-node" >"$host/node.log" 2>&1 &
node=$!
pids+=("$node")
socket="$host/tmp/quillmar_daemon.sock"
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.1; done
sleep 5  # start-up done, ticking on its own
