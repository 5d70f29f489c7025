#!/usr/bin/env bash
# Installs what the named parts of the project need on Debian 12 (the parts and their
# packages are listed in cmake/debian-packages):
#
#   bash cmake/setup.sh PART...          e.g. tools build python xlsx web windows
#
# The Debian packages that are missing are installed as root, or through `sudo -n` (sudo
# that asks for no password); otherwise it prints the commands that install them and fails,
# having changed nothing.  With the web part, the browser test's npm packages are then
# installed from web/package-lock.json unless web/node_modules holds just those.
#
# Test hook: QAFILTER_SETUP_MISSING="PACKAGE..." counts those packages as not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() { printf 'setup: %s\n' "$*"; }

[ $# -gt 0 ] || { echo "usage: cmake/setup.sh PART..." >&2; exit 2; }

# The packages of the parts asked for, each once.
wanted=()
for part in "$@"; do
  found=0
  while read -r name packages; do
    [ "$name" = "$part" ] || continue
    found=1
    for package in $packages; do
      case " ${wanted[*]} " in *" $package "*) ;; *) wanted+=("$package") ;; esac
    done
  done < <(grep -v '^[[:space:]]*\(#\|$\)' "$root/cmake/debian-packages")
  [ "$found" = 1 ] || { echo "setup: no part \"$part\" in cmake/debian-packages" >&2; exit 2; }
done

if ! command -v dpkg-query >/dev/null; then
  say "not a Debian system: install the equivalents of these packages yourself:"
  say "  ${wanted[*]}"
  exit 1
fi

# What is installed, by name (NAME for this machine's architecture and for all, NAME:ARCH for
# any) and by what it provides (a Node.js from elsewhere provides npm).
native=$(dpkg --print-architecture)
declare -A installed=()
while IFS='|' read -r status package architecture provides; do
  [ "$status" = "ii" ] || continue
  installed[$package:$architecture]=1
  case $architecture in "$native" | all) installed[$package]=1 ;; esac
  for name in ${provides//,/ }; do installed[$name]=1; done
done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}|${Architecture}|${Provides}\n' |
           sed 's/^\(..\) */\1/; s/([^)]*)//g')
for package in ${QAFILTER_SETUP_MISSING:-}; do unset "installed[$package]"; done

missing=()
for package in "${wanted[@]}"; do
  [ -n "${installed[$package]:-}" ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  # A 32-bit package needs its architecture known to dpkg first.
  architecture=()
  case " ${missing[*]}" in
    *:i386*) dpkg --print-foreign-architectures | grep -qx i386 || architecture=(dpkg --add-architecture i386) ;;
  esac
  install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends
           "${missing[@]}")
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    as_root=(sudo -n)
  else
    say "these Debian packages are missing: ${missing[*]}"
    say "install them as root, then run the command again:"
    line="sudo apt-get update && sudo apt-get install --no-install-recommends ${missing[*]}"
    [ ${#architecture[@]} -eq 0 ] || line="sudo dpkg --add-architecture i386 && $line"
    printf '\n    %s\n\n' "$line"
    exit 1
  fi
  say "installing ${missing[*]}"
  [ ${#architecture[@]} -eq 0 ] || "${as_root[@]}" "${architecture[@]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" "${install[@]}"
fi

# The browser test's npm packages, exactly those of the lockfile.
case " $* " in
  *" web "*)
    web=$root/web
    stamp=$web/node_modules/.installed-package-lock.json
    if ! cmp -s "$web/package-lock.json" "$stamp"; then
      say "installing the browser test's npm packages (npm ci in web/)"
      (cd "$web" && npm ci --prefer-offline --no-audit --no-fund --no-update-notifier)
      cp "$web/package-lock.json" "$stamp"
    fi
    ;;
esac
