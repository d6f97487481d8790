#!/bin/sh
# A real DOS reads back the stamps that jahrfix sets: jahrfix stamps a
# scratch copy of the sample data directory, DOSBox mounts it as C: and
# writes DOS's own DIR *.DBF listing to a file on D:. Every table must show
# the found date at the settings file's hour and minute, in a zone with
# daylight saving, for a summer date and a winter date.
#
# usage: dosbox_test.sh path/to/jahrfix path/to/sample
set -eu
jahrfix=$1
sample=$2

fail() {
	echo "FAIL: $*" >&2
	exit 1
}
dosbox=$(command -v dosbox) ||
	fail "DOSBox is not installed (Debian: apt-get install dosbox)"

export TZ="CET-1CEST,M3.5.0,M10.5.0/3"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/jahrfix-dosbox.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# settings file stamp, date DOS must show (DIR: DD-MM-YYYY, hour %2d)
check() {
	name=$1 settings_stamp=$2 want=$3
	rm -rf "$scratch/data" "$scratch/out"
	mkdir -p "$scratch/data" "$scratch/out" "$scratch/home"
	cp "$sample"/* "$scratch/data"
	touch -m -d "$settings_stamp" "$scratch/data/Q84.MEM"
	touch -m -d '2000-01-01 00:00:00' "$scratch/data"/*.DBF
	(cd "$scratch/data" && "$jahrfix" </dev/null) ||
		fail "$name: jahrfix ended with status $?"

	# Nothing that waits for a person: no window, no sound, a private
	# configuration and home, and a hard time limit.
	cat >"$scratch/dosbox.conf" <<-CONF
		[sdl]
		fullscreen=false
		output=surface
		[mixer]
		nosound=true
		[speaker]
		pcspeaker=false
		tandy=off
		[midi]
		mpu401=none
		mididevice=none
		[dos]
		keyboardlayout=none
		[autoexec]
		mount c "$scratch/data"
		mount d "$scratch/out"
		c:
		dir *.dbf > d:\\dir.txt
		exit
	CONF
	status=0
	HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
		timeout 60 "$dosbox" -conf "$scratch/dosbox.conf" -noconsole \
		</dev/null >"$scratch/dosbox.log" 2>&1 || status=$?
	listing=$(ls "$scratch/out"/* 2>/dev/null | head -n 1)
	if [ "$status" -ne 0 ] || [ -z "$listing" ]; then
		cat "$scratch/dosbox.log" >&2
		fail "$name: DOSBox did not start or wrote no listing (status $status)"
	fi
	tr -d '\r' <"$listing" >"$scratch/dir.txt"
	for t in CLUB DXCC LOGBUCH; do
		line=$(grep "^$t  *DBF " "$scratch/dir.txt") ||
			fail "$name: DOS does not list $t.DBF: $(cat "$scratch/dir.txt")"
		case $line in
		*" $want") ;;
		*) fail "$name: DOS shows '$line', want '$want'" ;;
		esac
	done
	echo "ok: $name: DOS shows every table as $want"
}

# The sample settings file holds, among others, 15.06.1996 and, as the
# last date of 2024, 07.03.2024.
check "summer date from a winter settings file" '1996-01-10 07:05:40' \
	'15-06-1996  7:05'
check "winter date from a summer settings file" '2024-07-15 18:05:33' \
	'07-03-2024 18:05'
