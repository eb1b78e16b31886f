#!/usr/bin/env bash
# Builds everything and runs every test: installs what is missing first.
# usage: bash scripts/test.sh
#   TOLVANE_JOBS=<cores>           parallel build, test and fuzz jobs (default:
#                                  the cores this process may run on)
#   TOLVANE_FUZZ_CORE_SECONDS=<n>  the fuzz targets' whole budget in core-seconds,
#                                  split evenly over them and run TOLVANE_JOBS at
#                                  a time (default: 150 per job, at least 10 per
#                                  target; 0 skips them)
#   TOLVANE_FUZZ_SECONDS=<n>       the earlier setting: n seconds per target
# Prints the cores it runs on, then how long each phase took and the CPU time
# it used ("phase: <name> took <n>s (<m>s CPU)").
set -euo pipefail
cd "$(dirname "$0")/.."
cores=$(nproc 2>/dev/null || echo 2)
jobs=${TOLVANE_JOBS:-$cores}
echo "test: $cores cores ($(nproc --all 2>/dev/null || echo "$cores") on this machine), $jobs jobs"
started=$SECONDS

# The CPU seconds (user and system) of every command this script has waited
# for, into $cpu. `times` runs in this shell: in a subshell it would count none.
cpu_file=$(mktemp)
cpu_now() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { n = 0; for (i = 1; i <= 2; i++) { split($i, t, "m"); n += t[1] * 60 + t[2] }; printf "%d", n }' "$cpu_file")
}
phase_start=$SECONDS
phase_cpu=0
phase_done() {
  local cpu
  cpu_now
  echo "phase: $1 took $((SECONDS - phase_start))s ($((cpu - phase_cpu))s CPU)"
  phase_start=$SECONDS
  phase_cpu=$cpu
}
corpora=""
# The five slowest units of a tree's build, from ninja's log (the last time
# each was built), so a unit that grows is seen in every run. One over a
# minute is said so: every later change to what it includes waits on it.
# (awk reads the whole sorted list: head would end the pipe early, and sort's
# SIGPIPE would end this script under pipefail.)
slowest_units() {  # build dir
  awk 'NR > 1 && $4 ~ /\.o$/ { t[$4] = ($2 - $1) / 1000 } END { for (u in t) printf "%.1f %s\n", t[u], u }' \
    "$1/.ninja_log" | sort -rn | awk 'NR <= 5' | while read -r s u; do
    echo "slowest unit ($1): ${s}s $u"
    if awk -v s="$s" 'BEGIN { exit !(s > 60) }'; then echo "slowest unit ($1): $u took over 60s" >&2; fi
  done
}
trap 'rm -rf "$cpu_file" ${corpora:+"$corpora"}' EXIT

if [[ $(id -u) -eq 0 ]]; then
  bash scripts/deps.sh
elif [[ ! -f /opt/deps/deps.cmake ]]; then
  echo "test: dependencies are missing; run 'sudo bash scripts/deps.sh' once" >&2
  exit 1
fi
phase_done deps

# The sanitizer tree (clang, AddressSanitizer and UBSan): the headless tests
# and the libFuzzer targets, built once for both. -O1 with line tables keeps
# the asserts, reports file and line, and runs the fuzz targets at speed.
cmake -S . -B build-san -G Ninja -C /opt/deps/deps.cmake -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DTOLVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build-san --parallel "$jobs"
slowest_units build-san
if ! ctest --test-dir build-san --output-on-failure --parallel "$jobs" >build-san/ctest.log 2>&1; then
  cat build-san/ctest.log
  exit 1
fi
tail -n 3 build-san/ctest.log
phase_done sanitizer

# The fuzz targets, from the sanitizer tree. Each starts from a copy of its
# seeds (the checkout's and those the build made) with its dictionary and
# longest input (build-san/fuzz/<target>.options); crashes land in
# build-san/artifacts.
targets=()
for f in build-san/bin/fuzz_*; do
  if [[ -x $f ]]; then targets+=("$f"); fi
done
budget=${TOLVANE_FUZZ_CORE_SECONDS:-$((150 * jobs))}
if [[ -n ${TOLVANE_FUZZ_SECONDS:-} ]]; then  # the earlier setting, seconds per target
  budget=$((TOLVANE_FUZZ_SECONDS * ${#targets[@]}))
fi
if (( ${#targets[@]} > 0 && budget > 0 )); then
  fuzz_seconds=$(( budget / ${#targets[@]} > 10 ? budget / ${#targets[@]} : 10 ))
  mkdir -p build-san/artifacts
  corpora=$(mktemp -d)

  run_fuzz() {  # target program
    local f=$1 name corpus max dir
    local -a options
    name=$(basename "$f")
    corpus=$corpora/$name
    mkdir -p "$corpus"
    mapfile -t options <"build-san/fuzz/$name.options"
    while read -r dir; do
      if [[ -d $dir ]]; then cp -R "$dir/." "$corpus/"; fi
    done <"build-san/fuzz/$name.seeds"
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
      -artifact_prefix="build-san/artifacts/$name-" "$corpus" >"build-san/$name.log" 2>&1
  }

  at_once=$jobs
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
    tail -n 40 "build-san/$name.log" >&2 || true
    echo "fuzz: $name failed (log: build-san/$name.log)" >&2
  done
  (( ${#failed[@]} == 0 )) || exit 1
  for f in "${targets[@]}"; do
    echo "fuzz: $(basename "$f"): $(grep -E '^#[0-9]+' "build-san/$(basename "$f").log" | tail -n 1 | \
      sed -E 's/^#([0-9]+)[[:space:]]+[A-Z]+[[:space:]]+/\1 runs, /; s/[[:space:]]+/ /g')"
  done
  rm -rf "$corpora"
  corpora=""
fi
phase_done fuzz

# The thread-sanitizer tree: only the libraries below the frame runner and
# the one program that runs frames while the audio callback pulls on a thread
# of its own (tests/tsan). Unoptimised: it builds in well under a minute and
# the frames run in a few seconds.
cmake -S . -B build-tsan -G Ninja -C /opt/deps/deps.cmake -DTOLVANE_TSAN=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1" >/dev/null
cmake --build build-tsan --parallel "$jobs" --target test_tsan
slowest_units build-tsan
ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" -R '^TsanAudio\.'
phase_done tsan

# The main tree, with SDL, the host and the launcher: every test and bench
# program.
cmake -S . -B build -G Ninja -C /opt/deps/deps.cmake >/dev/null
cmake --build build --parallel "$jobs"
slowest_units build
ctest --test-dir build --output-on-failure --parallel "$jobs" | tee build/ctest.log
phase_done main
cpu_now
echo "phase: total took $((SECONDS - started))s (${cpu}s CPU)"
# The summary line last, after ctest's list of skipped tests.
grep -E '^[0-9]+% tests passed' build/ctest.log | tail -n 1
