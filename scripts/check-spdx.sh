#!/bin/sh
# scripts/check-spdx.sh [REPOSITORY]
# Lists the hand-written source files and scripts tracked by git that lack an
# "SPDX-License-Identifier:" line among their first five lines, one path per line; exits 1
# when it lists any. Fixtures, fuzz corpora, golden files and example data are not sources and
# are not listed.
set -eu
cd "${1:-$(dirname "$0")/..}"
missing=0
for file in $(git ls-files | grep -E '(\.(c|cc|h|cmake|sh|bash|lua|py)|CMakeLists\.txt|Makefile|^\.ci/run)$' |
  grep -v -E '(^|/)(fixtures|testdata|golden)/|/tests/corpus|/fuzz/[^/]*corpus[^/]*/|^examples/[^/]+/data/'); do
  if ! head -n 5 "$file" | grep -q 'SPDX-License-Identifier:'; then
    echo "$file"
    missing=1
  fi
done
exit $missing
