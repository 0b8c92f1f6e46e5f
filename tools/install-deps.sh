#!/usr/bin/env bash
# Installs the R packages named on the command line that R cannot load yet:
# from Debian's packages (r-cran-NAME) when running as root with apt-get,
# otherwise, or when Debian has no such package, from CRAN through R's
# configured repositories.
set -euo pipefail

missing=()
for pkg in "$@"; do
  if ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  for pkg in "${missing[@]}"; do
    deb="r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1 || true
  done
fi

still=()
for pkg in "${missing[@]}"; do
  if ! Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1; then
    still+=("$pkg")
  fi
done
[ ${#still[@]} -eq 0 ] && exit 0

list=$(printf "'%s'," "${still[@]}")
Rscript -e "install.packages(c(${list%,}))"
for pkg in "${still[@]}"; do
  Rscript -e "quit(status = !requireNamespace('$pkg', quietly = TRUE))" >/dev/null 2>&1 || {
    echo "could not install the R package $pkg" >&2
    exit 1
  }
done
