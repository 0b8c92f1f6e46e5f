#!/usr/bin/env bash
# Every source that can do gene arithmetic (it includes Chromosome.h,
# Population.h or RandomStream.h) must include no_fused_multiply_add.h before
# anything else: a fused multiply-add rounds once where R rounds twice, and
# only a compiler that fuses by default (aarch64 GCC) would show the lapse.
set -euo pipefail
cd "$(dirname "$0")/../src"
status=0
for source in *.cpp; do
  if grep -q -E '#include "(Chromosome|Population|RandomStream)\.h"' "$source"; then
    first=$(grep -m 1 '#include' "$source")
    if [ "$first" != '#include "no_fused_multiply_add.h"' ]; then
      echo "src/$source does gene arithmetic but its first include is $first, not no_fused_multiply_add.h" >&2
      status=1
    fi
  fi
done
[ $status -eq 0 ] && echo "sources: every gene-arithmetic source includes no_fused_multiply_add.h first"

# R calls that can raise an R error run under RSafe's protection only.
Rscript ../tools/check-r-calls.R . || status=1

# A function that builds an R object for another part of the library
# returns a protected handle (Rcpp::RObject, an Rcpp vector): a bare SEXP
# handed on is unprotected in its caller, and the next allocation there can
# collect it. The bare SEXPs left return objects something already protects
# (a call's cells, the seed anchor), objects the hot path stores at once
# (documented at their declaration), or serve the handle-returning wrapper
# beside them; each is named here with its owner.
bare_allowed='Chromosome::newFatherMatrix Chromosome::newGenesVector Chromosome::newLineMatrix
RFunctionCall::argument RFunctionCall::invoke RFunctionCall::lastAnswer
RFunctionCall::argumentCell RFunctionCall::runProtected
RandomStream::seedAtFailedCallbackStart RandomStream::currentSeed RunState::asList'
while IFS=: read -r header line; do
  name=$(sed -n "${line}p" "$header" | sed -E 's/.*SEXP ([A-Za-z_]+)\(.*/\1/')
  class=$(sed -n "1,${line}p" "$header" | grep -E '^(class|struct) [A-Za-z]+' | tail -1 | awk '{print $2}')
  qualified=${class:+$class::}$name
  if ! printf '%s\n' $bare_allowed | grep -qx "$qualified"; then
    echo "src/$header: $qualified returns a bare SEXP; return a protected handle (Rcpp::RObject)" >&2
    status=1
  fi
done < <(grep -n -E '^ *(static )?SEXP [A-Za-z_]+\(' ./*.h | grep -v '^./entry_points.h' | sed -E 's/^\.\/([^:]+):([0-9]+):.*/\1:\2/')
[ $status -eq 0 ] && echo "sources: no function outside the entry points hands on an unprotected R object"

# src/README.md names the classes, members, files and entry points it
# describes: every one must still exist, so that the description cannot
# silently outlive the code.
named=0
for member in $(grep -o '`[A-Za-z]*::[A-Za-z]*`' README.md | tr -d '`' | sort -u); do
  class=${member%%::*}
  name=${member##*::}
  # Rcpp's own names are Rcpp's to keep.
  [ "$class" = Rcpp ] && continue
  named=$((named + 1))
  owners=$(grep -l -E "^(class|struct|namespace) $class\b" ./*.h ./*.cpp || true)
  if [ -z "$owners" ] || ! cat $owners | grep -q -w "$name"; then
    echo "src/README.md names $member, which no class or namespace $class in src/ has" >&2
    status=1
  fi
done
for file in $(grep -o '`[A-Za-z_]*\.\(cpp\|h\)`' README.md | tr -d '`' | sort -u); do
  named=$((named + 1))
  if [ ! -f "$file" ]; then
    echo "src/README.md names $file, which is not in src/" >&2
    status=1
  fi
done
for entry in $(grep -o '`tavelo_[a-z_]*`' README.md | tr -d '`' | sort -u); do
  named=$((named + 1))
  if ! grep -q "\"$entry\"" registration.cpp; then
    echo "src/README.md names the entry point $entry, which registration.cpp does not register" >&2
    status=1
  fi
done
for entry in $(grep -o '{"tavelo_[a-z_]*"' registration.cpp | tr -d '{"' | sort -u); do
  if ! grep -q "\`$entry\`" README.md; then
    echo "registration.cpp registers $entry, which src/README.md does not describe" >&2
    status=1
  fi
done
for class in $(grep -o '^| `[A-Z][A-Za-z]*`' README.md | tr -d '|` ' | sort -u); do
  named=$((named + 1))
  if [ ! -f "$class.h" ] && ! grep -q -E "(class|struct) $class\b" ./*.h; then
    echo "src/README.md describes $class, which no header in src/ declares" >&2
    status=1
  fi
done
# R functions it places in a file of R/ ("`f()` in `R/file.R`") must be
# defined there.
while read -r function file; do
  named=$((named + 1))
  if [ ! -f "../$file" ]; then
    echo "src/README.md places $function() in $file, which does not exist" >&2
    status=1
  elif ! grep -q -E "^$function <- function" "../$file"; then
    echo "src/README.md places $function() in $file, which does not define it" >&2
    status=1
  fi
done < <(grep -o -E '`[a-z_]+\(\)` in `R/[a-z_]+\.R`' README.md | tr -d '`()' | sed 's/ in / /' | sort -u)
[ $status -eq 0 ] && echo "sources: the $named classes, members, files, entry points and R functions src/README.md names exist"
exit $status
