# A Linux laptop's kernel tree (daemon_kernel_rest_bench writes it: a thinkpad_acpi fan, a
# coretemp sensor, a battery with charge thresholds) below a private host root and the daemon
# at rest on it, with no simulator, for the benches that measure a running daemon there.
# Sourced with `build` set to a build folder holding quillmar-node, the Mac's stand-in tools and
# the bench; sets kernel_host, kernel_sys and kernel_node, and removes everything on exit.
source "$(dirname "${BASH_SOURCE[0]}")/host-root.sh" quillmar-kernel-bench
kernel_host="$host_root"
kernel_sys="$kernel_host/sys"
"$build/bench/daemon_kernel_rest_bench" tree "$kernel_sys"
QUILLMAR_ROOT="$kernel_host" env PATH=/usr/bin:/bin "$build/bin/quillmar-node" >"$kernel_host/node.log" 2>&1 &
kernel_node=$!
host_pids+=("$kernel_node")
wait_for_daemon "$kernel_host/tmp/quillmar_daemon.sock"
