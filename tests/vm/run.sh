#!/bin/sh
# jahrfix under the kernel's own drivers of vfat, exfat, ntfs3 and ext4,
# in a virtual machine: Debian's 6.12 kernel (fetched with apt-get download
# and unpacked into CACHE, never installed here), a busybox initramfs made
# here with the static jahrfix, the replay tool and the file systems'
# tools, and qemu with KVM where it works, software emulation elsewhere.
# The guest (guest.sh) runs the cases and the crash replay and says what it
# found; this script boots it, prints its report and ends with its status.
# Skipped (77), with the reason, where qemu, busybox or the kernel cannot
# be had.
#
# usage: run.sh JAHRFIX REPLAY SAMPLE CACHE [PLAN]
#   JAHRFIX, REPLAY  static programs for the guest; SAMPLE the sample
#   folder (tools/make-sample); CACHE a folder for the kernel; PLAN "suite"
#   (the default: the cases and the crash replay on each file system, and
#   the FAT times), "writes" (the crash replay with a state after every
#   write) or "exfat" (the crash replay of the record's ways of being
#   written on exFAT)
set -eu
jahrfix=$1
replay=$2
sample=$3
cache=$4
plan=${5:-suite}
here=$(cd "$(dirname "$0")" && pwd)

skip() {
	echo "SKIP: $*"
	exit 77
}
for tool in qemu-system-x86_64 dmsetup mkfs.fat mkfs.exfat mkntfs \
	mkfs.ext4 fsck.fat fsck.exfat e2fsck ntfsfix mtools xz; do
	command -v $tool >/dev/null ||
		skip "$tool is not installed (tools/need vm installs it)"
done
busybox=/bin/busybox
if [ ! -x "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
	skip "no static busybox (tools/need vm installs busybox-static)"
fi

# The newest 6.12 kernel of the apt sources, once: the suite's own copy.
fetch_kernel() {
	[ -f "$cache/vmlinuz" ] && return 0
	meta=linux-image-6.12-amd64
	pkg=$(apt-cache depends "$meta" 2>/dev/null |
		awk '$1 == "Depends:" && $2 ~ /^linux-image-6\.12/ { print $2; exit }')
	[ -n "$pkg" ] ||
		skip "the apt sources offer no $meta (apt-get update first?)"
	rm -rf "$cache" && mkdir -p "$cache/deb"
	(cd "$cache/deb" && apt-get download "$pkg" >/dev/null 2>&1) ||
		skip "apt-get download $pkg failed"
	dpkg -x "$cache"/deb/*.deb "$cache/root"
	rm -rf "$cache/deb"
	cp "$cache"/root/boot/vmlinuz-* "$cache/vmlinuz"
}
fetch_kernel
modules=$(echo "$cache"/root/lib/modules/*/kernel)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/jahrfix-vm.XXXXXX")
trap '[ -n "${VM_KEEP:-}" ] || rm -rf "$scratch"' EXIT
root=$scratch/root
for d in bin usr/local/bin etc modules sample proc sys dev mnt tmp; do
	mkdir -p "$root/$d"
done

# The module file of a name as modules name each other (- and _ alike).
module_file() {
	alt=$(echo "$1" | tr '_-' '-_')
	find "$modules" \( -name "$1.ko.xz" -o -name "$alt.ko.xz" \) | head -n 1
}
# Adds a module and, before it, those it depends on, to the load order.
add_module() {
	grep -qx "$1" "$root/modules/order" 2>/dev/null && return 0
	f=$(module_file "$1")
	[ -n "$f" ] || skip "the kernel package has no module $1"
	deps=$(xz -dc "$f" | tr '\0' '\n' | sed -n 's/^depends=//p' | tr ',' ' ')
	for d in $deps; do
		add_module "$d"
	done
	# Found anew: the calls above have their own.
	xz -dc "$(module_file "$1")" >"$root/modules/$1.ko"
	echo "$1" >>"$root/modules/order"
}
for m in virtio_blk dm-mod dm-log-writes dm-snapshot crc32c_generic \
	nls_cp437 nls_ascii nls_iso8859-1 nls_utf8 vfat exfat ntfs3 ext4; do
	add_module $m
done

# A dynamically linked tool of this machine, with its libraries.
add_tool() {
	p=$(command -v "$1")
	cp "$p" "$root/usr/local/bin/"
	for lib in $(ldd "$p" | awk '/=> \// { print $3 } /^\t\// { print $1 }'); do
		mkdir -p "$root$(dirname "$lib")"
		cp -L "$lib" "$root$lib"
	done
}
for tool in dmsetup mkfs.fat mkfs.exfat mkntfs mke2fs fsck.fat fsck.exfat \
	e2fsck ntfsfix mtools; do
	add_tool $tool
done
# The DOS code pages that mtools and fsck.fat convert names with.
gconv=/usr/lib/x86_64-linux-gnu/gconv
mkdir -p "$root$gconv"
cp -r "$gconv/gconv-modules" "$gconv/gconv-modules.d" "$gconv/IBM437.so" \
	"$gconv/IBM850.so" "$root$gconv/"
cp /etc/mke2fs.conf "$root/etc/"
cp "$busybox" "$root/bin/busybox"
cp "$jahrfix" "$root/bin/jahrfix"
cp "$replay" "$root/bin/replay"
cp "$sample"/* "$root/sample/"
cp "$here/guest.sh" "$root/init"
chmod 755 "$root/init"
# A user, for the record that only its owner may replace.
echo 'root:x:0:0::/:/bin/sh' >"$root/etc/passwd"
echo 'logbook:x:1000:1000::/tmp:/bin/sh' >>"$root/etc/passwd"
printf 'root:x:0:\nlogbook:x:1000:\n' >"$root/etc/group"
echo "plan=$plan" >"$root/etc/vm.conf"
(cd "$root" && find . | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) |
	gzip -1 >"$scratch/initrd"

# The data disk, the log of its writes, the copy the log is replayed onto
# and the store of the copy's snapshots.
for disk in data log copy cow; do
	truncate -s 64M "$scratch/$disk"
done
truncate -s 512M "$scratch/log"
drives=
for disk in data log copy cow; do
	drives="$drives -drive file=$scratch/$disk,if=virtio,format=raw,cache=unsafe"
done

# Boots the guest with accelerator $1 and waits for it to end, for 500 s
# at most; status 3 where KVM is there but cannot run it (as where a
# machine passes /dev/kvm on without the processor's features), which
# shows early in the boot. qemu is waited for until it has let go of the
# disks, which it locks.
boot() {
	rm -f "$scratch/console"
	: >"$scratch/qemu.log"
	# shellcheck disable=SC2086 # the drives are words
	qemu-system-x86_64 -accel "$1" -m 1024 -smp 2 \
		-kernel "$cache/vmlinuz" -initrd "$scratch/initrd" \
		-append "console=ttyS0 quiet loglevel=3 panic=-1" \
		-display none -monitor none -serial "file:$scratch/console" \
		-no-reboot $drives >"$scratch/qemu.log" 2>&1 &
	pid=$!
	ticks=0
	while kill -0 $pid 2>/dev/null; do
		if grep -q 'KVM internal error' "$scratch/qemu.log" ||
			[ $ticks -ge 2500 ]; then
			kill $pid
			wait $pid || true
			[ $ticks -ge 2500 ] && return 4
			return 3
		fi
		sleep 0.2
		ticks=$((ticks + 1))
	done
	wait $pid
}
start=$(date +%s)
accel=none
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
	accel=kvm
	boot kvm || rc=$?
fi
if [ $accel = none ] || [ "${rc:-0}" -eq 3 ]; then
	echo "KVM cannot be had here${rc:+ (it cannot run the guest)}: software emulation"
	accel=tcg
	rc=0
	boot tcg,thread=multi || rc=$?
fi
if [ "${rc:-0}" -ne 0 ]; then
	cat "$scratch/qemu.log" "$scratch/console" 2>/dev/null || true
	echo "FAIL: qemu ($accel) ended with status $rc (4: ran out of time)" >&2
	exit 1
fi
end=$(date +%s)
tr -d '\r' <"$scratch/console" | sed -n 's/^vm: //p'
echo "the guest took $((end - start)) s ($accel)"
echo "| file system | states | good | bad |"
echo "|---|---|---|---|"
tr -d '\r' <"$scratch/console" |
	sed -n 's/^vm: crash \(.*\): \([0-9]*\) states, \([0-9]*\) good, \([0-9]*\) bad$/| \1 | \2 | \3 | \4 |/p'
status=$(tr -d '\r' <"$scratch/console" | sed -n 's/^vm-status: //p')
case $status in
0) exit 0 ;;
"")
	tr -d '\r' <"$scratch/console" | tail -n 40
	echo "FAIL: the guest ended without a status" >&2
	exit 1
	;;
*) exit 1 ;;
esac
