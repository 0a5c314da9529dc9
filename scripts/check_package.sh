#!/usr/bin/env bash
# Checks a built Debian package: its run-time dependencies, that it bundles no library, and
# that the program unpacked from it (dpkg -x into a temporary root) starts under Xvfb.
# Usage: scripts/check_package.sh build/quorlin_<version>_<arch>.deb [screenshot.png]
set -euo pipefail
deb="$(readlink -f "$1")"
shot="${2:-}"
fail() { echo "FAIL: $*" >&2; exit 1; }

depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for p in libqt6core6 libqt6gui6 libqt6quick6 libqt6qml6 libqt6quickcontrols2-6 libqt6network6 \
         qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-templates \
         qml6-module-qtquick-window qml6-module-qtqml-workerscript libsqlite3-0 libcmark-gfm \
         libcmark-gfm-extensions libtree-sitter0 libharfbuzz0b libssl3 libsecret-1-0 \
         fonts-lmodern fonts-noto-cjk fonts-noto-color-emoji; do
  echo "$depends" | grep -q "$p" || fail "no dependency on $p"
done
if dpkg-deb -c "$deb" | grep -E '\.so(\.|$)'; then fail "the package bundles libraries"; fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"
usr="$work/root/usr"
missing="$(ldd "$usr/bin/quorlin" "$usr/bin/quorlin-cli" | grep 'not found' || true)"
[ -z "$missing" ] || fail "libraries not found: $missing"

home="$work/home"
mkdir -p "$home/run" && chmod 700 "$home/run"
defaults="$work/defaults.json"
sed -E 's#"https?://[^"]*"#"http://127.0.0.1:9"#g' "$usr/share/quorlin/config/defaults.json" > "$defaults"
args=(--smoke-test)
[ -n "$shot" ] && args+=(--screenshot "$(readlink -f "$(dirname "$shot")")/$(basename "$shot")")
env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" XDG_DATA_DIRS="$usr/share:/usr/share" \
    LANG=C.UTF-8 QUORLIN_DEFAULTS="$defaults" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
    xvfb-run -a -s "-screen 0 1600x1000x24" timeout 120 "$usr/bin/quorlin" "${args[@]}"
echo "package OK"
