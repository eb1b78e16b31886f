#!/bin/sh
# Usage: bench/fuzz_mods.sh [build-dir] [seconds-per-target]
# Runs the four mod-system fuzzers (archive, inflate, manifest, state file)
# for a long time each; build first with
#   CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DTOLVANE_FUZZ=ON &&
#     ninja -C build-fuzz fuzz_mod_archive fuzz_inflate fuzz_manifest fuzz_mod_state
set -eu
build=${1:-build-fuzz}
seconds=${2:-3600}
for target in fuzz_mod_archive fuzz_inflate fuzz_manifest fuzz_mod_state; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  "$build/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 "$corpus"
done
