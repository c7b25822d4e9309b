#!/usr/bin/env bash
# The install as a Linux desktop program: into a scratch prefix, whose programs must run and
# whose desktop entry and manual page must be valid; then CPack's Debian package and its contents.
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
       share/man/man1/songtool.1.gz)
for file in "${FILES[@]}"; do
    [ -f "$PREFIX/$file" ] || fail "the install has no $file"
done
# The LV2 instrument's bundle, where hosts look for it.
LV2_FILES=(lib/lv2/quelvane-synth.lv2/manifest.ttl lib/lv2/quelvane-synth.lv2/synth.ttl
           lib/lv2/quelvane-synth.lv2/quelvane-synth.so)
for file in "${LV2_FILES[@]}"; do
    [ -f "$PREFIX/$file" ] || fail "the install has no $file"
done

version=$("$PREFIX/bin/songtool" --version 2>&1)
[ "$version" = "songtool $VERSION" ] || fail "the installed songtool --version says '$version'"
echo "installed: $version"
# Without a display the installed window program still starts, and says why it cannot go on.
out=$(DISPLAY='' timeout -k 5 20 "$PREFIX/bin/tallisk" 2>&1)
[ $? = 1 ] && grep -q 'display' <<<"$out" || fail "the installed tallisk without a display: $out"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$PREFIX/share/applications/tallisk.desktop" || fail "the desktop entry is not valid"
fi
grep -qx 'Exec=tallisk' "$PREFIX/share/applications/tallisk.desktop" || fail "the desktop entry does not start tallisk"
if command -v man >/dev/null; then
    MANWIDTH=80 man --warnings -l "$PREFIX/share/man/man1/songtool.1.gz" >"$WORK/man.txt" 2>"$WORK/man.err"
    [ ! -s "$WORK/man.err" ] || fail "the manual page has faults: $(head -n 3 "$WORK/man.err")"
    grep -q 'export-midi' "$WORK/man.txt" || fail "the manual page does not show"
fi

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
dpkg-deb --field "$deb" Depends | grep -q 'libfltk1.3' || fail "the package does not depend on FLTK: $(dpkg-deb --field "$deb" Depends)"
echo "package: $(basename "$deb"), depends on $(dpkg-deb --field "$deb" Depends)"
echo "PASSED"
