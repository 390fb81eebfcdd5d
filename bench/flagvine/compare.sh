#!/bin/sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# compare.sh OLD-FLAGVINE NEW-FLAGVINE
# Runs both programs over the same queries and reports every difference in standard output,
# standard error (debug trace included) or exit status: the test corpus with its queries,
# the bench's generated trees, and search paths with missing, empty, unreadable and
# non-directory entries. Exits 1 when anything differs.
set -eu
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
old=$(abs "$1")
new=$(abs "$2")
here=$(cd "$(dirname "$0")" && pwd)
corpus="$here/../../flagvine/tests/corpus"
queries="$here/../../flagvine/tests/corpus_queries.txt"
tmp=$(mktemp -d)
trap 'chmod -R u+rwx "$tmp"; rm -rf "$tmp"' EXIT

sh "$here/generate.sh" "$tmp/tree50" 50 tree
sh "$here/generate.sh" "$tmp/dag1000" 1000 dag
# A search path with every kind of odd entry.
mkdir -p "$tmp/odd/a" "$tmp/odd/b" "$tmp/odd/noread" "$tmp/odd/b/sub"
cp "$tmp/tree50/p3.vine" "$tmp/odd/a/p3.vine"
cp "$tmp/tree50/p7.vine" "$tmp/tree50/p8.vine" "$tmp/odd/b/"
cp "$tmp/tree50/p3.vine" "$tmp/odd/b/p3-uninstalled.vine"
cp "$tmp/tree50/p7.vine" "$tmp/odd/noread/p7.vine"
cp "$tmp/tree50/p8.vine" "$tmp/odd/b/sub/p8.vine"
cp "$tmp/tree50/p8.vine" "$tmp/odd/b/P9.vine"
ln -s p7.vine "$tmp/odd/b/p7-uninstalled.vine"
ln -s nowhere "$tmp/odd/b/dangling.vine"
mkdir "$tmp/odd/b/dir.vine"
# Reading a FIFO by path blocks, so it sits in a directory that is never listed.
mkdir "$tmp/odd/c"
mkfifo "$tmp/odd/c/fifo.vine"
cp "$tmp/tree50/p8.vine" "$tmp/odd/b/locked.vine"
chmod 0 "$tmp/odd/b/locked.vine"
chmod 0111 "$tmp/odd/noread"
touch "$tmp/odd/plainfile"

# check LABEL ARGS...: the environment is already exported; results are appended to files
# so checks in subshells count too.
check() {
  label=$1
  shift
  echo x >>"$tmp/count"
  set +e
  "$old" "$@" >"$tmp/o.out" 2>"$tmp/o.err"
  os=$?
  "$new" "$@" >"$tmp/n.out" 2>"$tmp/n.err"
  ns=$?
  set -e
  if [ "$os" != "$ns" ] || ! cmp -s "$tmp/o.out" "$tmp/n.out" || ! cmp -s "$tmp/o.err" "$tmp/n.err"
  then
    echo x >>"$tmp/differ"
    echo "DIFFERS ($label): $* (status $os vs $ns)"
    diff "$tmp/o.out" "$tmp/n.out" | head -5 || true
    diff "$tmp/o.err" "$tmp/n.err" | head -5 || true
  fi
}
# Each query with and without the debug trace.
both() {
  label=$1
  shift
  check "$label" "$@"
  FLAGVINE_DEBUG_SPEW=1 check "$label +spew" "$@"
}
: >"$tmp/count"
: >"$tmp/differ"

export FLAGVINE_LIBDIR=
cd "$corpus/.."
# The corpus queries: "@" lines set the environment of the next "$" line.
envs=""
while IFS= read -r line; do
  case $line in
  "@ "*) envs="$envs ${line#@ }" ;;
  "\$ "*)
    # Shell words as the test reads them: < and > are comparison operators, not redirections.
    eval "set -- $(printf '%s\n' "${line#\$ }" | sed 's/[<>]/\\&/g')"
    # shellcheck disable=SC2086
    (export FLAGVINE_PATH=corpus $envs && both corpus "$@")
    envs=""
    ;;
  esac
done <"$queries"

for name in corpus/*.vine; do
  pkg=$(basename "$name" .vine)
  FLAGVINE_PATH=corpus both each --cflags --libs --print-requires "$pkg"
  FLAGVINE_PATH=corpus both each-path --static --libs "$name"
done

FLAGVINE_PATH="$tmp/tree50" both tree --cflags --libs p0
FLAGVINE_PATH="$tmp/tree50" both tree --static --libs --print-requires p0 p1 p49
FLAGVINE_PATH="$tmp/tree50" both tree --list-all
# A descriptor named by its path whose key is also on the search path: two records, one key.
mkdir "$tmp/samekey"
sed 's/-DP3=1/-DOTHER=1/' "$tmp/tree50/p3.vine" >"$tmp/samekey/p3.vine"
FLAGVINE_PATH="$tmp/tree50" both samekey --cflags --libs p3 "$tmp/samekey/p3.vine" p1
FLAGVINE_PATH="$tmp/tree50" both samekey --static --libs "$tmp/samekey/p3.vine" p3 p7
FLAGVINE_PATH="$tmp/tree50" FLAGVINE_DISABLE_UNINSTALLED=1 both tree --cflags p0
# Variable overrides from the environment, with names of the same length as others set.
FLAGVINE_PATH="$tmp/tree50" FLAGVINE_P3_PREFIX=/o FLAGVINE_P4_PREFIX_= FLAGVINE_P40_LIBDIR=/l \
  FLAGVINE_P1_EXEC_PREFIX=/e both tree --cflags --libs --variable=prefix p0 p3 p4
(cd "$corpus/.." && FLAGVINE_PATH=corpus FLAGVINE_GLIB_2_0_PREFIX=/g both override --cflags --libs \
  --define-variable=prefix=/d gio-2.0)
FLAGVINE_PATH="$tmp/dag1000" both dag --cflags --libs p0
FLAGVINE_PATH="$tmp/dag1000" check dag --list-all

odd="$tmp/odd"
for path in "$odd/a;$odd/b" "$odd/b;$odd/a" "$odd/noread;$odd/b" "$odd/plainfile;$odd/missing;;$odd/b" \
  "$odd/a/;$odd/b//" "$odd/b/sub/..;$odd/a" "$odd/b\\sub;$odd/b" "$odd/a;$odd/a/../b" "" ";" \
  "$tmp/tree50;$odd/b" "$odd/c;$odd/b"; do
  for q in p3 p7 p8 P9 p9 sub/p8 ../b/p8 dangling dir fifo locked p7-uninstalled nosuch; do
    FLAGVINE_PATH=$path both odd --print-errors --modversion "$q"
    FLAGVINE_PATH=$path both odd --print-errors --cflags --libs --print-provides "$q" p8
  done
  case $path in
  *odd/c*) ;;
  *) FLAGVINE_PATH=$path both odd --list-all ;;
  esac
done
# System directories in the flags, removed or allowed.
mkdir "$tmp/sys"
printf '%s\n' 'Name: sys' 'Description: d' 'Version: 1' 'Requires: sub' \
  'Cflags: -I/usr/include -I /usr/include -I/usr/include/x -isystem /usr/include -DX' \
  'Libs: -L/usr/lib -L /usr/lib -L/lib -L"/usr/lib" -lsys' >"$tmp/sys/sys.vine"
printf '%s\n' 'Name: sub' 'Description: d' 'Version: 1' 'Cflags: -I/opt/inc -I/usr/include' \
  'Libs: -L/lib -L/opt/lib -lsub' >"$tmp/sys/sub.vine"
# Blanks of every kind around values, empty values and unknown keywords.
printf 'Name:  blank \t\nDescription:\v d \f\r\nVersion:1 \nURL:\nCflags: \t -DA  -DB \t\nLibs:\nFoo: x\nv = 1 \t\n' \
  >"$tmp/sys/blank.vine"
(export FLAGVINE_PATH="$tmp/sys" && both blank --cflags --libs --modversion --print-variables blank)
(export FLAGVINE_PATH="$tmp/sys" && both blank --variable=v --list-all)
for env in "" FLAGVINE_ALLOW_SYSTEM_CFLAGS=1 FLAGVINE_ALLOW_SYSTEM_LIBS= \
  FLAGVINE_SYSTEM_LIBRARY_PATH=/usr/lib\;/lib FLAGVINE_SYSTEM_INCLUDE_PATH=/opt/inc CPATH=/usr/include/x; do
  # shellcheck disable=SC2086
  (export FLAGVINE_PATH="$tmp/sys" $env && both sys --cflags --libs sys && both sys --msvc-syntax --libs sys)
done
# A descriptor named by path, and the self package.
FLAGVINE_PATH="$odd/b" both named --modversion "$odd/a/p3.vine" "$odd/b/locked.vine" flagvine
FLAGVINE_PATH="$odd/b" both named --print-errors --libs "$odd/b/dir.vine" "$odd/b/dangling.vine"

count=$(wc -l <"$tmp/count")
differ=$(wc -l <"$tmp/differ")
echo "$count runs compared, $differ differ"
[ "$differ" -eq 0 ]
