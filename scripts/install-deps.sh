#!/usr/bin/env bash
# Installs everything the two builds and their tests need on Debian 12
# (bookworm), and generates the Japanese locale that Wine takes code page 932
# from. Run as root. Idempotent: when every package and locale is already
# there it touches nothing and returns at once. As another user it only
# checks and names what is missing.
set -euo pipefail

packages=(
  # native build
  build-essential g++ cmake make git ca-certificates
  # GoogleTest sources (/usr/src/googletest), compiled by both builds
  googletest
  # Windows build: MinGW-w64, posix threads model
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  # Windows test run: 64-bit Wine, an X display, window automation
  wine wine64 xvfb xauth xdotool
  # locales for ja_JP.UTF-8
  locales
  # tools the tests and benchmarks call
  util-linux procps time findutils bfs hyperfine
  # sanitizers, libFuzzer, valgrind
  clang libclang-rt-14-dev valgrind
)

missing_packages() {
  # One dpkg-query for all: names it does not list as installed are missing.
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${packages[@]}" 2>/dev/null |
    awk '$1 == "installed" { print $2 }' || true)
  local p
  for p in "${packages[@]}"; do
    grep -qx -- "$p" <<<"$installed" || printf '%s\n' "$p"
  done
}

has_locale() {
  # locale -a prints e.g. "ja_JP.utf8" and "C.utf8"
  locale -a 2>/dev/null | grep -qix "$1"
}

missing=$(missing_packages)
need_locale=0
has_locale 'ja_JP\.utf-\?8' || need_locale=1
# A legacy Japanese character set, for the tests of text conversion.
has_locale 'ja_JP\.eucjp' || need_locale=1
# Locales whose date formats name months and eras, and one whose Windows
# code page is not 932 (1252), for the tests of date texts and fixed bytes.
for loc in nb_NO th_TH en_US; do
  has_locale "$loc\.utf-\?8" || need_locale=1
done

if [[ -z $missing && $need_locale == 0 ]]; then
  exit 0
fi

if [[ $(id -u) != 0 ]]; then
  echo "install-deps: not root; missing:" ${missing:-} $([[ $need_locale == 1 ]] && echo "locales") >&2
  echo "install-deps: run as root: bash scripts/install-deps.sh" >&2
  exit 1
fi

log=$(mktemp /tmp/fennory-install-deps.XXXXXX.log)
trap 'rm -f "$log"' EXIT

if [[ -n $missing ]]; then
  echo "install-deps: installing" $missing
  export DEBIAN_FRONTEND=noninteractive
  if ! { apt-get -q update && apt-get -q install -y --no-install-recommends $missing; } >"$log" 2>&1 </dev/null; then
    cat "$log" >&2
    echo "install-deps: apt-get failed" >&2
    exit 1
  fi
fi

if [[ $need_locale == 1 ]]; then
  echo "install-deps: generating locales ja_JP.UTF-8, ja_JP.EUC-JP, nb_NO.UTF-8, th_TH.UTF-8, en_US.UTF-8"
  for entry in 'ja_JP.UTF-8 UTF-8' 'ja_JP.EUC-JP EUC-JP' 'nb_NO.UTF-8 UTF-8' 'th_TH.UTF-8 UTF-8' \
               'en_US.UTF-8 UTF-8'; do
    grep -qx "$entry" /etc/locale.gen 2>/dev/null || echo "$entry" >>/etc/locale.gen
  done
  locale-gen >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
fi

for loc in 'ja_JP\.utf-\?8' 'ja_JP\.eucjp' 'C\.utf-\?8' 'nb_NO\.utf-\?8' 'th_TH\.utf-\?8' 'en_US\.utf-\?8'; do
  has_locale "$loc" || { echo "install-deps: locale ${loc//\\/} is still missing" >&2; exit 1; }
done
