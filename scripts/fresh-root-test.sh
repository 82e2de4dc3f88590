#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the README's two commands as a new user would on a fresh machine: makes a minimal
# Debian 12 (bookworm) root in a folder with debootstrap (nothing in it but git), clones
# the commit checked out here into it, and runs scripts/sample.sh and then scripts/test.sh
# inside it (chroot, with /proc, /dev and /sys of this machine mounted), with no locale
# set, as in a container or a service. Reports the result and the wall time of each part.
#
#   fresh-root-test.sh [--keep] [FOLDER]
#
# FOLDER (default: a new folder under ${TMPDIR:-/var/tmp}) must be empty or absent; the
# root is removed at the end unless --keep is given. Needs root, debootstrap (installed
# with apt-get when missing), a Debian mirror (QUENDLE_DEBIAN_MIRROR, default
# http://deb.debian.org/debian) and about 10 GB of disk. QUENDLE_FUZZ_SECONDS and
# CMAKE_BUILD_PARALLEL_LEVEL are passed on to the run inside. Only committed work is
# tested: the clone is of this checkout's HEAD.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
mirror=${QUENDLE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=bookworm

keep=false
if [ "${1:-}" == "--keep" ]; then
    keep=true
    shift
fi
if [ $# -gt 1 ] || [ "${1:-}" == "--help" ]; then
    echo "usage: fresh-root-test.sh [--keep] [FOLDER]" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-root: must run as root (debootstrap and chroot need it)" >&2
    exit 1
fi
if [ $# -eq 1 ]; then
    root=$1
    if [ -e "$root" ] && [ -n "$(ls -A "$root")" ]; then
        echo "fresh-root: $root is not empty" >&2
        exit 1
    fi
    mkdir -p "$root"
    root=$(cd "$root" && pwd)
else
    root=$(mktemp -d "${TMPDIR:-/var/tmp}/quendle-fresh-root.XXXXXX")
fi
# The root's top folder is everyone's, as / is on a real machine (mktemp makes it 0700, and
# the tests that convert as another user could then reach nothing).
chmod 755 "$root"
commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "fresh-root: uncommitted changes in $repo are not part of the run (only $commit is)"
fi

mounted=()
# Stops what the run left behind inside the root (wine's server lingers a few seconds after
# its last program), unmounts what was mounted (innermost first) and what the run mounted
# inside, and removes the root unless it is to be kept; never while anything is still
# mounted in it.
cleanup() {
    local status=$? pid i
    set +e
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" == "$root" ] && kill "${pid#/proc/}" 2>/dev/null
    done
    sleep 1
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -R "${mounted[$i]}" 2>/dev/null || umount -R -l "${mounted[$i]}"
    done
    # What the run made inside (ip netns binds the root's /run/netns onto itself and leaves
    # it), deepest first.
    awk -v root="$root/" 'index($2, root) == 1 { print $2 }' /proc/mounts | sort -r |
        while read -r point; do
            umount "$point" 2>/dev/null || umount -l "$point"
        done
    rm -f "$root.debootstrap.log"
    if grep -q -F " $root/" /proc/mounts; then
        echo "fresh-root: something is still mounted under $root; it is left in place" >&2
    elif ! $keep; then
        rm -rf --one-file-system "$root"
    else
        echo "fresh-root: the root is kept in $root"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'echo "fresh-root: interrupted" >&2; exit 130' INT TERM

if ! command -v debootstrap >/dev/null; then
    echo "fresh-root: installing debootstrap"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -qq debootstrap >/dev/null
fi

elapsed() { echo $(($(date +%s) - $1)); }
start=$(date +%s)
echo "fresh-root: debootstrap $suite from $mirror into $root"
part=$(date +%s)
debootstrap --variant=minbase --include=git "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; echo "fresh-root: debootstrap failed" >&2; exit 1; }
debootstrap_seconds=$(elapsed "$part")
echo "fresh-root: root made in $debootstrap_seconds s ($(du -s -B1M "$root" | cut -f1) MiB)"

# What a Debian 12 installation lists: the release, its updates and its security fixes.
cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb ${mirror%/debian}/debian-security $suite-security main
SOURCES
cp /etc/resolv.conf "$root/etc/resolv.conf"
# As in any chroot, the services that packages bring are not started.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

git clone -q --no-checkout --no-hardlinks "$repo" "$root/root/quendle"
git -C "$root/root/quendle" checkout -q --detach "$commit"
echo "fresh-root: cloned $commit"

mount -t proc proc "$root/proc"
mounted+=("$root/proc")
for fs in sys dev; do
    mount --rbind "/$fs" "$root/$fs"
    mount --make-rslave "$root/$fs"
    mounted+=("$root/$fs")
done

environment=(HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for name in QUENDLE_FUZZ_SECONDS CMAKE_BUILD_PARALLEL_LEVEL; do
    if [ -n "${!name:-}" ]; then
        environment+=("$name=${!name}")
    fi
done

inside() {  # COMMAND: run in the root's clone, with the environment of a fresh login
    chroot "$root" /usr/bin/env -i "${environment[@]}" /bin/bash -c "cd /root/quendle && $1"
}

results=()
status=0
for command in scripts/sample.sh scripts/test.sh; do
    echo "fresh-root: === $command"
    part=$(date +%s)
    # In the background, so that an interruption is acted on at once (the cleanup then
    # stops what runs inside), not when the command ends.
    inside "$command" &
    if wait $!; then
        results+=("$command passed in $(elapsed "$part") s")
    else
        results+=("$command FAILED in $(elapsed "$part") s")
        status=1
    fi
done
if [ -d "$root/root/quendle/build/test-logs" ]; then
    echo "fresh-root: disk used inside the root: $(du -s -x -B1M "$root" | cut -f1) MiB in all," \
        "$(du -s -x -B1M "$root/root/quendle/build" | cut -f1) MiB of it build folders"
fi

echo
echo "fresh-root: commit $commit, Debian $suite from $mirror"
echo "fresh-root: debootstrap in $debootstrap_seconds s"
for result in "${results[@]}"; do
    echo "fresh-root: $result"
done
echo "fresh-root: wall time $(elapsed "$start") s in all"
if [ "$status" -ne 0 ]; then
    echo "fresh-root: FAILED"
    exit 1
fi
echo "fresh-root: passed"
