#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (run as root).
# Packages already present are left alone, so a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates python3
  libasio-dev nlohmann-json3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  libwxgtk-webview3.2-dev libvncserver-dev libsodium-dev libcurl4-openssl-dev libbrotli-dev brotli
  ffmpeg xvfb xauth x11-utils xdotool dbus dbus-x11 imagemagick
  chromium socat iproute2 minisign x11vnc
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64
  clang libclang-rt-14-dev llvm
  libxml2-utils
  libgcrypt20-dev libgcrypt-mingw-w64-dev openssl
  # The web view decodes the screen's H.264 through GStreamer: its parser and
  # decoder are only recommended by WebKitGTK, which --no-install-recommends skips.
  gstreamer1.0-plugins-bad gstreamer1.0-libav libgl1-mesa-dri
  zlib1g-dev libz-mingw-w64-dev x11-xserver-utils
  # The sanitizer and fuzz trees build through it.
  ccache
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "[install-deps] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "[install-deps] all packages present"
fi
