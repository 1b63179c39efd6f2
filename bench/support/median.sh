# Sourced by a benchmark's script for times it measures in the shell: `median` prints the
# median of the numbers on its standard input, one a line, by the rule of timings.h's median
# (nearest rank, the upper of two middles); nothing when there are none.
# shellcheck shell=bash
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int(0.5 * (NR - 1) + 0.5) + 1] }'; }
