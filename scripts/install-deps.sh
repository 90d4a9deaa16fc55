#!/usr/bin/env bash
# Installs the Debian packages Zumbex needs, only those that are missing. Run
# it as root, or as a user with sudo: it then asks sudo for the installation.
#   scripts/install-deps.sh          build and run
#   scripts/install-deps.sh --test   build, run and the whole test suite
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev
  libsqlcipher-dev sqlcipher
  libvmime-dev libgnutls28-dev libgsasl-dev
  libical-dev libvformat-dev
  qtkeychain-qt6-dev libsecret-1-0 qt6-networkauth-dev
  libglib2.0-dev libxcb1-dev
  xdg-utils qt6-translations-l10n
)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(
    dovecot-core dovecot-imapd dovecot-pop3d dovecot-submissiond
    openssl ca-certificates
    dbus gnome-keyring python3 python3-dbus-next xvfb at-spi2-core trayer
    weston qt6-wayland
    clang libclang-rt-14-dev
    desktop-file-utils appstream lintian dpkg-dev fakeroot file
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    # Installing needs root: a user runs this script again through sudo.
    if command -v sudo >/dev/null; then
      echo "installing as root through sudo: ${missing[*]}" >&2
      exec sudo -- "$(realpath "$0")" "$@"
    fi
    echo "missing packages: ${missing[*]} (run this script as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # Dovecot's packages would start the system service; the tests run their own.
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
