#!/bin/sh
# A disk filled to its last block, with an old record on it: the new file
# for the record cannot get a block, but the old record takes the new
# bytes in the blocks it has, as DOS writes it. On a loop-mounted ext4 and
# XFS the run ends with status 0 and the new record; on btrfs, which
# writes every change to a new block, the write in place fails too, and
# the run ends with status 255 and the old record. Never a file left
# beside it. With a jahrfix.exe and wine, the Windows program too, on
# ext4. Each file system that the machine lacks is passed over; needs
# root and a loop device; without them it is skipped (77), with the
# reason.
#
# usage: full_disk_test.sh path/to/jahrfix path/to/sample
#                          [path/to/jahrfix.exe path/to/wine64 wineprefix]
set -eu
jahrfix=$1
sample=$2
exe=${3:-}
wine=${4:-}
prefix=${5:-}

skip() {
	echo "SKIP: $*"
	exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root, to mount a file system"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jahrfix-fulldisk.XXXXXX")
mnt=$scratch/mnt
cleanup() {
	umount "$mnt" 2>/dev/null || true
	rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$mnt"
export TZ="CET-1CEST,M3.5.0,M10.5.0/3"

# An empty file system of type $1 in the image, mounted; false where the
# machine cannot make one. Nothing is kept back for root on ext4: the
# runs are root's.
mount_fs() {
	rm -f "$scratch/disk"
	truncate -s 300M "$scratch/disk"
	grep -qw "$1" /proc/filesystems || modprobe "$1" 2>/dev/null ||
		return 1
	case $1 in
	ext4) command -v mkfs.ext4 >/dev/null &&
		mkfs.ext4 -q -F -m 0 "$scratch/disk" ;;
	xfs) command -v mkfs.xfs >/dev/null && mkfs.xfs -q "$scratch/disk" ;;
	btrfs) command -v mkfs.btrfs >/dev/null &&
		mkfs.btrfs -q "$scratch/disk" >/dev/null ;;
	esac || return 1
	mount -o loop "$scratch/disk" "$mnt" 2>/dev/null ||
		skip "no loop device can be had here"
}

# The data folder with an old record, then the disk filled: in ever
# smaller pieces, then with small files while it takes any.
fill() {
	mkdir "$mnt/data"
	cp "$sample"/* "$mnt/data"
	touch -m -d '2024-03-15 18:05:33' "$mnt/data/Q84.MEM"
	printf '01.01.1990 00:00' >"$mnt/data/Q84OS2.DAT"
	for bs in 1M 4k 512; do
		dd if=/dev/zero of="$mnt/fill$bs" bs=$bs status=none \
			2>/dev/null || true
	done
	i=0
	while [ $i -lt 1000 ] &&
		head -c 3000 /dev/zero 2>/dev/null >"$mnt/small$i"; do
		i=$((i + 1))
	done
	sync
}

# Runs $2... in the data folder on file system $1 and checks what it left.
check() {
	fs=$1
	shift
	status=0
	out=$(cd "$mnt/data" && "$@" </dev/null 2>&1) || status=$?
	record=$(cat "$mnt/data/Q84OS2.DAT")
	left=$(cd "$mnt/data" && ls | grep -c '^Q84OS2\.DAT\.' || true)
	want_status=0
	want_record="07.03.2024 18:05"
	if [ "$fs" = btrfs ]; then
		want_status=255
		want_record="01.01.1990 00:00"
	fi
	if [ "$status" -ne "$want_status" ] || [ "$record" != "$want_record" ] ||
		[ -n "$out" ] || [ "$left" -ne 0 ]; then
		echo "FAIL: $fs, $1: status $status, record '$record'," \
			"$left files left, said '$out'" >&2
		exit 1
	fi
}

tested=""
for fs in ext4 xfs btrfs; do
	if ! mount_fs $fs; then
		echo "no $fs here: passed over"
		continue
	fi
	fill
	check $fs "$jahrfix"
	umount "$mnt"
	tested="$tested $fs"
done
[ -n "$tested" ] || skip "none of ext4, XFS and btrfs can be made here"

if [ -n "$exe" ] && mount_fs ext4; then
	fill
	export WINEPREFIX="$prefix" WINEDEBUG=-all
	mkdir -p "$prefix"
	"$wine" wineboot >/dev/null 2>&1 || skip "wine does not start here"
	check ext4 "$wine" "$exe"
	"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
	umount "$mnt"
	tested="$tested, ext4 under wine"
fi
echo "a full disk took the new record on:$tested"
