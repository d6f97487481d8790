#!/bin/sh
# A power cut right after a run leaves the old record or the new one, never
# an empty one: on a loop-mounted XFS, which writes a rename to its journal
# before the new file's data reaches the disk, jahrfix runs on a copy of
# the sample data directory, the file system is shut down as a power cut
# stops it (the journal flushed, nothing else), and mounted again. Needs
# root, a loop device and xfsprogs; without them it is skipped (77), with
# the reason.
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
command -v mkfs.xfs >/dev/null && command -v xfs_io >/dev/null ||
	skip "xfsprogs is not installed"
grep -qw xfs /proc/filesystems || modprobe xfs 2>/dev/null ||
	skip "the kernel has no XFS"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jahrfix-powercut.XXXXXX")
mnt=$scratch/mnt
cleanup() {
	umount "$mnt" 2>/dev/null || true
	rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$mnt"
truncate -s 320M "$scratch/disk"
mkfs.xfs -q "$scratch/disk"
mount -o loop "$scratch/disk" "$mnt" 2>/dev/null ||
	skip "no loop device can be had here"

export TZ="CET-1CEST,M3.5.0,M10.5.0/3"
for round in 1 2 3; do
	rm -rf "$mnt/data"
	mkdir "$mnt/data"
	cp "$sample"/* "$mnt/data"
	touch -m -d '2024-03-15 18:05:33' "$mnt/data/Q84.MEM"
	printf '01.01.1990 00:00' >"$mnt/data/Q84OS2.DAT"
	sync
	(cd "$mnt/data" && "$jahrfix" </dev/null) || {
		echo "FAIL: round $round: jahrfix ended with status $?" >&2
		exit 1
	}
	xfs_io -x -c "shutdown -f" "$mnt"
	umount "$mnt"
	mount -o loop "$scratch/disk" "$mnt"
	record=$(cat "$mnt/data/Q84OS2.DAT")
	case $record in
	"01.01.1990 00:00" | "07.03.2024 18:05") ;;
	*)
		echo "FAIL: round $round: after the power cut the record holds '$record'" >&2
		exit 1
		;;
	esac
done
echo "the record survived 3 power cuts"
