#!/bin/sh
# A power cut right after a run that ended with status 0 leaves the new
# record and every table's new stamp on the disk: on a loop-mounted ext4,
# XFS and btrfs, jahrfix runs on a copy of the sample data directory with
# 40 tables, the file system is shut down as a power cut stops it (nothing
# written out after that, not even the journal), and mounted again. Each
# of the three that the machine lacks (its tools or the kernel's support)
# is passed over; needs root and a loop device, and at least one of the
# three; without them it is skipped (77), with the reason.
#
# usage: power_cut_test.sh path/to/jahrfix path/to/sample
set -eu
jahrfix=$1
sample=$2

skip() {
	echo "SKIP: $*"
	exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root, to mount a file system"
command -v xfs_io >/dev/null ||
	skip "xfsprogs is not installed (its xfs_io shuts a file system down)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jahrfix-powercut.XXXXXX")
mnt=$scratch/mnt
cleanup() {
	umount "$mnt" 2>/dev/null || true
	rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$mnt"

export TZ="CET-1CEST,M3.5.0,M10.5.0/3"
new_stamp=$(date -d '2024-03-07 18:05:00' +%s)

# Makes an empty file system of type $1 in the image; false where the
# machine cannot.
make_fs() {
	rm -f "$scratch/disk"
	truncate -s 320M "$scratch/disk"
	grep -qw "$1" /proc/filesystems || modprobe "$1" 2>/dev/null ||
		return 1
	case $1 in
	ext4) command -v mkfs.ext4 >/dev/null &&
		mkfs.ext4 -q -F "$scratch/disk" ;;
	xfs) command -v mkfs.xfs >/dev/null && mkfs.xfs -q "$scratch/disk" ;;
	btrfs) command -v mkfs.btrfs >/dev/null &&
		mkfs.btrfs -q "$scratch/disk" >/dev/null ;;
	esac
}

tested=""
for fs in ext4 xfs btrfs; do
	if ! make_fs $fs; then
		echo "no $fs here: passed over"
		continue
	fi
	mount -o loop "$scratch/disk" "$mnt" 2>/dev/null ||
		skip "no loop device can be had here"
	for round in 1 2 3; do
		rm -rf "$mnt/data"
		mkdir "$mnt/data"
		cp "$sample"/* "$mnt/data"
		first=$(cd "$mnt/data" && ls *.DBF | head -n 1)
		n=$(ls "$mnt/data"/*.DBF | wc -l)
		while [ "$n" -lt 40 ]; do
			n=$((n + 1))
			cp "$mnt/data/$first" "$mnt/data/T$n.DBF"
		done
		touch -m -d '2001-02-03 04:05:06' "$mnt/data"/*.DBF
		touch -m -d '2024-03-15 18:05:33' "$mnt/data/Q84.MEM"
		printf '01.01.1990 00:00' >"$mnt/data/Q84OS2.DAT"
		sync
		(cd "$mnt/data" && "$jahrfix" </dev/null) || {
			echo "FAIL: $fs, round $round: jahrfix ended with status $?" >&2
			exit 1
		}
		# The power cut: the file system stops where it is, and
		# what it had not written out is lost.
		xfs_io -x -c "shutdown" "$mnt"
		umount "$mnt"
		mount -o loop "$scratch/disk" "$mnt"
		record=$(cat "$mnt/data/Q84OS2.DAT")
		if [ "$record" != "07.03.2024 18:05" ]; then
			echo "FAIL: $fs, round $round: after the power cut the record holds '$record'" >&2
			exit 1
		fi
		old=0
		for t in "$mnt/data"/*.DBF; do
			[ "$(stat -c %Y "$t")" -eq "$new_stamp" ] || old=$((old + 1))
		done
		if [ "$old" -ne 0 ]; then
			echo "FAIL: $fs, round $round: after the power cut $old of 40 tables have the old stamp" >&2
			exit 1
		fi
	done
	umount "$mnt"
	tested="$tested $fs"
done
[ -n "$tested" ] || skip "none of ext4, XFS and btrfs can be made here"
echo "the record and the 40 stamps survived 3 power cuts on:$tested"
