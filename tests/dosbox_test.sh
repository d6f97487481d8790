#!/bin/sh
# A real DOS reads back the stamps that jahrfix sets: jahrfix stamps a
# scratch copy of the sample data directory, DOSBox mounts it as C: and
# writes DOS's own DIR *.DBF listing to a file on D:. Every table must show
# the found date at the settings file's hour and minute, in a zone with
# daylight saving, for a summer date and a winter date. Last, a DOS
# program's own request to set a stamp must change nothing.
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

# Runs DOSBox with C: on $scratch/data and D: on $scratch/out, and the
# DOS commands given (one a line) after changing to C:. Nothing that waits
# for a person: no window, no sound, a private configuration and home, and
# a hard time limit.
dosbox_run() {
	name=$1 commands=$2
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
		$commands
		exit
	CONF
	status=0
	HOME="$scratch/home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
		timeout 60 "$dosbox" -conf "$scratch/dosbox.conf" -noconsole \
		</dev/null >"$scratch/dosbox.log" 2>&1 || status=$?
	if [ "$status" -ne 0 ] || [ -z "$(ls "$scratch/out")" ]; then
		cat "$scratch/dosbox.log" >&2
		fail "$name: DOSBox did not start or wrote nothing (status $status)"
	fi
}

# What DOS writes to D:, without CR, whatever case DOSBox gives the name.
dos_file() {
	f=$(ls "$scratch/out" | grep -i "^$1\$") || fail "DOS wrote no $1"
	tr -d '\r' <"$scratch/out/$f"
}

# A fresh copy of the sample, stamped by jahrfix for the settings file
# stamp given.
stamped_sample() {
	name=$1 settings_stamp=$2
	rm -rf "$scratch/data" "$scratch/out"
	mkdir -p "$scratch/data" "$scratch/out" "$scratch/home"
	cp "$sample"/* "$scratch/data"
	touch -m -d "$settings_stamp" "$scratch/data/Q84.MEM"
	touch -m -d '2000-01-01 00:00:00' "$scratch/data"/*.DBF
	(cd "$scratch/data" && "$jahrfix" </dev/null) ||
		fail "$name: jahrfix ended with status $?"
}

# settings file stamp, date DOS must show (DIR: DD-MM-YYYY, hour %2d)
check() {
	name=$1 settings_stamp=$2 want=$3
	stamped_sample "$name" "$settings_stamp"
	dosbox_run "$name" 'dir *.dbf > d:\dir.txt'
	dos_file dir.txt >"$scratch/dir.txt"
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

# Why jahrfix runs on the host: a DOS program inside DOSBox asks to set a
# table's date and time (interrupt 21h, function 5701h, to 01.01.2000
# 00:00) through its handle. DOSBox reports success and changes nothing,
# neither on the host nor in its own DIR.
name="a DOS program's own stamp request"
stamped_sample "$name" '2024-07-15 18:05:33'
before=$(stat -c %Y "$scratch/data/LOGBUCH.DBF")
cat >"$scratch/stamp.s" <<'ASM'
	.code16
	.globl _start
_start:
	mov $0x3d02, %ax	# open LOGBUCH.DBF for reading and writing
	mov $name, %dx
	int $0x21
	jc fail
	mov %ax, %bx
	mov $0x5701, %ax	# set its date and time
	xor %cx, %cx		# 00:00:00
	mov $0x2821, %dx	# 01.01.2000: 20 << 9 | 1 << 5 | 1
	int $0x21
	jc fail
	mov $0x3e, %ah		# close
	int $0x21
	mov $0x4c00, %ax
	int $0x21
fail:
	mov $0x4c01, %ax
	int $0x21
name:
	.asciz "LOGBUCH.DBF"
ASM
as --32 -o "$scratch/stamp.o" "$scratch/stamp.s" &&
	ld -m elf_i386 --oformat binary -Ttext 0x100 -e _start \
		-o "$scratch/out/STAMP.COM" "$scratch/stamp.o" ||
	fail "$name: cannot assemble the DOS program (binutils)"
dosbox_run "$name" 'd:\stamp.com
if errorlevel 1 echo refused> d:\rc.txt
if not errorlevel 1 echo done> d:\rc.txt
dir logbuch.dbf > d:\dir.txt'
[ "$(dos_file rc.txt)" = done ] ||
	fail "$name: DOS refused the request: $(dos_file rc.txt)"
after=$(stat -c %Y "$scratch/data/LOGBUCH.DBF")
[ "$after" = "$before" ] ||
	fail "$name: DOSBox changed the host's stamp; the README says it does not"
dos_file dir.txt | grep -q '^LOGBUCH  *DBF .* 07-03-2024 18:05$' ||
	fail "$name: DOS shows $(dos_file dir.txt | grep LOGBUCH)"
echo "ok: $name: reported done, and LOGBUCH.DBF keeps the stamp jahrfix set"
