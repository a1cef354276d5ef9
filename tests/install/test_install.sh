#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR under /usr and checks what lands
# there.   test_install.sh BUILD_DIR APP_ID PACKAGE VERSION RELEASE_DATE
set -euo pipefail
build=$1 id=$2 package=$3 version=$4 date=$5
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
root="$dest/usr"

# Exactly these files, nothing of the tests, benchmarks or fake exchange.
expected=$(sort <<LIST
bin/Larkspan
share/applications/$id.desktop
share/doc/$package/changelog.gz
share/doc/$package/copyright
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/metainfo/$id.metainfo.xml
LIST
)
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
[[ "$actual" == "$expected" ]] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual"))"
[[ -x "$root/bin/Larkspan" ]] || fail "bin/Larkspan is not executable"

desktop="$root/share/applications/$id.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[[ -z "$out" ]] || fail "desktop-file-validate says: $out"
grep -qx "Exec=Larkspan" "$desktop" || fail "the desktop entry does not start Larkspan without arguments"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not $id"

metainfo="$root/share/metainfo/$id.metainfo.xml"
out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $out"
# The metadata and the package name the one id and version.
python3 - "$metainfo" "$id" "$version" "$date" <<'PY' || fail "AppStream metadata content"
import sys, xml.etree.ElementTree as ET
path, app_id, version, date = sys.argv[1:]
root = ET.parse(path).getroot()
def check(what, got, want):
    if got != want:
        print(f"{what}: {got!r}, expected {want!r}")
        sys.exit(1)
check("id", root.findtext("id"), app_id)
check("launchable", root.findtext("launchable"), app_id + ".desktop")
releases = root.findall("releases/release")
check("first release", (releases[0].get("version"), releases[0].get("date")), (version, date))
shots = root.findall("screenshots/screenshot/image")
check("screenshot is an https address", bool(shots) and shots[0].text.startswith("https://"), True)
PY

# Bitmaps of the sizes their folders say, with an alpha channel.
for size in 48 256; do
  png="$root/share/icons/hicolor/${size}x${size}/apps/$id.png"
  python3 - "$png" "$size" <<'PY' || fail "$png"
import struct, sys
data = open(sys.argv[1], "rb").read(33)
size = int(sys.argv[2])
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
assert (width, height) == (size, size), f"{width}x{height}"
assert colour == 6, f"colour type {colour}, not RGBA"
PY
done
svg="$root/share/icons/hicolor/scalable/apps/$id.svg"
python3 -c 'import sys, xml.etree.ElementTree as ET; r = ET.parse(sys.argv[1]).getroot(); assert r.tag.endswith("svg")' "$svg" ||
  fail "the scalable icon is not SVG"

# Debian's doc files: the changelog names this package and version.
head=$(gzip -dc "$root/share/doc/$package/changelog.gz" | head -1)
[[ "$head" == "$package ($version) "* ]] || fail "changelog starts with: $head"
grep -q "^Files: \*" "$root/share/doc/$package/copyright" || fail "copyright is not in the machine-readable format"

if ((failures)); then exit 1; fi
echo "install: OK ($(echo "$actual" | wc -l) files)"
