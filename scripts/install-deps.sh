#!/usr/bin/env bash
# Installs every system package the project needs on Debian 12. Safe to run again.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format procps
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # catalogue
  libsqlite3-dev sqlite3
  # shared
  libfmt-dev libspdlog-dev nlohmann-json3-dev libicu-dev libutf8proc-dev
  # audio: decoding, tags, loudness, FFT
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libtag1-dev libebur128-dev libfftw3-dev
  # digests and downloads
  librust-blake3-dev b3sum libssl-dev libcurl4-openssl-dev
  # fixtures
  sox
  python3-onnx
  # the export test copies a stick tree into a FAT32 image
  dosfstools mtools
  # the window: GTK 3 and WebKitGTK, driven in tests by WebKitWebDriver under Xvfb
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver xvfb xauth dbus-daemon dbus-x11 x11-utils
  # sound: libpulse, and private PulseAudio and PipeWire servers for the sound tests
  libpulse-dev pulseaudio pulseaudio-utils pipewire wireplumber pipewire-pulse
  # the page: the browser preview's tests run in Debian's Chromium
  chromium chromium-driver
)

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${packages[@]}"

# ONNX Runtime's shared library and C/C++ headers come from the npm registry, pinned by the
# committed lock file; CMake builds against them where npm puts them.
if ! command -v node >/dev/null; then $sudo apt-get install -y --no-install-recommends nodejs npm; fi
if ! command -v npm >/dev/null; then $sudo apt-get install -y --no-install-recommends npm; fi
(cd "$(dirname "$0")/../third_party/onnxruntime" && npm ci --ignore-scripts --no-audit --no-fund)

# The real-window tests' WebDriver client, pinned by its committed lock file.
(cd "$(dirname "$0")/../app/tests/window" && npm ci --no-audit --no-fund)
# The page's toolchain and libraries, pinned by its lock file (runs on Debian's Node.js 18 too).
(cd "$(dirname "$0")/../ui" && npm ci --ignore-scripts --no-audit --no-fund)
