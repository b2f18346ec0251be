#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the packages Quillon needs to build, test, benchmark and take screenshots: through
# apt-get (Debian, Ubuntu), dnf (Fedora) or pacman (Arch). QUILLON_QT_MAJOR=6 installs Qt 6
# instead of Qt 5. Skips what is installed already; uses sudo when not run as root; never asks
# questions.
set -euo pipefail

qt=${QUILLON_QT_MAJOR:-5}
case "$qt" in
  5 | 6) ;;
  *) echo "deps.sh: QUILLON_QT_MAJOR must be 5 or 6, not '$qt'" >&2; exit 2 ;;
esac

if command -v apt-get >/dev/null 2>&1; then
  manager=apt
  PACKAGES=(
    build-essential cmake pkg-config file
    clang libclang-rt-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool imagemagick fonts-dejavu-core
    # Chinese glyphs, for screenshots of the zh_CN interface.
    fonts-wqy-microhei
    tshark python3-jsonschema
  )
  # Qt's own dialogs in Chinese (qttranslations), like the rest of the window under zh_CN.
  if [ "$qt" = 5 ]; then
    PACKAGES+=(qtbase5-dev qtbase5-dev-tools qttools5-dev qttools5-dev-tools libqt5svg5 qttranslations5-l10n)
  else
    PACKAGES+=(qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-l10n-tools libqt6svg6
      qt6-qpa-plugins libgl-dev qt6-translations-l10n)
  fi
elif command -v dnf >/dev/null 2>&1; then
  manager=dnf
  PACKAGES=(
    gcc-c++ make cmake pkgconf-pkg-config file
    clang compiler-rt
    gtest-devel gmock-devel google-benchmark-devel
    xorg-x11-server-Xvfb xorg-x11-xauth xdotool ImageMagick dejavu-sans-fonts
    wireshark-cli python3-jsonschema
  )
  if [ "$qt" = 5 ]; then
    PACKAGES+=(qt5-qtbase-devel qt5-qttools-devel qt5-linguist qt5-qtsvg)
  else
    PACKAGES+=(qt6-qtbase-devel qt6-qttools-devel qt6-linguist qt6-qtsvg)
  fi
elif command -v pacman >/dev/null 2>&1; then
  manager=pacman
  PACKAGES=(
    base-devel cmake pkgconf file
    clang compiler-rt
    gtest benchmark
    xorg-server-xvfb xorg-xauth xdotool imagemagick ttf-dejavu
    wireshark-cli python-jsonschema
  )
  if [ "$qt" = 5 ]; then
    PACKAGES+=(qt5-base qt5-tools qt5-svg)
  else
    PACKAGES+=(qt6-base qt6-tools qt6-svg)
  fi
else
  echo "deps.sh: no apt-get, dnf or pacman here; install a C++17 compiler, CMake 3.19 or later, pkg-config," \
    "Qt $qt (Core, Gui, Widgets, Test, LinguistTools, the SVG plugins), GoogleTest," \
    "Google Benchmark, Xvfb, xdotool, ImageMagick, tshark and python3-jsonschema" >&2
  exit 1
fi

installed() {
  case "$manager" in
    apt) dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed" ;;
    dnf) rpm -q --whatprovides "$1" >/dev/null 2>&1 ;;
    pacman) pacman -Q "$1" >/dev/null 2>&1 || pacman -Qg "$1" >/dev/null 2>&1 ;;
  esac
}

missing=()
for p in "${PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
else
  echo "deps.sh: missing packages (${missing[*]}) and neither root nor sudo is available" >&2
  exit 1
fi

echo "deps.sh: installing ${missing[*]}"
case "$manager" in
  apt)
    export DEBIAN_FRONTEND=noninteractive
    # tshark asks whether non-root users may capture; answer no without a prompt.
    echo "wireshark-common wireshark-common/install-setuid boolean false" | "${SUDO[@]}" debconf-set-selections
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    ;;
  dnf) "${SUDO[@]}" dnf install -y "${missing[@]}" ;;
  pacman) "${SUDO[@]}" pacman -S --needed --noconfirm "${missing[@]}" ;;
esac
