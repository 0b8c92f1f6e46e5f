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
exit $status
