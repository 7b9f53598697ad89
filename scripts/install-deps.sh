#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, packaging and the demo need.
# Skips apt-get entirely when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config git ca-certificates
  clang clang-format libclang-rt-14-dev
  googletest libgtest-dev libbenchmark-dev
  qt6-base-dev dbus dbus-x11
  dovecot-imapd libxml2-utils libssl-dev openssl
  python3
  # Python's e-mail test messages, for the differential test (testing/differential/)
  libpython3.11-testsuite
  # the compressed connection (net/deflate_transport)
  zlib1g-dev
  # building and checking the Debian packages
  dpkg-dev lintian man-db mmdebstrap
  # benchmark peers (bench/): GNU time, mbsync and GMime
  time isync libgmime-3.0-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(sudo)
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
