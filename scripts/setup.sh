#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages listed in
# scripts/deps/*.apt and the npm packages pinned in third_party/npm.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

mapfile -t wanted < <(cat "$here"/deps/*.apt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them as root with:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages at the versions of the committed lock files: the tree-sitter grammars, and the
# web renderer of the browser baseline (bench_screen) and of scripts/compare.
for dir in "$root/third_party/npm" "$root/scripts/compare"; do
  [ -f "$dir/package-lock.json" ] || continue
  if ! command -v npm >/dev/null 2>&1; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "npm is missing. Install it as root with: apt-get install -y npm" >&2
      exit 1
    fi
    apt-get install -y -qq --no-install-recommends npm
  fi
  stamp="$dir/node_modules/.quorlin-stamp"
  if [ ! -f "$stamp" ] || [ "$dir/package-lock.json" -nt "$stamp" ]; then
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
    touch "$stamp"
  fi
done
