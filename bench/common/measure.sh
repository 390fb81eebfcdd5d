# SPDX-License-Identifier: LGPL-2.1-or-later
# Sourced by the benchmark scripts: side-by-side timing in both modes, and the lines they print.
# Needs $alternate (the kit_alternate program).

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# alternate_modes CPU RUNS -- COMMAND... [-- COMMAND...]: the commands alternating, RUNS rounds,
# first unpinned, then pinned to processor CPU; one line per mode: the mode, then the median
# wall and CPU microseconds of each command.
alternate_modes() {
  cpu=$1
  runs=$2
  shift 2
  echo unpinned $("$alternate" --cpu "$runs" "$@")
  echo pinned $(taskset -c "$cpu" "$alternate" --cpu "$runs" "$@")
}

# scaling_line LABEL SMALL LARGE WALL-SMALL CPU-SMALL WALL-LARGE CPU-LARGE [NOTE]: one side of a
# scaling measurement, in milliseconds, with the large/small ratios.
scaling_line() {
  printf '  %-11s %5s %9s / %9s   %5s %9s / %9s   ratio wall %sx cpu %sx %s\n' "$1" "$2" \
    "$(ratio "$4" 1000)" "$(ratio "$5" 1000)" "$3" "$(ratio "$6" 1000)" "$(ratio "$7" 1000)" \
    "$(ratio "$6" "$4")" "$(ratio "$7" "$5")" "${8:-}"
}
