#!/usr/bin/env bash
# Installs everything the two builds and their tests need on Debian 12
# (bookworm), generates the Japanese locale that Wine takes code page 932
# from, and makes Wine's own fonts known to fontconfig. Run as root.
# Idempotent: when every package, locale and font is already there it
# touches nothing and returns at once. As another user it only checks and
# names what is missing.
#   install-deps.sh [native|package]
# With "native", only what the native build and its suites need, with the
# locales: the test command starts the native build after that and installs
# the rest meanwhile. With "package", only what the two Windows builds of the
# program and their packing need (scripts/package.sh).
set -euo pipefail

packages=(
  # native build
  build-essential g++ cmake make ninja-build git ca-certificates
  # GoogleTest: built for the native builds (libgtest-dev), and its sources
  # (/usr/src/googletest), which the Windows build compiles
  libgtest-dev googletest
  # Windows build: MinGW-w64, posix threads model
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  # 32-bit Windows build (the program of the 32-bit package), same model
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  # Windows test run: 64-bit Wine, an X display, window automation
  wine wine64 xvfb xauth xdotool
  # Legible windows under Wine in the Japanese locale: a Japanese font with
  # Latin letters for every text, and Wine's own fonts (Marlett draws the
  # buttons of the title bar), made known to fontconfig below
  fonts-ipafont-gothic fonts-wine fontconfig
  # pictures of the windows and the text read back from them
  imagemagick tesseract-ocr tesseract-ocr-jpn tesseract-ocr-eng
  # locales for ja_JP.UTF-8
  locales
  # tools the tests and benchmarks call; python3 runs the list checker
  # (standard library only)
  util-linux procps time findutils bfs hyperfine python3
  # file systems the fault suite mounts in its own namespace: one without
  # nameless files, one that refuses to change modes (FUSE); the access
  # ACLs the fault suite gives old lists and compares (getfacl, setfacl)
  bindfs fuse3 acl
  # the FUSE file system of the fault tests and of the benchmark's simulated
  # share (tests/support/testfs.cpp)
  libfuse3-dev pkg-config
  # libFuzzer
  clang libclang-rt-14-dev
  # LibreOffice Calc, headless, opens a list of the Windows program as a user
  # of Calc would (tests/package); without its recommendations (no Java, no
  # other office programs): 55 packages, 91 MB to fetch
  libreoffice-calc
)
# What the native build and its suites need (a part of the list above).
native_packages=(
  build-essential g++ cmake make ninja-build libgtest-dev googletest locales util-linux procps findutils python3 bindfs fuse3 acl
  libfuse3-dev pkg-config
)
# What the two Windows builds of the program and their ZIPs need (a part of
# the list above).
package_packages=(
  cmake make git ca-certificates python3
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
)
only_native=0 only_package=0
case ${1:-} in
  native)
    only_native=1
    packages=("${native_packages[@]}")
    ;;
  package)
    only_package=1
    packages=("${package_packages[@]}")
    ;;
esac

# runs_x86_32: the kernel starts 32-bit x86 programs. Some kernels cannot
# (built or run without IA-32 emulation; some virtual machines): there the
# 32-bit loader of wine32 fails with "Exec format error", and as /usr/bin/wine
# prefers that loader once it is there, every Wine run would fail with it.
# Asked of a 32-bit program of 96 bytes that only exits with status 0.
runs_x86_32() {
  local probe status=0
  # ELF header, one loaded segment, then: mov eax,1; mov ebx,0; int 0x80.
  local bytes='\177ELF\1\1\1\0\0\0\0\0\0\0\0\0\2\0\3\0\1\0\0\0\124\200\4\010\064\0\0\0'
  bytes+='\0\0\0\0\0\0\0\0\064\0\040\0\1\0\0\0\0\0\0\0'
  bytes+='\1\0\0\0\0\0\0\0\0\200\4\010\0\200\4\010\140\0\0\0\140\0\0\0\5\0\0\0\0\020\0\0'
  bytes+='\270\1\0\0\0\273\0\0\0\0\315\200'
  probe=$(mktemp) || return 1
  printf "$bytes" >"$probe"
  chmod 700 "$probe"
  "$probe" 2>/dev/null || status=1
  rm -f "$probe"
  return "$status"
}
# 32-bit Wine (Debian's i386 architecture, added below when missing) runs the
# 32-bit program in the same prefix, where the kernel can start it.
if [[ $only_native == 0 && $only_package == 0 ]] && runs_x86_32; then
  packages+=(wine32:i386)
fi

missing_packages() {
  # One dpkg-query for all: names it does not list as installed are missing.
  # A name given with its architecture (wine32:i386) is matched with it.
  local installed
  installed=$(dpkg-query -W -f='${db:Status-Status} ${Package} ${Package}:${Architecture}\n' \
    "${packages[@]}" 2>/dev/null | awk '$1 == "installed" { print $2; print $3 }' || true)
  local p
  for p in "${packages[@]}"; do
    grep -qx -- "$p" <<<"$installed" || printf '%s\n' "$p"
  done
}

has_locale() {
  # locale -a prints e.g. "ja_JP.utf8" and "C.utf8"
  locale -a 2>/dev/null | grep -qix "$1"
}

# Debian 12's Wine loads no font of fonts-wine from /usr/share/wine/fonts
# (nor copies them into a prefix): without Marlett it draws the title-bar
# buttons as plain letters. It does load every font fontconfig lists, and
# fontconfig lists the folders below /usr/local/share/fonts.
wine_fonts_link=/usr/local/share/fonts/wine
has_wine_fonts() {
  fc-list ':family=Marlett' family 2>/dev/null | grep -q .
}

missing=$(missing_packages)
need_wine_fonts=0
[[ $only_native == 1 || $only_package == 1 ]] || has_wine_fonts || need_wine_fonts=1
need_locale=0
if [[ $only_package == 0 ]]; then
  has_locale 'ja_JP\.utf-\?8' || need_locale=1
  # A legacy Japanese character set, for the tests of text conversion.
  has_locale 'ja_JP\.eucjp' || need_locale=1
  # Locales whose date formats name months and eras, one whose Windows code
  # page is not 932 (1252), for the tests of date texts and fixed bytes, and
  # one that has no Windows code page but UTF-8 (65001), for Wine's ANSI
  # code page of a Windows set to UTF-8.
  for loc in nb_NO th_TH en_US hi_IN; do
    has_locale "$loc\.utf-\?8" || need_locale=1
  done
fi

if [[ -z $missing && $need_locale == 0 && $need_wine_fonts == 0 ]]; then
  exit 0
fi

if [[ $(id -u) != 0 ]]; then
  echo "install-deps: not root; missing:" ${missing:-} $([[ $need_locale == 1 ]] && echo "locales") \
    $([[ $need_wine_fonts == 1 ]] && echo "Wine's fonts in fontconfig ($wine_fonts_link)") >&2
  echo "install-deps: run as root: bash scripts/install-deps.sh" >&2
  exit 1
fi

log=$(mktemp /tmp/fennory-install-deps.XXXXXX.log)
trap 'rm -f "$log"' EXIT

if [[ -n $missing ]]; then
  echo "install-deps: installing" $missing
  export DEBIAN_FRONTEND=noninteractive
  # The package lists are fetched once (not again for the second part).
  # Without a sync after each file, dpkg unpacks several times faster; a
  # crash midway is repaired by running this again.
  update=(apt-get -q update)
  [[ -z $(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -60 -print -quit 2>/dev/null) ]] ||
    update=(true)
  # Packages of another architecture (wine32:i386) need that architecture
  # known to dpkg, and its package lists.
  for arch in $( (grep -o ':[a-z0-9]*$' <<<"$missing" || true) | tr -d : | sort -u); do
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
    [[ -n $(find /var/lib/apt/lists -maxdepth 1 -name "*binary-${arch}_Packages*" -print -quit) ]] ||
      update=(apt-get -q update)
  done
  if ! { "${update[@]}" && apt-get -q install -y --no-install-recommends \
           -o Dpkg::Options::=--force-unsafe-io $missing; } >"$log" 2>&1 </dev/null; then
    cat "$log" >&2
    echo "install-deps: apt-get failed" >&2
    exit 1
  fi
fi

if [[ $need_locale == 1 ]]; then
  echo "install-deps: generating locales ja_JP.UTF-8, ja_JP.EUC-JP, nb_NO.UTF-8, th_TH.UTF-8, en_US.UTF-8," \
    "hi_IN.UTF-8"
  for entry in 'ja_JP.UTF-8 UTF-8' 'ja_JP.EUC-JP EUC-JP' 'nb_NO.UTF-8 UTF-8' 'th_TH.UTF-8 UTF-8' \
               'en_US.UTF-8 UTF-8' 'hi_IN.UTF-8 UTF-8'; do
    grep -qx "$entry" /etc/locale.gen 2>/dev/null || echo "$entry" >>/etc/locale.gen
  done
  locale-gen >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
fi

if [[ $need_wine_fonts == 1 ]] && ! has_wine_fonts; then
  echo "install-deps: making Wine's fonts known to fontconfig ($wine_fonts_link)"
  mkdir -p "$(dirname "$wine_fonts_link")"
  ln -sfn /usr/share/wine/fonts "$wine_fonts_link"
  fc-cache "$(dirname "$wine_fonts_link")" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  has_wine_fonts || { echo "install-deps: fontconfig still lists no Marlett font" >&2; exit 1; }
fi

[[ $only_package == 1 ]] ||
  for loc in 'ja_JP\.utf-\?8' 'ja_JP\.eucjp' 'C\.utf-\?8' 'nb_NO\.utf-\?8' 'th_TH\.utf-\?8' 'en_US\.utf-\?8' \
             'hi_IN\.utf-\?8'; do
    has_locale "$loc" || { echo "install-deps: locale ${loc//\\/} is still missing" >&2; exit 1; }
  done
