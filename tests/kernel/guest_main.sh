#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The kernel stage's guest script (tools/kernel/guest runs it as /guest/main, tools/kernel/enforcing
# builds the guest): the system and data image on /dev/vda becomes a device's root, with /proc,
# /sys, selinuxfs, /dev and the property files' tmpfs in it; the policy is loaded, the root
# labelled and each road's store planted (tests/kernel/init.cpp's prepare) while it is still
# permissive; then it is enforced, and the init stand-in runs the roads from the kernel's domain,
# which it leaves for init's by the policy's own transition. After the switch only the shell's
# built-in commands can run here: no program of the initramfs is a file the kernel's domain may
# execute.
set -eu
root=/mnt
mount -t ext4 /dev/vda "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount -t selinuxfs selinuxfs /sys/fs/selinux
mount -t selinuxfs selinuxfs "$root/sys/fs/selinux"
# A device's /dev is a tmpfs (init's first stage mounts it; ueventd makes the nodes): the policy
# lets device types live on tmpfs, not on devtmpfs.
mount -t tmpfs -o mode=0755 tmpfs "$root/dev"
mknod -m 0666 "$root/dev/null" c 1 3
mknod -m 0600 "$root/dev/kmsg" c 1 11
mknod -m 0600 "$root/dev/console" c 5 1
mkdir -p "$root/dev/socket" "$root/dev/__properties__"
mount -t tmpfs -o mode=0755 tmpfs "$root/dev/__properties__"

# Every line of the kernel log reaches the console, and none is dropped: no rate limit on the
# kernel's own messages (the audit records of denials among them) nor on lines written to
# /dev/kmsg.
echo 8 > /proc/sys/kernel/printk
echo 0 > /proc/sys/kernel/printk_ratelimit
echo on > /proc/sys/kernel/printk_devkmsg

# selinuxfs takes the policy in one write.
dd if="$root/system/etc/selinux/policy" of=/sys/fs/selinux/load bs=16M 2> /dev/null
echo "sku-kernel: policy loaded, enforcing $(cat /sys/fs/selinux/enforce)"
"$root/system/bin/init" prepare "$root"
echo 1 > /sys/fs/selinux/enforce
"$root/system/bin/init" run "$root"
