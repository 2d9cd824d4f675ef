# A private host root for a daemon under bench, with the Mac's stand-in tools and the publisher's
# key in place; removed on exit, with every process listed in host_pids (resumed first, in case a
# bench left one stopped). Sourced with `build` set to a build folder holding the tools and the
# folder name's prefix as $1; sets host_root and host_pids, and gives wait_for_daemon.
host_root="$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")"
# Clients of other users reach the socket through it; the socket's own mode then decides.
chmod 0755 "$host_root"
host_pids=()
host_cleanup() {
  for pid in "${host_pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$host_root"
}
trap host_cleanup EXIT INT TERM
for folder in tmp var/run var/log usr/local/quillmar/trust usr/bin usr/sbin bin \
  "Library/Application Support/Quillmar"; do
  mkdir -p "$host_root/$folder"
done
install -m 0755 "$build/tools/smc" "$host_root/usr/local/quillmar/smc"
install -m 0755 "$build/tools/battery" "$host_root/usr/local/quillmar/battery"
install -m 0755 "$build/tools/pmset" "$host_root/usr/bin/pmset"
install -m 0755 "$build/tools/system_profiler" "$host_root/usr/sbin/system_profiler"
install -m 0644 "$build/trust/publisher.pub" "$host_root/usr/local/quillmar/trust/publisher.pub"

# Until the daemon's socket ($1) is there (ten seconds at the most), then past its start-up, ticking
# on its own.
wait_for_daemon() {
  for _ in $(seq 100); do [ -S "$1" ] && break; sleep 0.1; done
  sleep 5
}
