#!/bin/sh
# A folder on a file system that keeps names only as DOS does, cut to 8.3
# (names83, as the kernel's msdos driver cuts them): every name that a
# run makes for its new record is the record's own, so no new file can be
# made under any of them. The run writes the record in place instead: for
# an old record of 5, 16 and 21 bytes, under either spelling, it ends with
# status 0, says nothing, every table has the date and the folder holds
# the new record and nothing beside it, as read from the folder behind
# the file system once it is unmounted. The Windows program, under wine
# where it is given, does the same. Needs root and /dev/fuse; without them
# it is skipped (77), with the reason.
#
# usage: names83_test.sh path/to/jahrfix path/to/sample path/to/names83
#                        [path/to/jahrfix.exe path/to/wine64 wineprefix]
set -eu
jahrfix=$1
sample=$2
names83=$3
exe=${4:-}
wine=${5:-}
prefix=${6:-}

skip() {
	echo "SKIP: $*"
	exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root, to mount a file system"
[ -c /dev/fuse ] || skip "no /dev/fuse here"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jahrfix-names83.XXXXXX")
mnt=$scratch/mnt
behind=$scratch/behind
daemon=
cleanup() {
	umount "$mnt" 2>/dev/null || true
	[ -z "$daemon" ] || wait "$daemon" 2>/dev/null || true
	if [ -n "$exe" ]; then
		WINEPREFIX="$prefix" "$(dirname "$wine")/wineserver" -k \
			2>/dev/null || true
	fi
	rm -rf "$scratch"
}
trap cleanup EXIT
# Ended from outside (a CTest limit, ^C): unmounted and removed all the same.
trap 'exit 130' INT TERM HUP
mkdir "$mnt" "$behind"
failed=
fail() {
	printf 'FAIL: %s\n' "$*" >&2
	failed=yes
}

export TZ="CET-1CEST,M3.5.0,M10.5.0/3"
new_stamp=$(date -d '2024-03-07 18:05:00' +%s)
printf '07.03.2024 18:05' >"$scratch/want"

mount_names83() {
	"$names83" "$behind" "$mnt" -f >/dev/null 2>&1 &
	daemon=$!
	tries=0
	until mountpoint -q "$mnt"; do
		tries=$((tries + 1))
		if [ $tries -gt 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
			skip "names83 cannot be mounted here"
		fi
		sleep 0.05
	done
}
unmount() {
	umount "$mnt"
	wait "$daemon" || true
	daemon=
}

# The run of $prog in a new folder with an old record named $1 of $2
# bytes; then what the folder behind the file system holds.
check() {
	what="$prog, old record $1 of $2 bytes"
	rm -rf "${behind:?}"/*
	mount_names83
	d=$mnt/data
	mkdir "$d"
	cp "$sample"/* "$d"
	touch -d '2024-03-15 18:05:32' "$d/Q84.MEM"
	touch -d '2001-02-03 04:05:06' "$d"/*.DBF
	printf '01.01.1990 00:00LDOLD' | head -c "$2" >"$d/$1"
	# The file system of this case: a new name for the record's new
	# file is the record's own, and taken.
	if (set -C && : >"$d/$1.jahrfix-0123456789abcdef.tmp") 2>/dev/null; then
		echo "FAIL: names83 made a new file under a long name" >&2
		exit 1
	fi
	status=0
	if [ "$prog" = native ]; then
		out=$(cd "$d" && "$jahrfix" </dev/null 2>&1) || status=$?
	else
		out=$(cd "$d" && "$wine" "$exe" </dev/null 2>&1) || status=$?
	fi
	unmount
	d=$behind/DATA
	unstamped=0
	for t in "$d"/*.DBF; do
		[ "$(stat -c %Y "$t")" -eq "$new_stamp" ] ||
			unstamped=$((unstamped + 1))
	done
	files=$(cd "$d" && echo *)
	said=$(printf %s "$out" | tr -s '\n\t\r' '   ')
	summary="status $status, $unstamped tables without the date, record"
	summary="$summary '$(cat "$d/Q84OS2.DAT")', files $files, said '$said'"
	if [ "$files" != "CLUB.DBF DXCC.DBF LOGBUCH.DBF Q84.MEM Q84OS2.DAT" ] ||
		[ "$unstamped" -ne 0 ]; then
		fail "$what: $summary"
	elif [ "$status" -eq 0 ] && [ -z "$out" ] &&
		cmp -s "$d/Q84OS2.DAT" "$scratch/want"; then
		echo "ok: $what: written in place"
	else
		fail "$what: $summary"
	fi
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
for prog in $progs; do
	for c in "Q84OS2.DAT 5" "Q84OS2.DAT 16" "q84os2.dat 21"; do
		# shellcheck disable=SC2086 # the name and the length
		check $c
	done
done
[ -z "$failed" ] || exit 1
echo "every new name taken, the record written in place, for: $progs"
