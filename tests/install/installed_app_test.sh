#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and starts the installed programs there with a
# temporary home: the app must come up (Default notebook, translations, assets and icon
# found from its own location), and quorlin-cli must answer --help and models. Everything
# network-bound points at a closed port on 127.0.0.1.
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

dest="$work/root"
DESTDIR="$dest" cmake --install "$build" --prefix /usr --strip >/dev/null
usr="$dest/usr"

# What the install puts where.
id=app.quorlin.Quorlin
for f in bin/quorlin bin/quorlin-cli share/quorlin/config/defaults.json share/quorlin/locales/en_US.json \
         share/quorlin/locales/zh_CN.json share/quorlin/icons/flags/us.svg \
         share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg; do
  [ -e "$usr/$f" ] || fail "not installed: $f"
done
for s in 16 22 24 32 48 64 128 256 512; do
  f="$usr/share/icons/hicolor/${s}x${s}/apps/$id.png"
  [ -e "$f" ] || fail "icon missing: $f"
  file "$f" | grep -q "$s x $s" || fail "icon of the wrong size: $f"
done
# No path of the source or build tree is compiled into the programs.
for b in quorlin quorlin-cli; do
  if grep -q -a -F -e "$source" -e "$build" "$usr/bin/$b"; then
    fail "$b holds a path of the source or build tree: $(grep -a -o -F -e "$source" -e "$build" "$usr/bin/$b" | head -3)"
  fi
done

# A temporary home, nothing inherited that could point the programs elsewhere.
home="$work/home"
mkdir -p "$home/run" && chmod 700 "$home/run"
defaults="$work/defaults.json"
sed -E 's#"https?://[^"]*"#"http://127.0.0.1:9"#g' "$usr/share/quorlin/config/defaults.json" > "$defaults"
run() {
  env -i PATH="/usr/bin:/bin" HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" XDG_DATA_DIRS="$usr/share:/usr/share" \
      LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen QUORLIN_DEFAULTS="$defaults" \
      DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" "$@"
}

umask 000 # the most permissive: the program must still keep its files to itself
out="$(cd "$work" && run timeout 120 "$usr/bin/quorlin" --smoke-test 2>"$work/app.log")" || {
  cat "$work/app.log" >&2; fail "installed quorlin did not come up"; }
echo "$out"
echo "$out" | grep -q "Smoke test passed" || fail "no smoke test line"
echo "$out" | grep -q "assets in $usr/share/quorlin" || fail "assets not found next to the program"
echo "$out" | grep -q "icon $id" || fail "the theme icon $id was not found"
echo "$out" | grep -q "translations (en_US" || fail "translations not found"

nb="$home/data/quorlin/quorlin/conversations/Default.covdata"
[ -f "$nb" ] || fail "the Default notebook was not created"
[ "$(stat -c %a "$nb")" = 600 ] || fail "notebook mode $(stat -c %a "$nb")"
for d in "$home/data/quorlin" "$home/data/quorlin/quorlin" "$home/data/quorlin/quorlin/conversations" "$home/config/quorlin"; do
  [ "$(stat -c %a "$d")" = 700 ] || fail "folder mode $(stat -c %a "$d") of $d"
done
[ "$(stat -c %a "$home/config/quorlin/settings.json")" = 600 ] || fail "settings mode"

help="$(run "$usr/bin/quorlin-cli" --help)" || fail "quorlin-cli --help failed"
echo "$help" | grep -qi "usage" || fail "quorlin-cli --help printed no usage"
models="$(run "$usr/bin/quorlin-cli" models)" || fail "quorlin-cli models failed"
echo "$models" | grep -q "Claude Sonnet 5" || fail "quorlin-cli models did not list the built-in models"
echo "installed app OK"
