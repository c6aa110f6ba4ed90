#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Puts the sandboxed device in the state a road starts from, before each of its runs (the
# benchmark's hyperfine --prepare, and before each counted run).
#
#   prepare.sh STATE
#
#   stored          the device at boot with an identifier stored: the feature enabled, the
#                   identifier not yet published (a boot starts with no properties set), the
#                   debug switch off
#   debug-on        the same, with the debug switch on
#   gate-closed     the same, with the feature not enabled
#   nothing-stored  the same, with no identifier file
set -e
properties=/dev/__properties__
folder=/data/misc/sku/skuid

mkdir -p "$folder"
printf 12345 > "$folder/skuid.prop"
chmod 0755 "$folder/skuid.prop"
printf yes > "$properties/ro.vendor.sku.enable"
rm -f "$properties/ro.vendor.sku.skuid" "$properties/sys.vendor.sku.debug" \
    "$properties/sys.vendor.sku.step"
case "$1" in
    stored) ;;
    debug-on) printf yes > "$properties/sys.vendor.sku.debug" ;;
    gate-closed) rm -f "$properties/ro.vendor.sku.enable" ;;
    nothing-stored) rm -f "$folder/skuid.prop" ;;
    *)
        echo "usage: prepare.sh stored|debug-on|gate-closed|nothing-stored" >&2
        exit 2
        ;;
esac
