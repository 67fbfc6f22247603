#!/bin/sh
# Installs everything Trelvix needs to build, run and test on Debian 12.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
    build-essential cmake pkg-config \
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins \
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev \
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-x gstreamer1.0-tools \
    gstreamer1.0-plugins-ugly gstreamer1.0-libav \
    libjpeg62-turbo-dev libjpeg-turbo-progs libxcb1-dev libxcb-xtest0-dev \
    libexiv2-dev libimage-exiftool-perl \
    libgtest-dev \
    ffmpeg mkvtoolnix \
    xvfb xauth openbox fonts-dejavu-core clang-format v4l-utils \
    weston qt6-wayland \
    dpkg-dev fakeroot lintian desktop-file-utils appstream udev >/dev/null
