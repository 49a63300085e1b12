#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the phone library, the phone link and every test that needs no
# display for 32-bit ARM (armhf) with Debian's cross compiler
# (cmake/armhf.cmake), and runs them under qemu-arm through CTest. The window
# tests are left out: Qt's would have to be built for armhf and run under
# qemu too, at many times their cost, to test code that has no
# word-size-dependent part.
#
#   bash scripts/cross-test.sh
#
# Everything happens in a chroot of this machine's release that holds the
# cross compiler, the armhf libraries and qemu, so the machine's own package
# set stays as it is. Its tarball is made by mmdebstrap, kept where the
# package's are (~/.cache/sbuild/, made again when a week old), and unpacked
# for each run into memory, inside a user namespace, which needs no root. The working tree is
# built in build-armhf/.
set -euo pipefail
KESTRION_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$KESTRION_ROOT"
source scripts/setup.sh
# mmdebstrap, uidmap and the subordinate ids come with the package tools.
kestrion_setup package

release=$(kestrion_machine_release)
tarball=$(kestrion_chroots)/$release-$(dpkg --print-architecture)-armhf-tests.tar
started=$SECONDS
mapfile -t chroot_options < <(kestrion_chroot_opts "$release")

# The tests' own tools (po4a, python3, man-db) are the chroot's own.
kestrion_tarball "$tarball" --variant=apt --architectures="$(dpkg --print-architecture),armhf" "${chroot_options[@]}" \
    --include=crossbuild-essential-armhf,cmake,ninja-build,libgtest-dev:armhf,libgmock-dev:armhf,qemu-user,po4a,python3,man-db \
    "$release"

# The chroot lives in a tmpfs of the namespace's own, gone with it however the
# run ends; only the source tree is shared with it, at /src.
root=$(mktemp -d /tmp/kestrion-armhf.XXXXXX)
trap 'rmdir "$root"' EXIT
# shellcheck disable=SC2016
enter='set -euo pipefail
mount -t tmpfs -o mode=0755 tmpfs "$1"
# No device files can be made here: /dev is bound from outside below.
tar -x -f "$2" -C "$1" --exclude=./dev/*
mount --rbind /dev "$1/dev"
mount -t proc proc "$1/proc"
# The tests start programs of their own (the phone tool, death tests), and
# the kernel starts an armhf program only through a binfmt_misc handler:
# Linux 6.7 and later give each user namespace one, so none of the machine
# changes. Where the kernel has none, those tests are left out.
if mount -t binfmt_misc binfmt_misc "$1/proc/sys/fs/binfmt_misc" 2>/dev/null; then
    printf "%s" ":qemu-arm:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x28\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:/usr/bin/qemu-arm:" \
        >"$1/proc/sys/fs/binfmt_misc/register"
    exclude=
else
    echo "note: no binfmt_misc of its own in a user namespace (Linux 6.7 or later has it); the tests that start a program are left out" >&2
    exclude="^(ToolTest|OrdinaryUser|LookThatFails|PhoneInTheSamePlace)[.]|^easymoto_abi_Directory$"
fi
mkdir "$1/src"
mount --bind "$3" "$1/src"
root=$1
shift 3
chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    QEMU_LD_PREFIX=/usr/arm-linux-gnueabihf "$@" "$exclude"'
build='set -euo pipefail
cmake -S /src -B /src/build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=/src/cmake/armhf.cmake -DKESTRION_BUILD_UI=OFF \
    -DKESTRION_QUICK_BUILD=ON >/dev/null
cmake --build /src/build-armhf
ctest --test-dir /src/build-armhf --output-on-failure -j "$1" ${2:+-E "$2"}'
status=0
# --map-auto takes root's entry of /etc/subuid as the first one.
kestrion_root_first unshare --map-auto --map-root-user --mount --pid --fork --kill-child \
    bash -c "$enter" enter "$root" "$tarball" "$KESTRION_ROOT" bash -c "$build" build "$(nproc)" || status=$?
echo "armhf build and tests: $([ $status -eq 0 ] && echo passed || echo "failed ($status)") after $((SECONDS - started)) s"
exit $status
