#!/bin/sh
# Usage: bench/fuzz_savestate.sh [build-dir] [seconds]
# Runs the save-state loader fuzzer for a long time (default one hour); build
# first with
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DTOLVANE_FUZZ=ON && ninja -C build-fuzz fuzz_savestate
set -eu
build=${1:-build-fuzz}
seconds=${2:-3600}
corpus="$build/corpus/fuzz_savestate"
mkdir -p "$corpus"
echo "== fuzz_savestate for ${seconds}s"
"$build/bin/fuzz_savestate" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=400000 "$corpus"
