#!/usr/bin/env bash
# The install as a Linux desktop program: into a scratch prefix, whose programs must run and
# whose desktop entry and manual pages must be valid; then CPack's Debian package, its contents,
# and lintian's verdict on it: no error and no warning.
# Usage: install_test.sh BUILD_DIR VERSION
set -uo pipefail

BUILD=$1
VERSION=$2
WORK=

fail() {
    echo "FAILED: $*"
    exit 1
}
cleanup() { [ -n "$WORK" ] && rm -rf "$WORK"; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
WORK=$(mktemp -d /tmp/tallisk-install.XXXXXX) || exit 1

PREFIX=$WORK/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 || fail "cmake --install failed: $(tail -n 3 "$WORK/install.log")"
FILES=(bin/tallisk bin/songtool share/applications/tallisk.desktop share/icons/hicolor/scalable/apps/tallisk.svg
       share/man/man1/songtool.1.gz share/man/man1/tallisk.1.gz share/doc/tallisk/copyright
       share/doc/tallisk/changelog.gz share/doc/tallisk/README.md.gz share/doc/tallisk/song-compiler.md.gz
       share/doc/tallisk/TEXT-NOTATION.md.gz)
for file in "${FILES[@]}"; do
    [ -f "$PREFIX/$file" ] || fail "the install has no $file"
done
# The instrument's LV2 and VST3 bundles and its CLAP file, where hosts look for them.
LV2_FILES=(lib/lv2/quelvane-synth.lv2/manifest.ttl lib/lv2/quelvane-synth.lv2/synth.ttl
           lib/lv2/quelvane-synth.lv2/presets.ttl lib/lv2/quelvane-synth.lv2/quelvane-synth.so
           lib/vst3/quelvane-synth.vst3/Contents/x86_64-linux/quelvane-synth.so lib/clap/quelvane-synth/quelvane-synth.clap)
for file in "${LV2_FILES[@]}"; do
    [ -f "$PREFIX/$file" ] || fail "the install has no $file"
done

version=$("$PREFIX/bin/songtool" --version 2>&1)
[ "$version" = "songtool $VERSION" ] || fail "the installed songtool --version says '$version'"
echo "installed: $version"
# Without a display the installed window program still starts, and says why it cannot go on.
out=$(DISPLAY='' timeout -k 5 20 "$PREFIX/bin/tallisk" 2>&1)
[ $? = 1 ] && grep -q 'display' <<<"$out" || fail "the installed tallisk without a display: $out"

# The installed songtool packs with the window program beside it, and what it writes starts.
"$PREFIX/bin/songtool" pack "$BUILD/data/demo.song" -o "$WORK/mysong" >"$WORK/pack.log" 2>&1 ||
    fail "the installed songtool cannot pack: $(cat "$WORK/pack.log")"
out=$(DISPLAY='' timeout -k 5 20 "$WORK/mysong" 2>&1)
[ $? = 1 ] && grep -q 'display' <<<"$out" || fail "the program packed by the installed songtool, without a display: $out"
echo "packed by the installed songtool: $(cat "$WORK/pack.log")"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$PREFIX/share/applications/tallisk.desktop" || fail "the desktop entry is not valid"
fi
grep -qx 'Exec=tallisk' "$PREFIX/share/applications/tallisk.desktop" || fail "the desktop entry does not start tallisk"
if command -v man >/dev/null; then
    for page in songtool:export-midi tallisk:quelvaneBank2.wav; do
        MANWIDTH=80 man --warnings -l "$PREFIX/share/man/man1/${page%%:*}.1.gz" >"$WORK/man.txt" 2>"$WORK/man.err"
        [ ! -s "$WORK/man.err" ] || fail "${page%%:*}'s manual page has faults: $(head -n 3 "$WORK/man.err")"
        grep -q "${page#*:}" "$WORK/man.txt" || fail "${page%%:*}'s manual page does not show"
    done
fi
changes=$(zcat "$PREFIX/share/doc/tallisk/changelog.gz" | head -n 1)
[ "$changes" = "tallisk ($VERSION) unstable; urgency=medium" ] || fail "the changelog's last entry is not $VERSION's: $changes"

command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "PASSED (no cpack or dpkg-deb: no package made)"; exit 0; }
(cd "$WORK" && cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/package") >"$WORK/cpack.log" 2>&1 ||
    fail "cpack failed: $(tail -n 5 "$WORK/cpack.log")"
deb=$(ls "$WORK"/package/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no .deb"
dpkg-deb --contents "$deb" | awk '{ print $6 }' >"$WORK/contents"
for file in "${FILES[@]}" "${LV2_FILES[@]}"; do
    grep -qx "./usr/$file" "$WORK/contents" || fail "the package has no /usr/$file"
done
[ "$(dpkg-deb --field "$deb" Package)" = tallisk ] || fail "the package is not called tallisk"
[ "$(dpkg-deb --field "$deb" Version)" = "$VERSION" ] || fail "the package's version is not $VERSION"
# The window program carries FLTK, so that a packed song starts where FLTK is not installed.
! dpkg-deb --field "$deb" Depends | grep -q 'libfltk' || fail "the package depends on FLTK: $(dpkg-deb --field "$deb" Depends)"
echo "package: $(basename "$deb"), depends on $(dpkg-deb --field "$deb" Depends)"

command -v lintian >/dev/null || { echo "PASSED (no lintian: the package is not checked; Debian: lintian)"; exit 0; }
# Errors and warnings fail; the informational tags (hardening flags that a Debian build would
# add) are shown. Bounded: lintian takes a few seconds here.
timeout -k 10 120 lintian --fail-on error,warning --display-info "$deb" >"$WORK/lintian.log" 2>&1
status=$?
grep -v 'running with root privileges' "$WORK/lintian.log"
[ $status != 124 ] || fail "lintian did not finish within 120 s"
[ $status = 0 ] || fail "lintian finds errors or warnings in the package"
echo "lintian: no error, no warning"
echo "PASSED"
