#!/usr/bin/env bash
# Installs the R packages named on the command line that R cannot load yet:
# from Debian's packages (r-cran-NAME) when running as root with apt-get,
# otherwise, or when Debian has no such package, from CRAN through R's
# configured repositories.
set -euo pipefail

loadable() {
  Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1
}

not_loadable() {
  local pkg
  for pkg in "$@"; do loadable "$pkg" || echo "$pkg"; done
}

mapfile -t missing < <(not_loadable "$@")
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  apt-get update -qq >/dev/null 2>&1 || true
  for pkg in "${missing[@]}"; do
    deb="r-cran-$(echo "$pkg" | tr '[:upper:]' '[:lower:]')"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null 2>&1 || true
  done
fi

mapfile -t missing < <(not_loadable "${missing[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

list=$(printf "'%s'," "${missing[@]}")
# From the repositories R is configured with (Debian's R sets a CRAN mirror
# in Rprofile.site); without one, say so rather than pick an address here.
Rscript -e "repos <- getOption('repos'); if (is.null(repos) || any(repos == '@CRAN@')) stop('R has no package repository set: set options(repos = ...) in your Rprofile to install ${missing[*]}', call. = FALSE); install.packages(c(${list%,}))"
mapfile -t missing < <(not_loadable "${missing[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "could not install the R packages: ${missing[*]}" >&2
  exit 1
fi
