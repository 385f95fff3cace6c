#!/usr/bin/env bash
# The Debian package: built with CPack from this build, installed into a
# scratch root with dpkg (no container, nothing on the system touched), and
# the installed game started headless from a folder with no assets, so it
# finds its data in the installed place.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/out/vantorel_*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for f in ./usr/bin/vantorel ./usr/bin/vantorel-rooms ./usr/bin/vantorel-ads \
  ./usr/share/vantorel/assets/data/scenes.json ./usr/share/vantorel/assets/scenes/start.json \
  ./usr/share/applications/vantorel.desktop ./usr/share/icons/hicolor/scalable/apps/vantorel.svg \
  ./usr/share/metainfo/org.vantorel.Vantorel.metainfo.xml ./usr/lib/systemd/system/vantorel-rooms.service; do
  grep -qxF "$f" "$work/files" || { echo "package: $f missing"; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q libbullet || { echo "package: no Depends from the programs' libraries"; exit 1; }

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The scratch root has none of the libraries' packages; the programs run on this machine's.
dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; exit 1; }
dpkg --root="$root" -s vantorel | grep -q "Status: install ok installed"
# The room service's unit is installed, not enabled.
if find "$root/etc" -name 'vantorel-rooms.service' 2>/dev/null | grep -q .; then
  echo "package: vantorel-rooms.service is enabled on install"; exit 1
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/vantorel.desktop"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/org.vantorel.Vantorel.metainfo.xml" >"$work/as.log" 2>&1 ||
    { cat "$work/as.log"; exit 1; }
fi

# The installed game, started headless in an empty folder: it plays the menu
# script on its installed assets and saves a picture.
mkdir -p "$work/elsewhere"
cd "$work/elsewhere"
sed "s|@SHOT@|$work/installed.png|" "$source/tests/package/installed.vts" >installed.vts
SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME="$work/config" "$root/usr/bin/vantorel" --headless --profile "$work/profile" \
  --script installed.vts >"$work/game.log" 2>&1 || { cat "$work/game.log"; exit 1; }
[[ -s "$work/installed.png" ]] || { echo "package: the installed game saved no picture"; exit 1; }
"$root/usr/bin/vantorel-rooms" --help >/dev/null
echo "package: $(basename "$deb") installs and the installed game starts"
