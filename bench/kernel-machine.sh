# A Linux laptop's kernel tree (daemon_kernel_rest_bench writes it: a thinkpad_acpi fan, a
# coretemp sensor, a battery with charge thresholds) below a private host root and the daemon
# at rest on it, with no simulator, for the benches that measure a running daemon there.
# Sourced with `build` set to a build folder holding quillmar-node, the Mac's stand-in tools and
# the bench; sets kernel_host, kernel_sys and kernel_node, and removes everything on exit.
kernel_host="$(mktemp -d "${TMPDIR:-/tmp}/quillmar-kernel-bench-XXXXXX")"
chmod 0755 "$kernel_host"
kernel_pids=()
kernel_cleanup() {
  for pid in "${kernel_pids[@]}"; do kill -CONT "$pid" 2>/dev/null || true; kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$kernel_host"
}
trap kernel_cleanup EXIT INT TERM
for folder in tmp var/run var/log usr/local/quillmar/trust usr/bin usr/sbin bin \
  "Library/Application Support/Quillmar"; do
  mkdir -p "$kernel_host/$folder"
done
install -m 0755 "$build/tools/smc" "$kernel_host/usr/local/quillmar/smc"
install -m 0755 "$build/tools/battery" "$kernel_host/usr/local/quillmar/battery"
install -m 0755 "$build/tools/pmset" "$kernel_host/usr/bin/pmset"
install -m 0755 "$build/tools/system_profiler" "$kernel_host/usr/sbin/system_profiler"
install -m 0644 "$build/trust/publisher.pub" "$kernel_host/usr/local/quillmar/trust/publisher.pub"
kernel_sys="$kernel_host/sys"
"$build/bench/daemon_kernel_rest_bench" tree "$kernel_sys"
QUILLMAR_ROOT="$kernel_host" env PATH=/usr/bin:/bin "$build/bin/quillmar-node" >"$kernel_host/node.log" 2>&1 &
kernel_node=$!
kernel_pids+=("$kernel_node")
for _ in $(seq 100); do [ -S "$kernel_host/tmp/quillmar_daemon.sock" ] && break; sleep 0.1; done
sleep 5  # start-up done, ticking on its own
