#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The guest's side of tools/kernel/crash-states (run with dash by tools/kernel/guest's init).
# For each road on one file system: records every block write of the command's run with
# dm-log-writes, then rebuilds each crash state from the log on a throw-away snapshot, mounts it
# (so that the journal, or f2fs's roll-forward, recovers it as a boot would), reads the store,
# and checks the file system after unmounting. One line per state, one per road; the exit
# status is non-zero on any unsound state, dirty check or failed step, and on a control road
# that no state catches.
#
# Kernel command line: crash.fs=f2fs|ext4 crash.roads=ROAD,ROAD,...
# Roads: first (a first store over the folder init has just made, not synced), forced (a forced
# store over an old identifier), removal (option 2), leftover (a forced store beside the
# temporary a crashed store left), control (the forced store with fsync, fdatasync and syncfs
# made no-ops: some state after its report must hold the old identifier, or the method is
# blind).
# Disks: /dev/vda the data device, /dev/vdb the log, /dev/vdc where the log is replayed,
# /dev/vdd the snapshots' copy-on-write store.
set -eu
# No udev in the guest: dmsetup makes the /dev/mapper nodes itself.
export DM_DISABLE_UDEV=1

DATA=/dev/vda
LOG=/dev/vdb
REPLAY=/dev/vdc
COW=/dev/vdd
COMMAND=/system_ext/bin/zel_init_sku
OLD=OLD111
NEW=NEW222

read -r cmdline < /proc/cmdline
for word in $cmdline; do
    case "$word" in
        crash.fs=*) FS="${word#crash.fs=}" ;;
        crash.roads=*) ROADS=$(echo "${word#crash.roads=}" | tr , ' ') ;;
    esac
done

# The file systems as an Android /data has them, as far as Debian's f2fs-tools 1.15 and the 6.1
# kernel allow. Android formats f2fs with make_f2fs -g android and the features its fstab asks
# for (quota among them), and mounts it noatime,nosuid,nodev,discard,reserve_root=32768,
# resgid=1065,fsync_mode=nobarrier,inlinecrypt; on this 64 MiB disk the kernel lowers
# reserve_root to 512 blocks, its limit of an eighth of the user blocks. ext4 gets quota too,
# and is mounted noatime,nosuid,nodev,noauto_da_alloc,discard. Left out:
# - inlinecrypt: Debian's kernel has no inline encryption (CONFIG_BLK_INLINE_ENCRYPTION unset),
#   so f2fs takes the option and ignores it;
# - file encryption: its keys come from vold, so the encrypt feature is formatted in but no
#   folder is encrypted; encryption changes what the blocks hold, not which are written when;
# - ext4's errors=panic: a file system error must fail this check with its message, not end
#   the guest;
# - fs_mgr's checkpoint=fs, whose checkpoint=disable during an update rolls all of /data back
#   on purpose.
case "$FS" in
    f2fs)
        MKFS="mkfs.f2fs -q -f -g android -O extra_attr,inode_checksum,sb_checksum,project_quota"
        MKFS="$MKFS,quota,encrypt,verity,casefold,compression,inode_crtime -C utf8"
        OPTIONS=noatime,nosuid,nodev,discard,reserve_root=32768,resgid=1065,fsync_mode=nobarrier
        ;;
    ext4)
        MKFS="mke2fs -q -F -t ext4 -b 4096 -O quota,project"
        MKFS="$MKFS -E quotatype=usrquota:grpquota:prjquota"
        OPTIONS=noatime,nosuid,nodev,noauto_da_alloc,discard
        ;;
    *)
        echo "crash: no file system named (crash.fs=f2fs or crash.fs=ext4)"
        exit 2
        ;;
esac
SECTORS=$(blockdev --getsz "$DATA")

# Whether the unmounted file system on DEVICE is whole, by its own checker (which must not
# touch it). fsck.f2fs exits 0 on some damage it would fix, so its report is read too.
fsck_clean() {
    case "$FS" in
        ext4) e2fsck -fn "$1" > /tmp/fsck.out 2>&1 < /dev/null ;;
        f2fs)
            fsck.f2fs -f --dry-run "$1" > /tmp/fsck.out 2>&1 < /dev/null &&
                ! grep -qE '\[(Fail|FAIL|ASSERT|ERROR)\]' /tmp/fsck.out
            ;;
    esac
}

# The command as init runs it: user and group system, no capabilities, no other groups. (By its
# path: busybox runs its own applet for a bare name.)
run_command() {
    env -i PATH=/usr/bin:/bin ${PRELOAD:+LD_PRELOAD=$PRELOAD} /usr/bin/setpriv --reuid 1000 \
        --regid 1000 --clear-groups --inh-caps=-all --bounding-set=-all "$COMMAND" "$@"
}

# A fresh property store with the command enabled and its reports on, plus NAME=VALUE pairs.
properties() {
    rm -rf /dev/__properties__
    mkdir -p /dev/__properties__
    printf yes > /dev/__properties__/ro.vendor.sku.enable
    printf yes > /dev/__properties__/sys.vendor.sku.debug
    for pair in "$@"; do
        printf %s "${pair#*=}" > "/dev/__properties__/${pair%%=*}"
    done
    # The property service, not a file's owner, decides who sets what on a device.
    chown -R 1000:1000 /dev/__properties__
}

# A fresh /data as init leaves it before the command's first run: /data system:system 0771,
# /data/misc system:misc 01771. The data device is written directly: none of this is logged.
fresh_data() {
    $MKFS "$DATA" > /tmp/mkfs.log 2>&1 || { cat /tmp/mkfs.log; return 1; }
    mount -t "$FS" -o "$OPTIONS" "$DATA" /data
    chown 1000:1000 /data
    chmod 0771 /data
    mkdir /data/misc
    chown 1000:9998 /data/misc
    chmod 01771 /data/misc
}

# init's `mkdir /data/misc/sku 0755 system system`.
init_store_root() {
    mkdir /data/misc/sku
    chown 1000:1000 /data/misc/sku
    chmod 0755 /data/misc/sku
}

# What stands on the data device before the road's run starts, all of it synced.
prepare() {
    road=$1
    fresh_data
    case "$road" in
        first) ;;
        *)
            init_store_root
            properties
            run_command 1 "$OLD" > /tmp/setup.out 2>&1
            grep -q "write skuid: 1." /tmp/setup.out || { cat /tmp/setup.out; return 1; }
            ;;
    esac
    if [ "$road" = leftover ]; then
        # A store that died after writing part of its identifier to the temporary.
        printf %s "${NEW%???}" > /data/misc/sku/skuid/skuid.prop.tmp
        chown 1000:1000 /data/misc/sku/skuid/skuid.prop.tmp
        chmod 0600 /data/misc/sku/skuid/skuid.prop.tmp
    fi
    umount /data
    # The log starts from this: the states are rebuilt on a copy of it.
    dd if="$DATA" of="$REPLAY" bs=1M 2> /dev/null
}

# The road's run on the data device through dm-log-writes, between the marks `start` and
# `reported`; the writes still unflushed at the report are logged by the unmount's flush.
record() {
    road=$1
    dmsetup create logged --table "0 $SECTORS log-writes $DATA $LOG"
    mount -t "$FS" -o "$OPTIONS" /dev/mapper/logged /data
    # The mount's own writes made durable, so the log's start holds nothing of the setup.
    sync
    PRELOAD=""
    case "$road" in
        first)
            init_store_root
            properties
            set -- 1 "$NEW"
            ;;
        forced | leftover)
            properties sys.vendor.sku.force.reset=yes
            set -- 1 "$NEW"
            ;;
        control)
            properties sys.vendor.sku.force.reset=yes
            PRELOAD=/system_ext/lib64/libno_sync.so
            set -- 1 "$NEW"
            ;;
        removal)
            properties ro.vendor.sku.skuid.reset.enable=yes
            set -- 2
            ;;
    esac
    dmsetup message logged 0 mark start
    status=0
    run_command "$@" > /tmp/run.out 2>&1 || status=$?
    dmsetup message logged 0 mark reported
    # The run must have done what the road is about: a store reports success and leaves the new
    # identifier; a removal leaves none.
    held=$(cat /data/misc/sku/skuid/skuid.prop 2> /dev/null || echo "(none)")
    umount /data
    dmsetup remove logged
    if [ "$road" = removal ]; then
        expected="(none)"
    else
        grep -q "write skuid: 1." /tmp/run.out || status=1
        expected=$NEW
    fi
    if [ "$status" -ne 0 ] || [ "$held" != "$expected" ]; then
        echo "crash: $FS $road: the run itself failed (status $status, holds $held):"
        cat /tmp/run.out
        return 1
    fi
}

# What a state's store holds: none, old, new or torn, and the file's mode.
read_store() {
    file=/mnt/misc/sku/skuid/skuid.prop
    if [ ! -e "$file" ] && [ ! -L "$file" ]; then
        holds=none
        mode=-
        return
    fi
    mode=$(stat -c %a "$file")
    case "$(cat "$file")" in
        "$OLD") holds=old ;;
        "$NEW") holds=new ;;
        *) holds="torn($(od -An -tx1 "$file" | tr -d ' \n' | cut -c 1-64))" ;;
    esac
}

# Whether a state is sound: before the report, the old identifier (none for a first store) or
# the new one, whole; after it, the new one of mode 0755 (for a removal: none, before the
# report: the old one or none).
judge() {
    road=$1 when=$2
    case "$road:$when" in
        first:before) [ "$holds" = none ] || [ "$holds" = new ] ;;
        removal:before) [ "$holds" = old ] || [ "$holds" = none ] ;;
        removal:after) [ "$holds" = none ] ;;
        *:before) [ "$holds" = old ] || [ "$holds" = new ] ;;
        *:after) [ "$holds" = new ] && [ "$mode" = 755 ] ;;
    esac
}

# Every crash state of the road's log, each rebuilt, recovered, read and checked.
replay() {
    road=$1
    replay-log states "$LOG" start reported > /tmp/states
    # REPLAY holds the data device as it stood when the log started; each state's prefix is
    # replayed onto it in turn, and the rest of a state on a snapshot that is then thrown away.
    replayed=0 count=0 unsound=0 broken=0 after=0 after_old=0
    # The list comes in on descriptor 3, so that nothing in the loop can read it away.
    while read -r name prefix when extra <&3; do
        replay-log apply "$LOG" "$REPLAY" "$replayed" "$prefix"
        replayed=$prefix
        dmsetup create state --table "0 $SECTORS snapshot $REPLAY $COW N 8"
        [ "$extra" = - ] || replay-log apply "$LOG" /dev/mapper/state --only "$extra"
        verdict=sound
        dmesg -c > /dev/null
        if mount -t "$FS" -o "$OPTIONS" /dev/mapper/state /mnt 2> /tmp/mount.err; then
            read_store
            umount /mnt
            # A recovery that mounts but finds damage says so in the kernel's log.
            if dmesg -c | grep -iE 'error|corrupt|inconsistent|fsck' > /tmp/kernel.err; then
                verdict="BROKEN (kernel: $(head -n 3 /tmp/kernel.err | tr '\n' ' '))"
            fi
            if [ "$verdict" = sound ] && ! fsck_clean /dev/mapper/state; then
                verdict="BROKEN (fsck: $(grep -E 'Fail|FAIL|ASSERT|ERROR|^Pass|^Fix|^[^ ].*\?' \
                    /tmp/fsck.out | head -n 5 | tr '\n' ' '))"
            fi
        else
            holds=- mode=-
            verdict="BROKEN (no mount: $(cat /tmp/mount.err))"
        fi
        dmsetup remove state
        if [ "$verdict" = sound ] && ! judge "$road" "$when"; then
            verdict=UNSOUND
        fi
        count=$((count + 1))
        case "$verdict" in
            BROKEN*) broken=$((broken + 1)) ;;
            UNSOUND) unsound=$((unsound + 1)) ;;
        esac
        if [ "$when" = after ]; then
            after=$((after + 1))
            [ "$holds" = old ] && after_old=$((after_old + 1))
        fi
        echo "state $FS $road $name $when holds=$holds mode=$mode $verdict"
    done 3< /tmp/states
    # The whole log rebuilds the data device as the run left it, byte for byte, or the replay
    # (and every state above) is wrong.
    replay-log apply "$LOG" "$REPLAY" "$replayed" "$(replay-log list "$LOG" | wc -l)"
    if ! cmp -s "$DATA" "$REPLAY"; then
        echo "crash: $FS $road: the whole log does not rebuild the data device"
        return 1
    fi
    echo "road $FS $road states=$count unsound=$unsound broken=$broken after=$after" \
        "after_old=$after_old"
    # The log, for whoever looks into a failure.
    if [ "$broken" -gt 0 ] || { [ "$unsound" -gt 0 ] && [ "$road" != control ]; }; then
        replay-log list "$LOG" | sed "s/^/log $FS $road /"
    fi
    # The file system must recover every state, whatever the command did. The control's states
    # are unsound by design: it fails when none is caught.
    [ "$broken" -eq 0 ] || return 1
    if [ "$road" = control ]; then
        [ "$after_old" -gt 0 ]
    else
        [ "$unsound" -eq 0 ]
    fi
}

mkdir -p /data
failed=0
for road in $ROADS; do
    started=$(date +%s)
    # Each road in a subshell of its own, so that it stops at its first failing step (errexit
    # does not reach into a command whose status is tested) and the next road still runs.
    set +e
    (
        set -e
        prepare "$road"
        record "$road"
        replay "$road"
    )
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        echo "crash: $FS $road FAILED"
        failed=1
        # What a failed step may have left behind.
        umount /mnt 2> /dev/null || true
        umount /data 2> /dev/null || true
        dmsetup remove state 2> /dev/null || true
        dmsetup remove logged 2> /dev/null || true
    fi
    echo "time $FS $road $(($(date +%s) - started)) s"
done
exit "$failed"
