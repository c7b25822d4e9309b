#!/usr/bin/env bash
# The bundle's Turtle against the LV2 schemas Debian installs, and a broken copy that the
# same check must reject, so that a passing check means something.
#   validate_bundle.sh BUNDLE_DIR WORK_DIR
set -euo pipefail
bundle=$1
work=$2
lv2_validate "$bundle"/*.ttl >"$work.log" 2>&1 || { grep -v '^Skipping' "$work.log"; echo "FAIL: the bundle does not validate"; exit 1; }
grep -q 'Found 0 errors' "$work.log"
rm -rf "$work" && mkdir -p "$work"
cp "$bundle"/*.ttl "$work/"
sed -i 's/lv2:index 4 ;/lv2:index "four" ;/' "$work/synth.ttl"
if lv2_validate "$work"/*.ttl >"$work.log" 2>&1; then
    echo "FAIL: a port index that is not a number passed"
    exit 1
fi
echo "PASS"
