#!/usr/bin/env bash
# peer_speed.sh - the game's own frame beside the emulator most players would
# pick instead, on the same ROMs for the same number of frames, in one run.
#
#   bash bench/peer_speed.sh [--executable] [BUILD_DIR] [FRAMES]
#
# BUILD_DIR (default: build) must hold a built tree (bench_game_frames,
# bench_retro_frontend, the stand-in title, bench/cputest.sfc and the wait
# programs of bench/waits: a CPU test ending in `jmp *`, an NMI-driven loop
# waiting in WAI and in a $4210 poll, a mode 7 scene with per-line HDMA and
# 128 moving sprites, mode 7 with four HDMA channels writing the matrix and
# scroll on every line under 128 sprites, sprites over mode 7 with colour
# math and windows, an H-IRQ on every line whose handler copies sixteen
# colours to CGRAM with a general DMA) and bench/superfx's programs (the
# SuperFX filling polygons and plotting pixels at each depth while the main
# CPU polls GO; the SuperFX drawing a frame that the main CPU copies to VRAM
# with a general DMA and shows, HDMA on INIDISP, waiting for vertical blank
# before it starts the chip again; the SuperFX drawing while the main CPU
# waits for one line after another by latching and reading the vertical
# counter from work RAM, then sets each band's colours by DMA) and the SA-1
# test program (both processors compute and hand results over, then each
# waits in a loop). The peer
# is Debian's libretro-bsnes-mercury-performance core, installed with
# apt-get when missing; it is run headless by bench_retro_frontend and used
# only as a black box for this figure. For each ROM the script prints both
# lines and the ratio game / peer; for the title also the interpreter alone
# and the ratio compiled / interpreted (once, and as the best of three
# alternating rounds of each; for each ROM also game / peer as the best of
# three alternating rounds). Each ratio comes by wall-clock time
# and, steadier on a busy machine, by the CPU time each process got. At the
# end come the geometric mean and the lowest of the best-of-three ratios.
#
# With --executable the game is the game executable itself, as a user runs
# it with nothing else limiting it: headless (SDL's dummy video driver),
# pacing off and sound off, in a temporary folder of its own; each ROM gives
# game / peer by CPU time as the best of three alternating rounds, then the
# geometric mean and the lowest; the same runs also give the executable as a
# whole process (start-up included, the CPU time the process got) against
# the peer's frames alone, as a player would compare them, with its own
# geometric mean and lowest. The same rounds also run the bench's own
# frame (per-pixel renderer, the executable's here) and give executable /
# bench: the share of the bench's frames/s the host keeps, with the lowest
# share at the end.
set -euo pipefail

mode=bench
if [ "${1:-}" = "--executable" ]; then
  mode=executable
  shift
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
frames=${2:-3000}
package=libretro-bsnes-mercury-performance
core=/usr/lib/x86_64-linux-gnu/libretro/bsnes_mercury_performance_libretro.so

if [ ! -f "$core" ]; then
  echo "peer_speed: installing $package" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$package" >&2
fi
[ -f "$core" ] || { echo "peer_speed: $core is missing after the install" >&2; exit 1; }

game="$build/bin/bench_game_frames"
peer="$build/bin/bench_retro_frontend"
for tool in "$game" "$peer"; do
  [ -x "$tool" ] || { echo "peer_speed: $tool is not built (cmake --build $build)" >&2; exit 1; }
done

roms=("$build/title/hollowmere_standin.sfc" "$build/bench/cputest.sfc" "$build/bench/jmploop.sfc"
  "$build/bench/waitnmi.sfc" "$build/bench/mode7.sfc" "$build/bench/sprites.sfc" "$build/bench/m7hdma.sfc"
  "$build/bench/m7math.sfc" "$build/bench/hirqcg.sfc" "$build/bench/polyfill.sfc" "$build/bench/sfxshow.sfc"
  "$build/bench/sfxbeam.sfc" "$build/bench/sa1test.sfc")
for rom in "${roms[@]}"; do
  [ -f "$rom" ] || { echo "peer_speed: $rom is not built" >&2; exit 1; }
done

fps() { sed -n 's/.*: \([0-9][0-9]*\) frames\/s.*/\1/p' | tail -n 1; }
cpu_fps() { sed -n 's/.*: \([0-9][0-9]*\) CPU frames\/s.*/\1/p' | tail -n 1; }

# The best CPU frames/s of each of two commands (strings for eval) over three
# rounds, the two alternating: a busy machine's noise is larger than some of
# the differences measured here. Prints "A B".
best_of_rounds() {
  local best_a=0 best_b=0 v round
  for round in 1 2 3; do
    v=$(eval "$1" 2>/dev/null | cpu_fps)
    [ "${v:-0}" -gt "$best_a" ] && best_a=$v
    v=$(eval "$2" 2>/dev/null | cpu_fps)
    [ "${v:-0}" -gt "$best_b" ] && best_b=$v
  done
  echo "$best_a $best_b"
}

# The ratios of the best-of-three rounds, one a line, for the summary.
ratios=$(mktemp)
work=$(mktemp -d)
trap 'rm -rf "$ratios" "$work"' EXIT
# A command that fails ends the run (set -e); say which, so a cut-short
# table is never taken for a whole one.
trap 'echo "peer_speed: stopped at line $LINENO: $BASH_COMMAND (exit $?)" >&2' ERR

summary() {
  awk -v what="$1" '{ s += log($1); n++; if (min == "" || $1 < min) min = $1 }
    END { if (n) printf "%s: geometric mean of game / peer over %d programs: %.2f, lowest %.2f\n", what, n, exp(s / n), min }' "${2:-$ratios}"
}

if [ "$mode" = executable ]; then
  exe="$build/bin/hollowmere"
  [ -x "$exe" ] || { echo "peer_speed: $exe is not built (cmake --build $build)" >&2; exit 1; }
  printf '[General]\nDisableFrameDelay = 1\n[Graphics]\nNewRenderer = 0\n[Sound]\nEnableAudio = 0\n' >"$work/config.ini"
  shares=$(mktemp)
  whole=$(mktemp)
  # The executable's CPU frames/s from its closing line, then the frames/s of
  # the whole process's CPU time (user and system, start-up and exit
  # included): "FRAMES WHOLE".
  exe_fps() {
    local out t
    out=$( { TIMEFORMAT='%U %S'; time (cd "$work" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      TOLVANE_RUN_FRAMES="$frames" "$exe" --no-launcher --config "$work/config.ini" --rom "$1" >"$work/exe.log" 2>&1 || true); } 2>&1)
    t=$(sed -n 's/.*frame service:.* cpu_seconds=\([0-9.]*\).*/\1/p' "$work/exe.log" | tail -n 1)
    echo "${t:-0} $out" | awk -v f="$frames" '{ w = $2 + $3; printf "%d %d\n", ($1 > 0 ? f / $1 : 0), (w > 0 ? f / w : 0) }'
  }
  for rom in "${roms[@]}"; do
    best_g=0 best_p=0 best_b=0 best_w=0
    for round in 1 2 3; do
      read -r v w <<<"$(exe_fps "$rom")"
      [ "${v:-0}" -gt "$best_g" ] && best_g=$v
      [ "${w:-0}" -gt "$best_w" ] && best_w=$w
      v=$("$peer" "$core" "$rom" "$frames" 2>/dev/null | cpu_fps)
      [ "${v:-0}" -gt "$best_p" ] && best_p=$v
      v=$("$game" "$rom" "$frames" 2>/dev/null | cpu_fps)
      [ "${v:-0}" -gt "$best_b" ] && best_b=$v
    done
    awk -v r="$(basename "$rom")" -v g="$best_g" -v p="$best_p" \
      'BEGIN { printf "%s: executable / peer, best of 3 alternating rounds: %d / %d CPU frames/s = %.2f (headless, pacing and sound off)\n", r, g, p, g / p }'
    awk -v r="$(basename "$rom")" -v g="$best_g" -v b="$best_b" \
      'BEGIN { printf "%s: executable / bench, best of 3 alternating rounds: %d / %d CPU frames/s = %.0f%%\n", r, g, b, (b > 0 ? 100 * g / b : 0) }'
    awk -v r="$(basename "$rom")" -v w="$best_w" -v p="$best_p" \
      'BEGIN { printf "%s: executable as a whole process / peer frames, best of 3 alternating rounds: %d / %d CPU frames/s = %.2f (start-up included)\n", r, w, p, (p > 0 ? w / p : 0) }'
    awk -v g="$best_g" -v p="$best_p" 'BEGIN { if (p > 0) printf "%.4f\n", g / p }' >>"$ratios"
    awk -v w="$best_w" -v p="$best_p" 'BEGIN { if (p > 0 && w > 0) printf "%.4f\n", w / p }' >>"$whole"
    awk -v r="$(basename "$rom")" -v g="$best_g" -v b="$best_b" 'BEGIN { if (b > 0) printf "%.1f %s\n", 100 * g / b, r }' >>"$shares"
  done
  summary "executable"
  summary "executable as a whole process" "$whole"
  sort -n "$shares" | head -n 1 | awk '{ printf "executable: lowest share of the bench'"'"'s frames/s: %s%% (%s)\n", $1, $2 }'
  rm -f "$shares" "$whole"
  exit 0
fi

for rom in "${roms[@]}"; do
  game_cmd=$(printf '%q ' "$game" "$rom" "$frames")
  peer_cmd=$(printf '%q ' "$peer" "$core" "$rom" "$frames")
  read -r best_g best_p <<<"$(best_of_rounds "$game_cmd" "$peer_cmd")"
  awk -v r="$(basename "$rom")" -v g="$best_g" -v p="$best_p" \
    'BEGIN { printf "%s: game / peer, best of 3 alternating rounds: %d / %d CPU frames/s = %.2f (per-pixel renderer)\n", r, g, p, g / p }'
  awk -v g="$best_g" -v p="$best_p" 'BEGIN { if (p > 0) printf "%.4f\n", g / p }' >>"$ratios"
  peer_line=$("$peer" "$core" "$rom" "$frames" 2>/dev/null)
  game_line=$("$game" "$rom" "$frames" 2>/dev/null)
  layered_line=$("$game" "$rom" "$frames" --layered 2>/dev/null)
  echo "$peer_line"
  echo "$game_line"
  echo "$layered_line"
  p=$(echo "$peer_line" | fps)
  g=$(echo "$game_line" | fps)
  l=$(echo "$layered_line" | fps)
  awk -v r="$(basename "$rom")" -v p="$p" -v g="$g" -v l="$l" \
    'BEGIN { printf "%s: game / peer: %.2f (per-pixel renderer), %.2f (layered renderer)\n", r, g / p, l / p }'
  p=$(echo "$peer_line" | cpu_fps)
  g=$(echo "$game_line" | cpu_fps)
  l=$(echo "$layered_line" | cpu_fps)
  awk -v r="$(basename "$rom")" -v p="$p" -v g="$g" -v l="$l" \
    'BEGIN { printf "%s: game / peer by CPU time: %.2f (per-pixel renderer), %.2f (layered renderer)\n", r, g / p, l / p }'
  if [ "$rom" = "${roms[0]}" ]; then
    # The title's compiled entries against the interpreter alone, through the
    # same game frame.
    interp_line=$("$game" "$rom" "$frames" --interpret 2>/dev/null)
    echo "$interp_line"
    i=$(echo "$interp_line" | cpu_fps)
    awk -v r="$(basename "$rom")" -v g="$g" -v i="$i" \
      'BEGIN { printf "%s: compiled / interpreted by CPU time: %.2f (per-pixel renderer)\n", r, g / i }'
    # The two differ by a few percent, less than a busy machine's noise.
    read -r best_g best_i <<<"$(best_of_rounds "$game_cmd" "$game_cmd --interpret")"
    awk -v r="$(basename "$rom")" -v g="$best_g" -v i="$best_i" \
      'BEGIN { printf "%s: compiled / interpreted, best of 3 alternating rounds: %d / %d CPU frames/s = %.2f\n", r, g, i, g / i }'
  fi
done
summary "bench"
