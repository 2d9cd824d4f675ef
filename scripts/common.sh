# Shared by the scripts: where the build goes and how the compiler cache is set up.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/quillmar-ccache}"
# Precompiled headers need these to be cacheable.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# CI builds a fresh clone in a new folder each time: paths relative to the checkout keep the
# cache valid across folders.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

configure_and_build() {  # build-dir, extra cmake args...
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "$jobs"
}
