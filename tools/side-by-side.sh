#!/usr/bin/env bash
# Runs `make <stage>` for every stage named, all at once, each into a log of
# its own; then prints each log whole, in the order given, and fails when
# any stage failed. Each stage is a make of its own without -j, so no
# jobserver reaches the compilers that R CMD INSTALL starts.
set -u
mkdir -p .build/stages
for stage in "$@"; do
  (env -u MAKEFLAGS -u MFLAGS "${MAKE:-make}" --no-print-directory "$stage" \
     > ".build/stages/$stage.log" 2>&1
   echo $? > ".build/stages/$stage.status") &
done
wait
status=0
for stage in "$@"; do
  code=$(cat ".build/stages/$stage.status" 2>/dev/null || echo 1)
  echo "==== make $stage (exit $code)"
  cat ".build/stages/$stage.log"
  [ "$code" = 0 ] || status=1
done
exit "$status"
