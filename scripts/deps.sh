#!/usr/bin/env bash
# Installs the Debian packages Quillon needs to build, test, benchmark and take screenshots.
# Skips what is installed already; uses sudo when not run as root; never asks questions.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
  clang libclang-rt-dev
  qtbase5-dev qtbase5-dev-tools qtbase5-private-dev
  qttools5-dev qttools5-dev-tools libqt5svg5
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick fonts-dejavu-core
  # Chinese glyphs, for screenshots of the zh_CN interface.
  fonts-wqy-microhei
  # Qt's own dialogs in Chinese, like the rest of the window under zh_CN.
  qttranslations5-l10n
  tshark python3-jsonschema
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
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
export DEBIAN_FRONTEND=noninteractive
# tshark asks whether non-root users may capture; answer no without a prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | "${SUDO[@]}" debconf-set-selections
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
