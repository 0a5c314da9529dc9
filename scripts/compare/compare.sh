#!/usr/bin/env bash
# Side-by-side check of how answers read: each Markdown file is rendered by the app's own view
# (under Xvfb) and by a headless browser with a common web stack (markdown-it, KaTeX,
# highlight.js, GitHub's CSS), light and dark, into OUT/<name>_{app,web}_{light,dark}.png.
# Usage: scripts/compare/compare.sh BUILD_DIR OUT_DIR [ANSWER.md ...]
# Needs root the first time: installs Debian's chromium (scripts/setup.sh) and the pinned npm packages.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
out="$(mkdir -p "${2:?output folder}" && cd "$2" && pwd)"
shift 2
answers=("$@")
[ ${#answers[@]} -gt 0 ] || answers=("$root"/tests/data/markdown/answers/*.md)

if ! command -v chromium >/dev/null; then
  bash "$root/scripts/setup.sh" # chromium is listed in scripts/deps/compare.apt
fi
if [ ! -d "$here/node_modules" ] || [ "$here/package-lock.json" -nt "$here/node_modules" ]; then
  (cd "$here" && npm ci --ignore-scripts --no-audit --no-fund)
fi

# The app's side: the view test saves one picture per reference answer and theme.
mkdir -p "$out/app"
QUORLIN_SCREENSHOT_DIR="$out/app" xvfb-run -a -s "-screen 0 1600x1000x24" \
  "$build/tests/tst_markdown_view" referenceAnswers >/dev/null
images="$(mktemp -d)"
trap 'rm -rf "$images"' EXIT
for md in "${answers[@]}"; do
  name="$(basename "$md" .md)"
  sed "s|@IMAGES@|$images|g" "$md" >"$images/$name.md"
  for theme in light dark; do
    node "$here/render.mjs" "$images/$name.md" "$images/$name.$theme.html" "$theme"
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --allow-file-access-from-files \
      --window-size=752,2400 --screenshot="$out/${name}_web_${theme}.png" \
      "file://$images/$name.$theme.html" 2>/dev/null
    [ -f "$out/app/${name}_${theme}.png" ] && mv "$out/app/${name}_${theme}.png" "$out/${name}_app_${theme}.png"
  done
done
rmdir "$out/app" 2>/dev/null || true
ls "$out"
