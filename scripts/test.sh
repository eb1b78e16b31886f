#!/usr/bin/env bash
# Builds everything and runs every test: installs what is missing first.
# usage: bash scripts/test.sh
#   TOLVANE_FUZZ_SECONDS=45   how long each fuzz target runs (0 skips them)
#   TOLVANE_JOBS=$(nproc)     parallel build and test jobs; the fuzz targets
#                             run up to half as many at a time
# Prints how long each phase took ("phase: <name> took <n>s").
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${TOLVANE_JOBS:-$(nproc 2>/dev/null || echo 2)}
started=$SECONDS

phase_start=$SECONDS
phase_done() { echo "phase: $1 took $((SECONDS - phase_start))s"; phase_start=$SECONDS; }

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/deps.sh
elif [[ ! -f /opt/deps/deps.cmake ]]; then
  echo "test: dependencies are missing; run 'sudo bash scripts/deps.sh' once" >&2
  exit 1
fi
phase_done deps

# Sanitizer tree: the headless subsystems with AddressSanitizer and UBSan.
cmake -S . -B build-asan -G Ninja -DTOLVANE_WITH_SDL=OFF -DTOLVANE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan --parallel "$jobs"
if ! ctest --test-dir build-asan --output-on-failure --parallel "$jobs" >build-asan/ctest.log 2>&1; then
  cat build-asan/ctest.log
  exit 1
fi
tail -n 3 build-asan/ctest.log
phase_done sanitizer

# Fuzz tree (clang, libFuzzer). Each target starts from a copy of its seeds
# (the checkout's and those the build made) with its dictionary and longest
# input (build-fuzz/fuzz/<target>.options); crashes land in build-fuzz/artifacts.
fuzz_seconds=${TOLVANE_FUZZ_SECONDS:-45}
if compgen -G "tests/fuzz/fuzz_*.cpp" >/dev/null && [[ $fuzz_seconds != 0 ]]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -C /opt/deps/deps.cmake -DTOLVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-fuzz --parallel "$jobs"
  mkdir -p build-fuzz/artifacts
  corpora=$(mktemp -d)
  trap 'rm -rf "$corpora"' EXIT

  run_fuzz() {  # target program
    local f=$1 name corpus max dir
    local -a options
    name=$(basename "$f")
    corpus=$corpora/$name
    mkdir -p "$corpus"
    mapfile -t options <"build-fuzz/fuzz/$name.options"
    while read -r dir; do
      if [[ -d $dir ]]; then cp -R "$dir/." "$corpus/"; fi
    done <"build-fuzz/fuzz/$name.seeds"
    if [[ -z $(ls -A "$corpus") ]]; then
      echo "fuzz: $name has no seeds" >&2
      return 1
    fi
    # A seed longer than the target's longest input would be cut silently.
    max=${options[0]#-max_len=}
    if [[ -n $(find "$corpus" -type f -size +"${max}"c) ]]; then
      echo "fuzz: $name has seeds longer than its longest input ($max bytes)" >&2
      return 1
    fi
    "$f" "${options[@]}" -max_total_time="$fuzz_seconds" -print_final_stats=0 \
      -artifact_prefix="build-fuzz/artifacts/$name-" "$corpus" >"build-fuzz/$name.log" 2>&1
  }

  targets=()
  for f in build-fuzz/bin/fuzz_*; do targets+=("$f"); done
  at_once=$(( jobs / 2 > 0 ? jobs / 2 : 1 ))
  echo "fuzz: ${#targets[@]} targets for ${fuzz_seconds}s each, $at_once at a time"
  declare -A pid_of=()
  failed=()
  reap() {  # waits for one target, records it if it failed
    local done_pid rc=0 name
    wait -n -p done_pid "${!pid_of[@]}" || rc=$?
    name=${pid_of[$done_pid]}
    unset "pid_of[$done_pid]"
    if [[ $rc != 0 ]]; then failed+=("$name"); fi
  }
  for f in "${targets[@]}"; do
    while (( ${#pid_of[@]} >= at_once )); do reap; done
    run_fuzz "$f" &
    pid_of[$!]=$(basename "$f")
  done
  while (( ${#pid_of[@]} > 0 )); do reap; done
  for name in "${failed[@]}"; do
    tail -n 40 "build-fuzz/$name.log" >&2 || true
    echo "fuzz: $name failed (log: build-fuzz/$name.log)" >&2
  done
  (( ${#failed[@]} == 0 )) || exit 1
  for f in "${targets[@]}"; do
    echo "fuzz: $(basename "$f"): $(grep -E '^#[0-9]+' "build-fuzz/$(basename "$f").log" | tail -n 1 | \
      sed -E 's/^#([0-9]+)[[:space:]]+[A-Z]+[[:space:]]+/\1 runs, /; s/[[:space:]]+/ /g')"
  done
  rm -rf "$corpora"
  trap - EXIT
fi
phase_done fuzz

# The main tree, with SDL, the host and the launcher.
cmake -S . -B build -G Ninja -C /opt/deps/deps.cmake >/dev/null
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs" | tee build/ctest.log
phase_done main
echo "phase: total took $((SECONDS - started))s"
# The summary line last, after ctest's list of skipped tests.
grep -E '^[0-9]+% tests passed' build/ctest.log | tail -n 1
