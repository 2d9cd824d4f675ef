#!/bin/bash
# Removes Quillmar from this machine. The recovery app runs it as root through the system's
# authorisation prompt, from its installed, root-owned place, with four arguments:
#   <user id> <user name> <home folder> keep|remove
# "keep" leaves the settings for a later reinstall; "remove" also deletes this user's and the
# product's shared settings. Other users' settings and the login keyring are never touched.
# Any failure stops it with a message on standard error, which the recovery app shows.
set -euo pipefail
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH

fail() {
    echo "$*" >&2
    exit 1
}

[ "$#" -eq 4 ] || fail "삭제 인수가 올바르지 않습니다."
uid="$1"
user="$2"
home="$3"
mode="$4"
case "$uid" in '' | *[!0-9]*) fail "사용자 ID가 올바르지 않습니다." ;; esac
case "$mode" in keep | remove) ;; *) fail "삭제 방식이 올바르지 않습니다." ;; esac
case "$home" in /*) ;; *) fail "홈 폴더가 올바르지 않습니다." ;; esac
case "$home/" in */../* | */./*) fail "홈 폴더가 올바르지 않습니다." ;; esac

# Through the prompt, the arguments must describe the account that asked for it.
if [ -n "${PKEXEC_UID:-}" ]; then
    [ "$PKEXEC_UID" = "$uid" ] || fail "실행 사용자 정보가 일치하지 않습니다."
    entry="$(getent passwd "$uid")" || fail "실행 사용자 정보를 확인하지 못했습니다."
    IFS=: read -r entryName _ _ _ _ entryHome _ <<<"$entry"
    if [ "$entryName" != "$user" ] || [ "$entryHome" != "$home" ]; then
        fail "실행 사용자 정보가 일치하지 않습니다."
    fi
fi

# Every product path lies below the host root: "/" on a real machine (the prompt starts us
# with a clean environment), a private folder for the product's own tests.
root="${QUILLMAR_ROOT:-/}"
case "$root" in /*) ;; *) fail "QUILLMAR_ROOT가 올바르지 않습니다." ;; esac
root="${root%/}"
launchctl="$root/bin/launchctl"
[ -x "$launchctl" ] || launchctl=/bin/launchctl

# The programs of ours that are running, by the executable the kernel says they run. One
# look over /proc, not a program started per process: on a busy machine with many processes
# that cost seconds a look, and the waits below look a hundred times.
pidsRunning() {
    local pattern
    # find matches the link's target as a pattern: the path's own pattern characters are escaped.
    pattern="$(printf '%s' "$1" | sed 's/[][*?\\]/\\&/g')"
    find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$pattern" -printf '%h\n' 2>/dev/null |
        sed 's|^/proc/||' || true
}

waitUntilGone() {
    local program="$1" _
    for _ in $(seq 100); do
        [ -z "$(pidsRunning "$program")" ] && return 0
        sleep 0.1
    done
    return 1
}

# 1. The app ends first, so it cannot start the daemon again.
app="$root/Applications/Quillmar.app/Contents/MacOS/Quillmar"
for pid in $(pidsRunning "$app"); do kill -TERM "$pid" 2>/dev/null || true; done
waitUntilGone "$app" || fail "Quillmar 앱이 종료되지 않아 삭제를 중단했습니다."

# 2. The jobs stop. The daemon hands fans and charging back to the system's defaults when it
#    is stopped; it is only removed once it has ended by itself.
shopt -s nullglob
for definition in "$root/Library/LaunchDaemons"/com.quillmar.*.plist; do
    "$launchctl" bootout system "/Library/LaunchDaemons/${definition##*/}" >/dev/null 2>&1 || true
done
for program in "$root/usr/local/quillmar/quillmar-node" "$root/Library/PrivilegedHelperTools/com.quillmar.update-recovery"; do
    waitUntilGone "$program" || fail "Quillmar daemon이 종료되지 않아 삭제를 중단했습니다. 잠시 후 다시 시도해 주십시오."
done

# 3. The product's own files, all root's.
removeAll() {
    local path
    for path in "$@"; do
        [ -e "$path" ] || [ -L "$path" ] || continue
        rm -rf --one-file-system -- "$path" || fail "삭제하지 못했습니다: $path"
    done
}
removeAll "$root/Applications/Quillmar.app" \
    "$root/usr/local/quillmar" \
    "$root/Library/LaunchDaemons"/com.quillmar.*.plist \
    "$root/Library/PrivilegedHelperTools"/com.quillmar.* \
    "$root/usr/share/polkit-1/actions"/com.fernhollow.quillmar.*.policy \
    "$root/var/log/quillmar-node.log" "$root/var/log"/com.quillmar.*.log \
    "$root/Library/Logs/Quillmar" \
    "$root/Library/Application Support/Quillmar/RecoveryPackages"
# The Mac's "/private/etc" is "/etc" on the machine's own root, where Linux's sudo reads it.
sudoers="$root/private/etc/sudoers.d/battery"
[ -z "$root" ] && sudoers=/etc/sudoers.d/battery
if [ -f "$sudoers" ] && grep -q "/usr/local/quillmar/" "$sudoers"; then removeAll "$sudoers"; fi
[ -S "$root/tmp/quillmar_daemon.sock" ] && removeAll "$root/tmp/quillmar_daemon.sock"
if [ "$mode" = remove ]; then
    removeAll "$root/Library/Application Support/Quillmar" \
        "$root/Library/Preferences"/quillmar-node.json* "$root/Library/Preferences"/com.quillmar.* \
        "$root/Library/Preferences"/com.fernhollow.Quillmar*
fi

# 4. The user's own files, deleted as the user (never as root inside a home folder), only in
#    the product's known folders, and never through a link.
asUser=()
if [ "$(id -u)" = 0 ] && [ "$uid" != 0 ]; then
    gid="$(id -g -- "$uid")" || fail "실행 사용자 정보를 확인하지 못했습니다."
    asUser=(setpriv "--reuid=$uid" "--regid=$gid" --clear-groups --)
fi
removeUserFiles() {
    local folder="$1" pattern="$2" step
    # No step of the way may be a link: it could lead outside the user's folders.
    for step in "$home" "$home/Library" "$folder"; do
        if [ ! -d "$step" ] || [ -L "$step" ]; then return 0; fi
    done
    "${asUser[@]}" find -P "$folder" -mindepth 1 -maxdepth 1 -name "$pattern" \
        -exec rm -rf --one-file-system -- {} + ||
        fail "사용자 파일을 삭제하지 못했습니다: $folder/$pattern"
}
removeUserFiles "$home/Library/Caches" "QuillmarRecovery"
removeUserFiles "$home/Library/Logs" "Quillmar"
if [ "$mode" = remove ]; then
    removeUserFiles "$home/Library/Preferences" "com.fernhollow.Quillmar*"
    removeUserFiles "$home/Library/Application Support" "Quillmar"
fi

# 5. Last, this app itself.
removeAll "$root/Applications/Quillmar-Recovery.app"
exit 0
