#!/usr/bin/env bash
# Builds the game and starts it: installs what is missing first.
# usage: bash scripts/play.sh [options] [<rom>]   (no arguments: the stand-in title ROM)
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $(id -u) -eq 0 ]]; then
  bash scripts/deps.sh
elif [[ ! -f /opt/deps/deps.cmake ]]; then
  echo "play: dependencies are missing; run 'sudo bash scripts/deps.sh' once" >&2
  exit 1
fi
cmake -S . -B build -G Ninja -C /opt/deps/deps.cmake >/dev/null
# Only the game and what it needs (its libraries, the stand-in ROM, the shader
# presets); the test command builds the tests and benchmarks.
cmake --build build --target hollowmere
if [[ ! -x build/bin/hollowmere ]]; then
  echo "play: the game executable is not yet available in this build" >&2
  exit 1
fi
# Without arguments the game plays the stand-in title ROM this build carries.
if [[ $# -eq 0 ]]; then
  set -- "$PWD/build/title/hollowmere_standin.sfc"
fi
# The game runs in its own folder, where it keeps its files (config.ini,
# saves, the run report), so a play leaves the checkout as it found it. A
# path on the command line (the ROM, or the file or folder an option names)
# still counts from the checkout's root.
args=()
for a in "$@"; do
  if [[ -n $a && $a != -* && $a != /* ]]; then a=$PWD/$a; fi
  args+=("$a")
done
cd build/bin
exec ./hollowmere "${args[@]}"
