#!/bin/sh
# Installs the Debian packages that building, testing and running qx need,
# and only those that are missing.  Run as root (or with sudo available).
set -e
PKGS="cmake g++ make pkg-config libgtest-dev libasound2-dev clang libclang-rt-14-dev \
tmux socat lrzsz gkermit ckermit vttest sox libvterm-dev python3 python3-pyte pv \
inetutils-telnetd inetutils-inetd"
PKGS="$PKGS ansilove"
PKGS="$PKGS time"
PKGS="$PKGS libssh-dev openssh-server openssh-client"
# `install-deps.sh bench`: the benchmarks' peers too.
[ "$1" = "bench" ] && PKGS="$PKGS minicom picocom"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq $missing
