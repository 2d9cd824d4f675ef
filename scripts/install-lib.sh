# shellcheck shell=bash
# Shared by scripts/install and scripts/uninstall: the target root, the manifest of what the
# install laid out, the product's own runtime files, and the rule that root writes and removes
# only in folders nobody but root can change.
#
# The manifest, "<root>/var/lib/quillmar/install-manifest", holds one "kind<TAB>path" line per
# thing the install made (paths as seen from the target root):
#   dir     a folder it created          file   a file it wrote          link   a link it made
#   group   the system group it created  job    a launchd job it loaded
#   absent  a folder the running product may create, missing at install time (removed with
#           the product when it is empty)

manifest_path="/var/lib/quillmar/install-manifest"
group_name="quillmar"
job_labels=(com.quillmar.node com.quillmar.update-recovery)
app_program="/Applications/Quillmar.app/Contents/MacOS/Quillmar"
recovery_program="/Applications/Quillmar-Recovery.app/Contents/MacOS/QuillmarRecovery"

# Files and folders the product itself writes while it runs (the daemon's state and logs, the
# job records, the battery helper and its sudoers rule): removed with it. Paths may hold globs.
runtime_paths=(
  "/Library/Application Support/Quillmar"
  "/Library/Logs/Quillmar"
  "/Library/Preferences/quillmar-node.json*"
  "/Library/Preferences/com.quillmar.*"
  "/Library/Preferences/com.fernhollow.Quillmar*"
  "/var/log/quillmar-node.log"
  "/var/log/quillmar-update-recovery.log"
  "/var/log/com.quillmar.*.log"
  "/var/db/quillmar-launchd"
  "/var/log/quillmar-launchd"
  "/usr/local/quillmar"
)
# The daemon's socket, in a folder everyone may write to: removed only while it is the
# daemon's (root's socket), which the sticky folder keeps anyone else from replacing.
daemon_socket="/tmp/quillmar_daemon.sock"
sudoers_rule="/etc/sudoers.d/battery"

# The folders the running product may create on the way to its runtime files and its sudoers
# rule, one a line: every folder above each, "/" left out.
runtime_parents() {
  local path
  for path in "${runtime_paths[@]}" "$sudoers_rule"; do
    path="${path%/*}"
    while [ -n "$path" ]; do
      echo "$path"
      path="${path%/*}"
    done
  done | awk '!seen[$0]++'
}

# Whether the sudoers rule at the target is Quillmar's: the manifest lists it (`listed` not
# empty), or it names the product's folder, as the battery tool writes it when the onboarding
# installs the helper. A rule of that name that is neither is someone else's.
sudoers_rule_is_ours() {
  local listed="$1" rule="$target$sudoers_rule"
  [ -f "$rule" ] && [ ! -L "$rule" ] || return 1
  [ -n "$listed" ] || grep -q /usr/local/quillmar/ -- "$rule"
}

# Whether everything below the staged folder `folder` is a plain file, a folder or a link to
# something the folder itself holds; says which entry is not. Root copies the staged files and
# lays them out: a FIFO would hang the copy, a device or a socket is no part of the product, and a
# link out of the folder would have root lay out (or read) what the builder itself may not.
staged_entries_are_plain() {
  local folder type path target resolved
  folder="$(realpath -m -s -- "$1")"
  while IFS= read -r -d '' type && IFS= read -r -d '' path; do
    case "$type" in
      f | d) continue ;;
      l) ;;
      *)
        echo "${path#"$folder"} is neither a file, a folder nor a link"
        return 1
        ;;
    esac
    target="$(readlink -- "$path")"
    # An absolute link is laid out as it is, so it names a place below the target root.
    case "$target" in
      /*) resolved="$folder$target" ;;
      *) resolved="$(parent_of "$path")/$target" ;;
    esac
    resolved="$(realpath -m -s -- "$resolved")"
    case "$resolved" in
      "$folder" | "$folder"/*) ;;
      *)
        echo "${path#"$folder"} leads out of the staged files ($target)"
        return 1
        ;;
    esac
    if [ ! -e "$resolved" ] && [ ! -L "$resolved" ]; then
      echo "${path#"$folder"} leads to nothing the staged files hold ($target)"
      return 1
    fi
  done < <(find "$folder" -mindepth 1 -printf '%y\0%p\0')
}

# Root's own copy of the files its builder staged in `from`, laid out in `work`/stage (`work` is
# an empty folder of root's own). The rest of the arguments run a command as the builder. The
# builder's own tar reads the stage, with the builder's rights, and hands root one archive, which
# root keeps in `work` where the builder cannot change it: a folder the builder swaps for a link
# meanwhile leads that tar only where the builder may read, and root itself never reads the
# builder's folder. Root unpacks only files, folders and links, never over what it already
# unpacked, and tar keeps a link that leaves the folder a placeholder until everything else is
# out, so nothing is written through one. Says why when it refuses.
take_staged_files() {
  local from="$1" work="$2" archive="$2/staged.tar" limit="${QUILLMAR_INSTALL_TIMEOUT:-600}" kind
  shift 2
  if ! (cd / && timeout --foreground --kill-after=10 "$limit" "$@" \
    tar --create --file=- --directory="$from" --format=gnu --hard-dereference --no-acls --no-xattrs --no-selinux \
    . >"$archive" 2>"$work/tar.log"); then
    echo "the builder's files could not be read ($(head -c 500 -- "$work/tar.log"))"
    return 1
  fi
  # The listing's first column says what each member is: "-" a file, "d" a folder, "l" a link.
  while IFS= read -r kind; do
    case "${kind:0:1}" in
      - | d | l) ;;
      *)
        echo "they hold something that is neither a file, a folder nor a link: $kind"
        return 1
        ;;
    esac
  done < <(tar --list --verbose --numeric-owner --quoting-style=escape --file="$archive")
  mkdir -m 0700 -- "$work/stage"
  if ! tar --extract --file="$archive" --directory="$work/stage" --keep-old-files --no-same-owner \
    --no-same-permissions --no-acls --no-xattrs --no-selinux 2>"$work/tar.log"; then
    echo "they could not be unpacked ($(head -c 500 -- "$work/tar.log"))"
    return 1
  fi
  rm -f -- "$archive"
}

# The files a build folder's install rules copy, one a line: what each "file(INSTALL … FILES …)"
# of its cmake_install.cmake scripts names.
install_rule_sources() {
  local build="$1" script
  while IFS= read -r -d '' script; do
    tr '\n' ' ' <"$script" | grep -o 'file(INSTALL [^)]*)' | sed -n 's/.* FILES \(.*\))$/\1/p' |
      grep -o '"[^"]*"' | tr -d '"'
  done < <(find "$build" -name cmake_install.cmake -type f -print0)
}

# Whether every file the install rules of the build folder `build` copy is a plain file (or a link
# to one); says which is not. cmake's install opens each to copy it, and a FIFO would hold it for
# good.
install_sources_are_plain() {
  local path
  while IFS= read -r path; do
    if [ -p "$path" ] || [ -S "$path" ] || [ -b "$path" ] || [ -c "$path" ]; then
      echo "$path is not a plain file"
      return 1
    fi
  done < <(install_rule_sources "$1")
}

# The folder that holds `path`, without a process of its own.
parent_of() {
  local parent="${1%/*}"
  echo "${parent:-/}"
}

fail() {
  echo "$script_name: $*" >&2
  exit 1
}
note() { echo "--- $*"; }

require_root() {
  [ "$(id -u)" = 0 ] || fail "must run as root (sudo scripts/$script_name)"
}

# Parses "--root DIR" into $target ("" for "/", else the folder without a trailing slash).
# The target root must be root's and writable by nobody else: everything below it is.
parse_root() {
  local given="${1:-/}"
  case "$given" in /*) ;; *) fail "--root needs an absolute path: $given" ;; esac
  [ -d "$given" ] || fail "no such folder: $given"
  target="$(realpath -e -- "$given")"
  [ "$target" = / ] && target=""
  trusted_folder "${target:-/}" || fail "${target:-/} is not root's alone; nothing was changed"
}

# Whether the folder `path` (a full path below the target root) exists and nobody but root can
# change it or anything on the way to it: each folder is root's and writable by nobody else, and
# where a step is a link (root's own, in such a folder), so is every folder it leads through. A
# folder someone else may change could hold a link that sends root's writes elsewhere.
declare -A trusted_cache=()
trusted_folder() {
  local path="${1%/}"
  [ -z "$path" ] && path=/
  [ -n "${trusted_cache[$path]:-}" ] && return 0
  if [ "$path" != "${target:-/}" ]; then
    case "$path" in "$target"/*) ;; *) return 1 ;; esac
    local parent="${path%/*}"
    trusted_folder "${parent:-/}" || return 1
  fi
  [ -d "$path" ] || return 1
  if [ -L "$path" ]; then
    local real
    real="$(realpath -e -- "$path")" || return 1
    # A link may lead anywhere on the machine's own root, but out of a target root never.
    if [ -n "$target" ]; then
      case "$real" in "$target" | "$target"/*) ;; *) return 1 ;; esac
    fi
    trusted_folder "$real" || return 1
  else
    local owner mode
    read -r owner mode < <(stat -c '%u %a' -- "$path") || return 1
    [ "$owner" = 0 ] && (((8#$mode & 8#022) == 0)) || return 1
  fi
  trusted_cache[$path]=1
}

# The manifest's entries ("kind<TAB>path"), from the last finished install and from one that was
# interrupted, in the order they were made.
read_manifest() {
  local file
  for file in "$target$manifest_path" "$target$manifest_path.new"; do
    [ -f "$file" ] && [ ! -L "$file" ] && cat -- "$file"
  done
  return 0
}

# The processes whose executable is `program` (a full path), in one look over /proc: a program
# started per process outlasts every wait on a busy machine (remove-quillmar.sh looks the same way).
pids_running() {
  local pattern
  pattern="$(printf '%s' "$1" | sed 's/[][*?\\]/\\&/g')"
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$pattern" -printf '%h\n' 2>/dev/null | sed 's|^/proc/||' || true
}

wait_until_gone() {
  local program="$1" _
  for _ in $(seq 100); do
    [ -z "$(pids_running "$program")" ] && return 0
    sleep 0.1
  done
  return 1
}

# The group's number in the target root's own group list.
group_id() {
  if [ -z "$target" ]; then
    getent group "$group_name" | cut -d: -f3
  else
    awk -F: -v name="$group_name" '$1 == name { print $3 }' "$target/etc/group" 2>/dev/null
  fi
}

# groupadd and groupdel on the target root's own account files.
group_tool() {
  local tool="$1"
  shift
  if [ -z "$target" ]; then
    "$tool" "$@"
  else
    "$tool" --prefix "$target" "$@"
  fi
}

# launchctl of the installed product, for the machine's own root only, with nothing of the
# caller's environment.
launchctl_at_root() {
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/launchctl "$@"
}
