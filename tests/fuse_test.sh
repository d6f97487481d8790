#!/bin/sh
# The data folder on a stick or an NTFS disk mounted through FUSE: exFAT
# through exfat-fuse and NTFS through ntfs-3g on a loop block device
# (fuseblk, as sticks are mounted), FAT32 through fusefat. On each, a
# folder of realistic size (a settings file of 8 KiB, 40 tables) with its
# names in upper and in lower case, three runs in a row each; an old
# record of 5, 16 and 21 bytes; a full volume. The fixture's stamps are
# set with both times given (these file systems ignore a write time given
# alone) and read back. After every run the volume is mounted anew, and
# what the image holds is read back: every table's stamp and the record's
# bytes. A run may end with status 0 only where every table has the date
# and the record is the 16 bytes; a table that lacks it must have been
# warned of, and a record that is not the 16 bytes must end the run with
# another status. Where a file system can take it all, that is asked too
# (what fusefat cannot, see cases below). And fusefat in the zone of the
# run, where no stamp reads back as set: every table is warned of. With
# a jahrfix.exe and wine, the Windows program too. Each file system whose
# tools the machine lacks is passed over; needs root, /dev/fuse and a
# loop device; without them it is skipped (77), with the reason.
#
# usage: fuse_test.sh path/to/jahrfix path/to/sample
#                     [path/to/jahrfix.exe path/to/wine64 wineprefix]
set -eu
jahrfix=$1
sample=$2
exe=${3:-}
wine=${4:-}
prefix=${5:-}

skip() {
	echo "SKIP: $*"
	# Never a skip that hides what failed before.
	[ -z "${failed:-}" ] || exit 1
	exit 77
}
fail() {
	printf 'FAIL: %s\n' "$*" >&2
	failed=yes
}
[ "$(id -u)" -eq 0 ] || skip "needs root, to mount a file system"
[ -c /dev/fuse ] || skip "no /dev/fuse here"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jahrfix-fuse.XXXXXX")
mnt=$scratch/mnt
image=$scratch/image
loop=
daemon=
cleanup() {
	umount "$mnt" 2>/dev/null || true
	[ -z "$daemon" ] || wait "$daemon" 2>/dev/null || true
	[ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
	if [ -n "$exe" ]; then
		WINEPREFIX="$prefix" "$(dirname "$wine")/wineserver" -k \
			2>/dev/null || true
	fi
	rm -rf "$scratch"
}
trap cleanup EXIT
# Ended from outside (a CTest limit, ^C): unmounted and removed all the same.
trap 'exit 130' INT TERM HUP
mkdir "$mnt"
failed=

export TZ="CET-1CEST,M3.5.0,M10.5.0/3"
old_stamp=$(date -d '2001-02-03 04:05:06' +%s)
# Even seconds: FAT keeps no odd ones.
settings_stamp=$(date -d '2024-03-15 18:05:32' +%s)
new_stamp=$(date -d '2024-03-07 18:05:00' +%s)
printf '07.03.2024 18:05' >"$scratch/want"

# The folder of realistic size, in upper case: the sample's settings file
# repeated to 8 KiB (the date the run finds is the same in every copy),
# its three tables and 37 more.
fixture=$scratch/fixture
mkdir "$fixture"
head -c -1 "$sample/Q84.MEM" >"$scratch/unit" # without the end mark
i=0
while [ $i -lt 22 ]; do
	cat "$scratch/unit"
	i=$((i + 1))
done >"$fixture/Q84.MEM"
printf '\032' >>"$fixture/Q84.MEM"
cp "$sample"/*.DBF "$fixture"
i=3
while [ $i -lt 40 ]; do
	i=$((i + 1))
	cp "$sample/CLUB.DBF" "$fixture/$(printf T%02d.DBF $i)"
done

# An empty file system $1 in the image, with the loop device over it for
# those mounted from one; false where the machine lacks its tools.
make_fs() {
	rm -f "$image"
	case $1 in
	exfat)
		command -v mkfs.exfat >/dev/null &&
			command -v mount.exfat-fuse >/dev/null || return 1
		truncate -s 8M "$image"
		mkfs.exfat "$image" >/dev/null
		;;
	ntfs)
		command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null ||
			return 1
		truncate -s 8M "$image"
		mkntfs -q -F -f "$image" >/dev/null 2>&1
		;;
	fat)
		command -v mkfs.fat >/dev/null && command -v fusefat >/dev/null ||
			return 1
		# The fewest clusters FAT32 takes, of 512 bytes.
		truncate -s 34M "$image"
		mkfs.fat -F 32 -s 1 "$image" >/dev/null
		return 0
		;;
	esac
	loop=$(losetup -f --show "$image" 2>/dev/null) ||
		skip "no loop device can be had here"
}

# Mounts file system $1 of the image on $mnt. Each driver stays in the
# foreground, in the background of this script, so that the end of its
# writes can be waited for once it is unmounted; fusefat in the zone
# $fat_zone, UTC but for one case: it writes a time as UTC and reads it
# back as local time, so that only in UTC does a stamp read back as set.
fat_zone=UTC
mount_fs() {
	case $1 in
	exfat) mount.exfat-fuse -d "$loop" "$mnt" >/dev/null 2>&1 & ;;
	ntfs) ntfs-3g -o no_detach "$loop" "$mnt" >/dev/null 2>&1 & ;;
	fat) TZ=$fat_zone fusefat -f -o rw+ "$image" "$mnt" >/dev/null 2>&1 & ;;
	esac
	daemon=$!
	tries=0
	until mountpoint -q "$mnt"; do
		tries=$((tries + 1))
		if [ $tries -gt 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
			skip "$1 cannot be mounted here"
		fi
		sleep 0.05
	done
	type=$(findmnt -n -o FSTYPE "$mnt")
	case $1/$type in
	exfat/fuseblk | ntfs/fuseblk | fat/fuse.fusefat) ;;
	*)
		echo "FAIL: $1 mounted as $type" >&2
		exit 1
		;;
	esac
}
unmount() {
	umount "$mnt"
	wait "$daemon" || true
	daemon=
}
remount() {
	unmount
	mount_fs "$1"
}

# Folder $1 on the volume, from the fixture, its names in case $2 (upper,
# lower) and an old record of $3 bytes (none for 0).
make_folder() {
	d=$mnt/$1
	mkdir "$d"
	for f in "$fixture"/*; do
		n=${f##*/}
		[ "$2" = upper ] || n=$(echo "$n" | tr '[:upper:]' '[:lower:]')
		cp "$f" "$d/$n"
	done
	record=Q84OS2.DAT
	[ "$2" = upper ] || record=q84os2.dat
	[ "$3" -eq 0 ] ||
		printf '01.01.1990 00:00LDOLD' | head -c "$3" >"$d/$record"
}

# The stamps of folder $1 as a run finds them: the tables' old, the
# settings file's; both times given, and checked.
age_folder() {
	d=$mnt/$1
	touch -d "@$old_stamp" "$d"/*.[Dd][Bb][Ff]
	touch -d "@$settings_stamp" "$d"/*.[Mm][Ee][Mm]
	stat -c '%Y %n' "$d"/*.[Dd][Bb][Ff] "$d"/*.[Mm][Ee][Mm] \
		>"$scratch/stamps"
	while read -r stamp f; do
		want=$old_stamp
		case $f in *.[Mm][Ee][Mm]) want=$settings_stamp ;; esac
		[ "$stamp" -eq "$want" ] || {
			echo "FAIL: the fixture's stamp does not hold on $f:" \
				"$(stat -c %y "$f")" >&2
			exit 1
		}
	done <"$scratch/stamps"
}

# Runs the program ($prog: native or wine) in folder $2 on file system $1.
run_in() {
	status=0
	if [ "$prog" = native ]; then
		out=$(cd "$mnt/$2" && "$jahrfix" </dev/null 2>&1) || status=$?
	else
		out=$(cd "$mnt/$2" && "$wine" "$exe" </dev/null 2>&1) ||
			status=$?
	fi
}

# What the image holds of folder $2 after the run of case $3 on file
# system $1, read after a new mount; $4 is "right" where the file system
# takes it all, "honest" where it is only asked that the status and the
# warnings tell what the run left.
check_folder() {
	what="$1, $prog, $3" want=$4
	d=$mnt/$2
	unstamped=0 unwarned=0 first=
	stat -c '%Y %n' "$d"/*.[Dd][Bb][Ff] >"$scratch/stamps"
	while read -r stamp t; do
		[ "$stamp" -ne "$new_stamp" ] || continue
		unstamped=$((unstamped + 1))
		n=${t##*/}
		case $out in
		*"Kann die Datei $n nicht neu setzen!"*) ;;
		*)
			unwarned=$((unwarned + 1))
			[ -n "$first" ] || first=$n
			;;
		esac
	done <"$scratch/stamps"
	records=0 left=0 record=
	for f in "$d"/*; do
		case ${f##*/} in
		[Qq]84[Oo][Ss]2.[Dd][Aa][Tt])
			records=$((records + 1))
			record=${f##*/}
			;;
		[Qq]84[Oo][Ss]2.[Dd][Aa][Tt].*) left=$((left + 1)) ;;
		esac
	done
	record_ok=no
	if [ "$records" -eq 1 ] && cmp -s "$d/$record" "$scratch/want"; then
		record_ok=yes
	fi
	wrong=
	[ "$unwarned" -eq 0 ] ||
		wrong="$wrong; $unwarned of them not warned of ($first first)"
	[ "$status" -ne 0 ] || [ "$record_ok" = yes ] ||
		wrong="$wrong; status 0 without the record"
	[ "$status" -ne 0 ] || [ "$unstamped" -ne 0 ] || [ -z "$out" ] ||
		wrong="$wrong; a warning where all went well"
	[ "$left" -eq 0 ] || wrong="$wrong; a new record file left beside it"
	if [ "$want" = right ] && { [ "$status" -ne 0 ] ||
		[ "$unstamped" -ne 0 ] || [ "$record_ok" = no ]; }; then
		wrong="$wrong; not all taken"
	fi
	bytes=$(od -An -c "$d/$record" 2>/dev/null | tr -s ' \n' ' ' || true)
	said=$(printf %s "$out" | tr -s '\n\t' '  ' | cut -c 1-100)
	summary="status $status, $unstamped of 40 tables without the date"
	summary="$summary, record$bytes($records of it, $left beside)"
	summary="$summary, said '$said'"
	if [ -n "$wrong" ]; then
		fail "$what: $summary$wrong"
	else
		printf 'ok: %s\n' "$what: $summary"
	fi
}

# fusefat run in the zone of the runs, as on a computer whose clock is
# set to local time: every stamp comes back an hour early here (in
# winter), the settings file's too. The run takes the hour it reads, sets
# it, and must warn of every table, whose stamp does not read back as
# set; the record holds what it found.
zone_case() {
	age_folder old16
	fat_zone=$TZ
	remount fat
	found=$(stat -c %Y "$mnt/old16/Q84.MEM")
	found=$(date -d "@$found" +%H:%M)
	saved_stamp=$new_stamp
	new_stamp=$(date -d "2024-03-07 $found" +%s)
	printf '07.03.2024 %s' "$found" >"$scratch/want"
	run_in fat old16
	remount fat
	check_folder fat old16 "fusefat in the zone of the run" honest
	if [ "$unstamped" -ne 40 ] || [ "$record_ok" = no ]; then
		fail "fat, $prog, fusefat in the zone of the run: a stamp read" \
			"back as set, or no record"
	fi
	new_stamp=$saved_stamp
	printf '07.03.2024 18:05' >"$scratch/want"
	fat_zone=UTC
	remount fat
}

# ntfs-3g keeps a file's DOS attributes: a record that Windows marked
# hidden or system keeps the mark (written in place, as a new file would
# lack it), and one marked read-only is left as it is, with the
# record-file text.
attribute_cases() {
	for c in "hidden 0x00000022" "system 0x00000024" \
		"readonly 0x00000021"; do
		folder=${c% *}
		make_folder "$folder" upper 16
		age_folder "$folder"
		setfattr -n system.ntfs_attrib_be -v "${c#* }" \
			"$mnt/$folder/Q84OS2.DAT"
		run_in ntfs "$folder"
		remount ntfs
		got=$(getfattr --only-values -e hex -n system.ntfs_attrib_be \
			"$mnt/$folder/Q84OS2.DAT" 2>/dev/null | od -An -tx1 |
			tr -d ' \n')
		if [ "$folder" != readonly ]; then
			check_folder ntfs "$folder" "a $folder record" right
			[ "$got" = "${c#* 0x}" ] ||
				fail "ntfs, $prog, a $folder record: attributes $got"
			continue
		fi
		left=$(cat "$mnt/$folder/Q84OS2.DAT")
		case $status/$got/$left/$out in
		"1/00000021/01.01.1990 00:00/"*"Kann Q84OS2.DAT nicht erstellen!"*)
			echo "ok: ntfs, $prog, a read-only record: left as it is"
			;;
		*)
			fail "ntfs, $prog, a read-only record: status $status," \
				"attributes $got, record '$left', said '$out'"
			;;
		esac
	done
}

# The cases for the program $prog on file system $1, on a new volume.
cases() {
	fs=$1
	make_fs "$fs" || return 1
	mount_fs "$fs"
	# What fusefat cannot take, and the run can only tell: the Windows
	# program makes a new file first, whose write on a full volume
	# fusefat refuses with EPERM, as if the file were another's. (The
	# program for Linux writes in place there, as no new file can be
	# made alike, without fchmod; a longer record is cut and then written
	# through an open of its own.)
	long=right full=right
	[ "$fs/$prog" != fat/wine ] || full=honest
	for c in "upper 0" "lower 16" "old5 5" "old16 16" "old21 21" "full 16"; do
		folder=${c% *}
		names=upper
		[ "$folder" != lower ] || names=lower
		make_folder "$folder" $names "${c#* }"
	done
	for folder in upper lower; do
		for run in 1 2 3; do
			age_folder $folder
			run_in "$fs" $folder
			remount "$fs"
			check_folder "$fs" $folder "$folder case, run $run" right
		done
	done
	for c in "old5 right" "old16 right" "old21 $long"; do
		folder=${c% *}
		age_folder "$folder"
		run_in "$fs" "$folder"
		remount "$fs"
		check_folder "$fs" "$folder" "old record of ${folder#old} bytes" \
			"${c#* }"
	done
	[ "$fs" != fat ] || zone_case
	[ "$fs/$prog" != ntfs/native ] || attribute_cases
	# The volume filled to its last byte, then with empty files while
	# it takes them, over a folder with an old record of 16 bytes.
	age_folder full
	dd if=/dev/zero of="$mnt/fill" bs=64k status=none 2>/dev/null || true
	dd if=/dev/zero of="$mnt/fill2" bs=512 status=none 2>/dev/null || true
	i=0
	while [ $i -lt 100 ] && touch "$mnt/small$i" 2>/dev/null; do
		i=$((i + 1))
	done
	# Full: not even a block of 4 KiB more (NTFS keeps less than 1 KiB
	# in the file's own entry).
	if dd if=/dev/zero of="$mnt/probe" bs=4k count=1 status=none \
		2>/dev/null; then
		echo "FAIL: $fs could not be filled" >&2
		exit 1
	fi
	run_in "$fs" full
	remount "$fs"
	check_folder "$fs" full "full volume" $full
	unmount
	[ -z "$loop" ] || losetup -d "$loop"
	loop=
}

progs=native
if [ -n "$exe" ]; then
	export WINEPREFIX="$prefix" WINEDEBUG=-all
	mkdir -p "$prefix"
	# One wine server for all the runs, not one started for each.
	"$(dirname "$wine")/wineserver" -p 2>/dev/null || true
	"$wine" wineboot >/dev/null 2>&1 || skip "wine does not start here"
	progs="native wine"
fi
tested=""
for fs in exfat ntfs fat; do
	for prog in $progs; do
		if ! cases "$fs"; then
			echo "no $fs here: passed over"
			break
		fi
		tested="$tested $fs/$prog"
	done
done
[ -n "$tested" ] || skip "none of exfat-fuse, ntfs-3g and fusefat is here"
[ -z "$failed" ] || exit 1
echo "the stamps and the record read back on:$tested"
