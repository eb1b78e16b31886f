#!/usr/bin/env bash
# Builds everything and runs every test: installs what is missing first.
# usage: bash scripts/test.sh
#   TOLVANE_FUZZ_SECONDS=60   how long each fuzz target runs (0 skips them)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOLVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/deps.sh
elif [[ ! -f /opt/deps/deps.cmake ]]; then
  echo "test: dependencies are missing; run 'sudo bash scripts/deps.sh' once" >&2
  exit 1
fi

# Sanitizer tree: the headless subsystems with AddressSanitizer and UBSan.
cmake -S . -B build-asan -G Ninja -DTOLVANE_WITH_SDL=OFF -DTOLVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan --parallel "$jobs"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs" | tail -n 3

# Fuzz tree (clang, libFuzzer): each target runs for a while from an empty corpus.
fuzz_seconds=${TOLVANE_FUZZ_SECONDS:-60}
if compgen -G "tests/fuzz/fuzz_*.cpp" >/dev/null && [[ $fuzz_seconds != 0 ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DTOLVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz --parallel "$jobs"
  for f in build-fuzz/bin/fuzz_*; do
    echo "fuzz: $(basename "$f") for ${fuzz_seconds}s"
    corpus=$(mktemp -d)
    "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" >"build-fuzz/$(basename "$f").log" 2>&1 ||
      { tail -n 40 "build-fuzz/$(basename "$f").log" >&2; echo "fuzz: $(basename "$f") failed" >&2; exit 1; }
    rm -rf "$corpus"
  done
fi

# The main tree, with SDL, the host and the launcher.
cmake -S . -B build -G Ninja -C /opt/deps/deps.cmake >/dev/null
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" | tee build/ctest.log
# The summary line last, after ctest's list of skipped tests.
grep -E '^[0-9]+% tests passed' build/ctest.log | tail -n 1
