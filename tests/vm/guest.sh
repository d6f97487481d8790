#!/bin/busybox sh
# The virtual machine's first and only process (run.sh makes it the
# initramfs's /init). Disks: vda the data disk, vdb the log of its writes,
# vdc the copy the log is replayed onto, vdd the store of that copy's
# snapshots. Says what it finds on the serial console, each line "vm: ",
# and at the end "vm-status: " and the number of failures.
/bin/busybox mkdir -p /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
# Busybox's sh runs its own applets before any program of the PATH: the
# tools copied from the host that have a namesake there are called by
# their path.
export PATH=/usr/local/bin:/bin:/sbin:/usr/bin:/usr/sbin
say() {
	echo "vm: $*"
}
# Seconds since the guest started, for the report.
now() {
	cut -d. -f1 /proc/uptime
}
fail() {
	say "FAIL: $*"
	failures=$((failures + 1))
}
failures=0
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
while read -r m; do
	insmod "/modules/$m.ko" || fail "module $m"
done </modules/order
# shellcheck disable=SC1091 # run.sh writes it into the initramfs
. /etc/vm.conf
plan=${plan:-suite}
# The states looked at: at each flush (each=), or after every write too
# (each=writes).
each=
# dmsetup makes the nodes itself: no udev here.
export DM_DISABLE_UDEV=1
export TZ="CET-1CEST,M3.5.0,M10.5.0/3"
# The old record: 16 bytes as jahrfix writes them, or longer, as another
# program may leave it.
sixteen='01.01.1990 00:00'
old_record=$sixteen
new_record='07.03.2024 18:05'
new_stamp=$(date -d '2024-03-07 18:05:00' +%s)
finish() {
	sync
	echo "vm-status: $failures"
	poweroff -f
}
# Waits for a disk (virtio takes a moment after its module).
for d in vda vdb vdc vdd; do
	n=0
	while [ ! -b /dev/$d ] && [ $n -lt 50 ]; do
		sleep 0.1
		n=$((n + 1))
	done
	[ -b /dev/$d ] || {
		fail "no disk $d"
		finish
	}
done

# An empty file system of type $1 on device $2.
make_fs() {
	case $1 in
	vfat) mkfs.fat -F 32 "$2" ;;
	exfat) mkfs.exfat "$2" ;;
	ntfs3) mkntfs -Q -F "$2" ;;
	ext4) /usr/local/bin/mke2fs -q -F -t ext4 "$2" ;;
	esac >/tmp/mkfs 2>&1 || {
		cat /tmp/mkfs
		return 1
	}
}

# A stamp, both times given, and checked.
stamp() {
	if ! touch -d "$1" "$2" ||
		[ "$(stat -c %Y "$2")" -ne "$(date -d "$1" +%s)" ]; then
		fail "fixture: $2 does not take the stamp $1"
	fi
}

# The realistic folder $1, its names in case $2 (upper or lower): the
# settings file of the sample, 40 tables, an old record. $3: how many
# files come before the record in the folder (where its directory
# entries lie), $4 how many more after them all.
populate() {
	dir=$1 case=$2 before=${3:-0} after=${4:-0}
	mkdir -p "$dir"
	tables=$(cd /sample && echo *.DBF)
	first=${tables%% *}
	n=$(echo "$tables" | wc -w)
	while [ "$n" -lt 40 ]; do
		n=$((n + 1))
		tables="$tables T$n.DBF"
	done
	i=0
	for f in Q84.MEM $tables; do
		[ $i -eq "$before" ] && put_record "$dir"
		src=/sample/$f
		[ -f "$src" ] || src=/sample/$first
		cp "$src" "$dir/$(named "$f")"
		i=$((i + 1))
	done
	[ "$before" -ge $i ] && put_record "$dir"
	i=0
	while [ $i -lt "$after" ]; do
		i=$((i + 1))
		echo filler >"$dir/$(named "FILL$i.TXT")"
	done
	for f in $tables; do
		stamp '2001-02-03 04:05:06' "$dir/$(named "$f")"
	done
	stamp '2024-03-15 18:05:32' "$dir/$(named Q84.MEM)"
}
# A name in the folder's case.
named() {
	if [ "$case" = lower ]; then
		echo "$1" | tr '[:upper:]' '[:lower:]'
	else
		echo "$1"
	fi
}
put_record() {
	printf %s "$old_record" >"$1/$(named Q84OS2.DAT)"
	stamp '2001-02-03 04:05:06' "$1/$(named Q84OS2.DAT)"
}

# The record's name in folder $1, found as DOS finds it: in any case.
record_in() {
	for f in "$1"/[Qq]84[Oo][Ss]2.[Dd][Aa][Tt]; do
		[ -e "$f" ] && echo "${f##*/}"
	done
}
# How many tables (*.DBF in any case) that do not have the new stamp are
# in folder $1, and with $2, how many there are.
old_tables() {
	old=0 all=0
	for t in "$1"/*.[Dd][Bb][Ff]; do
		[ -e "$t" ] || continue
		all=$((all + 1))
		[ "$(stat -c %Y "$t")" -eq "$new_stamp" ] || old=$((old + 1))
	done
	if [ -n "${2:-}" ]; then echo $all; else echo $old; fi
}
# The new record's files left behind in folder $1.
left_in() {
	for f in "$1"/*jahrfix-*; do
		[ -e "$f" ] && echo "${f##*/}"
	done
}

# What is wrong in folder $1 after a run that ended with status 0: the
# record not the 16 new bytes, a table without the new stamp, a new
# record's file left behind. Nothing where all is right.
wrong_after_run() {
	r=$(record_in "$1")
	[ "$(echo "$r" | wc -w)" -eq 1 ] || {
		echo "record names: '$r'"
		return
	}
	got=$(cat "$1/$r")
	[ "$got" = "$new_record" ] && [ "$(wc -c <"$1/$r")" -eq 16 ] ||
		echo "record '$got'"
	old=$(old_tables "$1")
	[ "$old" -eq 0 ] || echo "$old tables without the new stamp"
	left=$(left_in "$1")
	[ -z "$left" ] || echo "left behind: $left"
}

# One file system under mount options $2, the folder in upper and in
# lower case, two runs each, the record and the stamps read back after
# each run and once more after the file system was mounted anew.
cases_on() {
	fs=$1 opts=$2
	make_fs "$fs" /dev/vda || {
		fail "$fs: no file system made"
		return
	}
	mount -t "$fs" -o "$opts" /dev/vda /mnt || {
		dmesg | tail -n 3
		fail "$fs ($opts): not mounted"
		return
	}
	for c in upper lower; do
		populate "/mnt/$c" $c
		for run in 1 2; do
			(cd "/mnt/$c" && jahrfix </dev/null >/tmp/out 2>&1)
			st=$?
			[ $st -eq 0 ] || fail "$fs ($opts), $c, run $run: status $st: $(cat /tmp/out)"
			w=$(wrong_after_run "/mnt/$c")
			[ -z "$w" ] || fail "$fs ($opts), $c, run $run: $w"
		done
	done
	umount /mnt
	mount -t "$fs" -o "$opts" /dev/vda /mnt
	for c in upper lower; do
		w=$(wrong_after_run "/mnt/$c")
		[ -z "$w" ] || fail "$fs ($opts), $c, mounted anew: $w"
	done
	umount /mnt
	say "$fs ($opts): upper and lower case, two runs each: checked (at $(now) s)"
}

# Whether the checker of file system $1 passes device $2 as the cut left
# it. FAT: no error but what a volume cut while mounted carries, the dirty
# bit (in the FAT and, on FAT32, in the boot sector, which then differs
# from its backup in that byte alone) and the free cluster count, a hint
# that the kernel writes only on unmount. exFAT: errors only on the entry
# of a file the run was making, which the repair takes away (on the
# snapshot) leaving all else as it was; wrong_in_state finds anything
# else missing. ntfs3: what ntfsfix checks of a volume. ext4 is checked
# once its journal is replayed (wrong_in_state).
checker_passes() {
	case $1 in
	vfat)
		fsck.fat -n "$2" >/tmp/fsck 2>&1 && return 0
		! grep -v -e '^fsck.fat ' -e '^$' -e "^$2: [0-9]* files" \
			-e '^There are differences between boot sector and its backup\.$' \
			-e '^This is mostly harmless\. Differences: (offset:original/backup)$' \
			-e '^ *65:01/00$' -e '^ *Not automatically fixing this\.$' \
			-e '^Dirty bit is set\. Fs was not properly unmounted' \
			-e '^ *Automatically removing dirty bit\.$' \
			-e '^Free cluster summary wrong' -e '^ *Auto-correcting\.$' \
			-e '^Leaving filesystem unchanged\.$' /tmp/fsck | grep -q .
		;;
	exfat)
		fsck.exfat -n "$2" >/tmp/fsck 2>&1 && return 0
		fsck.exfat -y "$2" >/dev/null 2>&1
		fsck.exfat -n "$2" >/dev/null 2>&1 || return 1
		echo "(the repair took away: $(grep ERROR /tmp/fsck | tr '\n' ' '))"
		;;
	ntfs3) ntfsfix -n "$2" >/tmp/fsck 2>&1 ;;
	ext4) e2fsck -fn "$2" >/tmp/fsck 2>&1 ;;
	esac
}

# What is wrong in one state of the disk, snapshot device $1 of file
# system $2, folder DATA; $3 is "before" while the run had not yet ended
# (the record old or new and whole), "after" from its end on (the new
# record and every new stamp).
wrong_in_state() {
	if [ "$2" != ext4 ] && ! checker_passes "$2" "$1" >/tmp/note; then
		echo "checker: $(grep -v '^fsck' /tmp/fsck | tr '\n' '|')"
	fi
	cat /tmp/note 2>/dev/null
	mount -t "$2" "$1" /mnt 2>/dev/null || {
		echo "not mounted"
		return
	}
	n_tables=$(old_tables /mnt/DATA all)
	[ "$n_tables" -eq 40 ] || echo "$n_tables tables"
	[ -f /mnt/DATA/Q84.MEM ] || echo "no settings file"
	r=$(record_in /mnt/DATA)
	if [ -z "$r" ]; then
		echo "no record"
	else
		got=$(cat "/mnt/DATA/$r")
		case $3:$got in
		before:"$old_record" | before:"$new_record") ;;
		after:"$new_record") ;;
		*) echo "record '$got'" ;;
		esac
	fi
	if [ "$3" = after ]; then
		old=$(old_tables /mnt/DATA)
		[ "$old" -eq 0 ] || echo "$old old stamps"
	fi
	left=$(left_in /mnt/DATA)
	[ -z "$left" ] || [ "$3" = before ] || echo "(left behind: $left)"
	umount /mnt
	if [ "$2" = ext4 ] && ! checker_passes ext4 "$1"; then
		echo "checker: $(head -n 3 /tmp/fsck | tr '\n' ' ')"
	fi
}

# Where the record's directory entries lie on exFAT: its name entry (the
# third, with "Q84OS2.DAT" in UTF-16 from its third byte on) found in the
# disk's first 8 MiB, and the file entry two entries before it. For the
# look at exFAT only: hexdump takes its time under emulation.
record_entries() {
	at=$(hexdump -C -n 8388608 /dev/vda | grep '|..Q.8.4.O.S.2...|' |
		head -n 1 | cut -d' ' -f1)
	[ -n "$at" ] || {
		echo "the record's entries not found"
		return
	}
	name=$((0x$at))
	file=$((name - 64))
	echo "the record's entries from byte $((file % 512)) of sector $((file / 512)) to byte $((name % 512 + 31)) of sector $((name / 512))"
}

# One run of jahrfix on file system $1 with every write and flush logged,
# then each state a power cut can leave replayed onto the copy and looked
# at through a snapshot of it. $2 a label for the report; $3 and $4 where
# the record's entries lie (populate); $5 the user who runs jahrfix, $6
# mount options, $7 the old record's bytes.
crash_on() {
	fs=$1 label=$2 user=${5:-root} opts=${6:-defaults}
	old_record=${7:-$sixteen}
	if ! make_fs "$fs" /dev/vda || ! mount -t "$fs" -o "$opts" /dev/vda /mnt; then
		fail "$label: no file system"
		return
	fi
	populate /mnt/DATA upper "${3:-0}" "${4:-0}"
	umount /mnt
	[ "$plan" != exfat ] || say "$label: $(record_entries)"
	dd if=/dev/vda of=/dev/vdc bs=1M 2>/dev/null
	dd if=/dev/zero of=/dev/vdb bs=4096 count=1 2>/dev/null
	size=$(blockdev --getsz /dev/vda)
	if ! dmsetup create log --table "0 $size log-writes /dev/vda /dev/vdb" ||
		! mount -t "$fs" -o "$opts" /dev/mapper/log /mnt; then
		fail "$label: no logged device"
		return
	fi
	dmsetup message log 0 mark start
	(cd /mnt/DATA && su -s /bin/sh "$user" -c jahrfix </dev/null >/tmp/out 2>&1)
	st=$?
	dmsetup message log 0 mark exit
	[ $st -eq 0 ] || fail "$label: status $st: $(cat /tmp/out)"
	umount /mnt
	dmsetup remove log
	replay states /dev/vdb $each >/tmp/states || {
		fail "$label: the log cannot be read"
		return
	}
	phase=before prev=0 states=0 good=0
	while read -r a b c; do
		case $a in
		mark)
			# The disk as the run leaves it, what had been
			# flushed when it ended, and all that reached the
			# disk once it was unmounted.
			[ "$c" = exit ] && phase=after
			n=$b
			;;
		*) n=$a ;;
		esac
		replay apply /dev/vdb /dev/vdc "$prev" "$n" || {
			fail "$label: entry $n not replayed"
			return
		}
		prev=$n
		dmsetup create snap --table "0 $size snapshot /dev/vdc /dev/vdd N 8" || {
			fail "$label: no snapshot"
			return
		}
		w=$(wrong_in_state /dev/mapper/snap "$fs" $phase)
		dmsetup remove snap
		states=$((states + 1))
		# Notes in brackets, problems without.
		bad=$(echo "$w" | grep -v -e '^$' -e '^(.*)$')
		w=$(echo "$w" | grep . | tr '\n' ' ')
		if [ -n "$bad" ]; then
			say "$label: state after entry $n ($phase exit): $w"
		else
			good=$((good + 1))
			[ -z "$w" ] || say "$label: state after entry $n, good: $w"
		fi
	done </tmp/states
	say "crash $label: $states states, $good good, $((states - good)) bad"
	say "(at $(now) s)"
	[ $good -eq $states ] || fail "$label: $((states - good)) bad states"
}

# How a table's stamp is kept on FAT, as the stick's own entries hold it
# (mtools reads them off the disk) and as the kernel gives it back, with
# the guest's clock in UTC, by default and with time_offset=$1 (minutes).
fat_times() {
	opts=${1:+time_offset=$1}
	if ! make_fs vfat /dev/vda ||
		! mount -t vfat ${opts:+-o "$opts"} /dev/vda /mnt; then
		fail "FAT times: not mounted"
		return
	fi
	populate /mnt/DATA upper
	(cd /mnt/DATA && jahrfix </dev/null >/dev/null 2>&1) ||
		fail "FAT times: status $?"
	t=CLUB.DBF
	kernel_cet=$(stat -c %y "/mnt/DATA/$t" | cut -c1-16)
	kernel_utc=$(TZ=UTC0 stat -c %y "/mnt/DATA/$t" | cut -c1-16)
	umount /mnt
	base=${t%.*}
	entry=$(MTOOLS_SKIP_CHECK=1 LC_ALL=C mtools -c mdir -i /dev/vda ::/DATA |
		grep "^$base ")
	entry=$(echo "$entry" | tr -s ' ' | sed 's/ *$//')
	say "FAT times, ${opts:-default mount}: $t: stat $kernel_cet (TZ=CET), $kernel_utc (UTC); mdir: $entry"
	# On the disk the kernel's offset from UTC: none, or the one given.
	want=17:05
	[ -z "$opts" ] || want=18:05
	if [ "$kernel_cet" != "2024-03-07 18:05" ] || [ "${entry##* }" != $want ]; then
		fail "FAT times: the kernel gives $kernel_cet, the disk ${entry##* } (not $want)"
	fi
}

# The record's entries (numbered from 0 in the folder) within one sector
# or across two (16 to a sector: 3 for each file here, 5 for the new
# record's file, which comes after the 42 there are), renamed over by root
# or written in place by a user who may not replace it, over an old record
# of 16 bytes (only its file entry changes, the one that holds the
# entries' checksum) or of 21 (its length, in the next entry, too).
exfat_ways() {
	e=${each:-flush}
	p="exfat, at each ${e%s}"
	long="$sixteen OLD!"
	crash_on exfat "$p, rename, record at 0, new file at 126 (across)" 0 0
	crash_on exfat "$p, rename, record at 15 (across)" 5 0
	crash_on exfat "$p, rename, new file at 129" 0 1
	crash_on exfat "$p, in place, record at 0" 0 0 logbook umask=0
	crash_on exfat "$p, in place, record at 15 (across)" 5 0 logbook umask=0
	crash_on exfat "$p, in place over 21 bytes, record at 0" 0 0 \
		logbook umask=0 "$long"
	crash_on exfat "$p, in place over 21 bytes, record at 15 (across)" 5 0 \
		logbook umask=0 "$long"
}

case $plan in
suite)
	for o in shortname=mixed shortname=lower shortname=win95 shortname=winnt; do
		cases_on vfat $o
	done
	cases_on exfat defaults
	cases_on ntfs3 defaults
	cases_on ext4 defaults
	for fs in vfat exfat ntfs3 ext4; do
		crash_on $fs $fs
	done
	fat_times
	fat_times 60
	;;
writes)
	each=writes
	for fs in vfat exfat ntfs3 ext4; do
		crash_on $fs "$fs, every write"
	done
	;;
exfat)
	for each in "" writes; do
		exfat_ways
	done
	;;
esac
finish
