#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the parser fuzzer with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for a bounded time. Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR SECONDS CORE_SOURCE...
# The records core's sources come from its build target, so that the list lives in one place.
set -euo pipefail
source_dir=$1
work_dir=$2
seconds=$3
core_sources=("${@:4}")
if [ ${#core_sources[@]} -eq 0 ]; then
    echo "no records core sources given" >&2
    exit 2
fi

clangxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$clangxx" ]; then
    echo "clang++ not found; install the packages of script/packages.txt" >&2
    exit 1
fi

mkdir -p "$work_dir/corpus"
fuzzer=$work_dir/parse_table_fuzzer
"$clangxx" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I "$source_dir/src" \
    "$source_dir/tests/fuzz/parse_table_fuzzer.cpp" "${core_sources[@]}" \
    -o "$fuzzer"

# Seeds: a full table, a table with odd time fields, a result line.
sep='>*<'
table=$sep
for place in 1 2 3 4 5 6 7 8 9 10; do table+="player$place$sep$place.5$sep"; done
printf '%s' "$table" >"$work_dir/corpus/seed-table"
printf '%s' "$sep x$sep 1 2.5 $sep&H1F$sep&O17$sep-1.5D+2$sep" >"$work_dir/corpus/seed-times"
printf '%s' " 1%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20%20Anonymous      35.2" \
    >"$work_dir/corpus/seed-line"

cd "$work_dir"
exec "$fuzzer" -max_total_time="$seconds" -max_len=40000 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 corpus
