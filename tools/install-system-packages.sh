#!/usr/bin/env bash
# Installs the named Debian packages (a tool the tests need that this machine
# lacks); needs root and apt-get.
set -euo pipefail
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "please install: $*" >&2
  exit 1
fi
apt-get update -qq >/dev/null 2>&1 || true
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@" >/dev/null
