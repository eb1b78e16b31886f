// Host run diagnostics: switches read once, none of them changes the game.
#include "host/session/run_diag.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/file/file_io.h"
#include "core/hash/hashes.h"
#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "diag/host_log.h"
#include "exec/title.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_util.h"
#include "host/settings/config.h"
#include "state/state.h"

// Collects measurements of a run and reports them at its end, all of it switched by environment
// values. run_diag_read sets up the statics; then run_diag_pass_begin opens the profiling window,
// and run_diag_stage adds stage seconds both to the run totals and to the sums for the next timing
// row. run_diag_timing_row moves those sums into a row, and run_diag_shutdown writes the rows and
// the totals. The statics have no locking, so the calls must not overlap.
uint32_t g_run_frames;

namespace {
// Indexed by RunStage, so the order must follow the enum; a stage added there needs its name here
// at the same position.
const char *const kStageNames[kRunStages] = {"guest",       "raster-capture", "surface-acquire",
                                             "compose",     "upload-present", "state-trace",
                                             "game-hook",   "event-pump",     "deadline-wait"};

FILE *g_trace;
uint32_t g_trace_start = 1;
char g_timing_path[1024];
// Allocated when FRAME_TIMING is set; a null pointer is what turns the timing rows off. Freed at
// shutdown.
FrameTimingRow *g_rows;
uint32_t g_row_count;
bool g_profile_enabled;
// Set once the start frame is reached and left on until the test reset; g_profile_enabled only
// says that a switch asked for profiling.
bool g_profile_active;
uint32_t g_profile_start = 1;
double g_profile_t0;
ProfileStage g_stages[kRunStages];
// Frame counter of the volume step; -1 means none is due, and it goes back to -1 once the step has
// run.
long g_volume_demo = -1;
bool g_volume_demo_read;
uint32_t g_profiled_frame;
double g_row_stages[kRunStages];  // stage time since the last timing row
uint32_t g_row_guest_periods;     // guest frames since the last timing row

// The fallback stands for an unset variable only: a value without digits reads as 0. Where long
// has 64 bits, 4294967296 and above become 4294967295.
uint32_t decimal(const char *name, uint32_t fallback) {
  const char *v = env_lookup(name);
  if (!v) return fallback;
  unsigned long n = strtoul(v, nullptr, 10);
  return n > 0xFFFFFFFFul ? 0xFFFFFFFFu : (uint32_t)n;
}

}  // namespace

// The TOLVANE_ name wins over the title's own prefix, and the first value that is not empty is
// judged alone: a bad one is refused even if the other variable holds a good one.
bool run_diag_read_frame_budget() {
  g_run_frames = 0;
  // Looked up as env_lookup does (an empty value counts as unset), but with
  // the variable's name kept for the refusal: any other value that does not
  // read as a budget would otherwise run without an end.
  char name[96];
  snprintf(name, sizeof name, "TOLVANE_RUN_FRAMES");
  const char *v = getenv(name);
  const char *prefix = g_host_descriptor ? g_host_descriptor->env_prefix : nullptr;
  if ((!v || !*v) && prefix && *prefix) {
    snprintf(name, sizeof name, "%s_RUN_FRAMES", prefix);
    v = getenv(name);
  }
  if (!v || !*v) return true;
  bool digits = true;
  // Checked digit by digit because strtoull also takes blanks, a sign and trailing text: "-1"
  // would wrap to a huge number and "60x" would read as 60.
  for (const char *p = v; digits && *p; p++) digits = *p >= '0' && *p <= '9';
  unsigned long long n = digits ? strtoull(v, nullptr, 10) : 0;  // ULLONG_MAX past 64 bits
  if (!digits || n > 0xFFFFFFFFull) {
    host_log("%s=\"%s\" is not a frame count: give a whole number of frames from 1 to 4294967295, or 0 for no "
             "limit; the run does not start",
             name, v);
    return false;
  }
  g_run_frames = (uint32_t)n;
  return true;
}

void run_diag_read() {
  if (const char *path = env_lookup("STATE_TRACE")) {
    char why[128];
    g_trace = file_fopen_write_why(path, false, why, sizeof why);
    if (!g_trace) host_log("could not open state trace file: %s (%s)", path, why);
  }
  g_trace_start = decimal("STATE_TRACE_START_FRAME", 1);
  if (const char *path = env_lookup("FRAME_TIMING")) {
    snprintf(g_timing_path, sizeof g_timing_path, "%s", path);
    // All rows are allocated here, so recording one needs no allocation during the run. If this
    // fails, g_rows stays null and no timing file is written.
    g_rows = static_cast<FrameTimingRow *>(calloc(kFrameTimingRows, sizeof(FrameTimingRow)));
    g_row_count = 0;
    // The rows are made of stage times, so the timing file needs the profile even without
    // HOST_PROFILE.
    g_profile_enabled = true;
  }
  if (const char *v = env_lookup("HOST_PROFILE"))
    if (strtol(v, nullptr, 0) != 0) g_profile_enabled = true;
  g_profile_start = decimal("HOST_PROFILE_START_FRAME", 1);
  if (g_profile_start == 0) g_profile_start = 1;
}

void run_diag_pass_begin(uint32_t profiled_frame) {
  // The test is "at or past", so a start frame that was skipped still opens the window at the next
  // pass.
  if (g_profile_enabled && !g_profile_active && profiled_frame >= g_profile_start) {
    g_profile_active = true;
    g_profile_t0 = host_seconds();
  }
  g_profiled_frame = profiled_frame;
}

bool run_diag_profiling() { return g_profile_active; }

void run_diag_stage(RunStage stage, double seconds) {
  if (!g_profile_active || stage < 0 || stage >= kRunStages) return;
  ProfileStage &s = g_stages[stage];
  s.total += seconds;
  s.count++;
  g_row_stages[stage] += seconds;
  // One guest occurrence is one guest frame: two of them between presents give a row with
  // guest_periods 2.
  if (stage == kStageGuest) g_row_guest_periods++;
  // Strictly greater, so a tie keeps the earlier frame number.
  if (seconds > s.max) {
    s.max = seconds;
    s.max_frame = g_profiled_frame;
  }
}

void run_diag_timing_row(uint32_t frame, double present_seconds) {
  // Once 36000 rows are taken, later presents are dropped while the stage totals go on; at 60
  // presents a second that is ten minutes.
  if (!g_rows || !g_profile_active || g_row_count >= kFrameTimingRows) return;
  FrameTimingRow &r = g_rows[g_row_count++];
  r.frame = frame;
  r.present_seconds = present_seconds;
  r.guest_periods = g_row_guest_periods;
  for (int i = 0; i < kRunStages; i++) r.stage[i] = g_row_stages[i];
  // Stage time reported from here on belongs to the next row.
  memset(g_row_stages, 0, sizeof g_row_stages);
  g_row_guest_periods = 0;
}

void run_diag_state_trace(uint32_t frame) {
  if (!g_trace || frame < g_trace_start) return;
  // Taken before the line is built, so the checksum over g_ram is charged to the trace stage.
  double t0 = host_seconds();
  const CpuState &c = g_cpu;
  fprintf(g_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", frame, crc32(g_ram, sizeof g_ram), c.A, c.X,
          c.Y, c.S, c.D, c.DB, c.PB, c.P);
  run_diag_stage(kStageStateTrace, host_seconds() - t0);
}

void run_diag_volume_demo(uint32_t frame) {
  if (!g_volume_demo_read) {
    g_volume_demo_read = true;
    const char *v = env_lookup("VOLUME_DEMO");
    g_volume_demo = v ? strtol(v, nullptr, 0) : -1;
  }
  if (g_volume_demo < 0 || (long)frame != g_volume_demo) return;
  g_volume_demo = -1;
  int32_t v = g_host_settings.Volume - 5;
  // Held to 0..100: a volume of 3 gives -2 and is stored as 0.
  g_host_settings.Volume = v < 0 ? 0 : v > 100 ? 100 : v;
  g_host_settings.config_dirty = 1;
  audio_update_gain();
  osd_volume(g_host_settings.Volume);
}

void run_diag_write_timing(FILE *f) {
  // The last nine columns follow the order of RunStage, because the loop below writes the stages
  // by index.
  fprintf(f, "frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
             "events_ms,wait_ms\n");
  for (uint32_t i = 0; i < g_row_count; i++) {
    const FrameTimingRow &r = g_rows[i];
    // Times count from the opening of the profiling window, not from program start; stage seconds
    // become milliseconds, so 0.0125 is written as 12.500000.
    fprintf(f, "%u,%.9f,%.6f", r.frame, r.present_seconds - g_profile_t0, r.guest_periods);
    for (int s = 0; s < kRunStages; s++) fprintf(f, ",%.6f", r.stage[s] * 1000.0);
    fprintf(f, "\n");
  }
}

void run_diag_shutdown(uint32_t final_frame) {
  if (g_rows) {
    char why[128];
    if (FILE *f = file_fopen_write_why(g_timing_path, false, why, sizeof why)) {
      run_diag_write_timing(f);
      // Output is buffered, so a full disk may show up only when fclose flushes the rest.
      if (fclose(f) != 0) host_log("could not write frame timing file: %s (%s)", g_timing_path, strerror(errno));
    } else {
      host_log("could not write frame timing file: %s (%s)", g_timing_path, why);
    }
    free(g_rows);
    g_rows = nullptr;
    g_row_count = 0;
  }
  if (g_profile_active) {
    host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", g_profile_start, final_frame,
             host_seconds() - g_profile_t0, g_stages[kStageUploadPresent].count);
    // Stages that did not occur are listed too; the test on count keeps their mean at 0 instead of
    // dividing by zero.
    for (int i = 0; i < kRunStages; i++) {
      const ProfileStage &s = g_stages[i];
      host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u", kStageNames[i],
               s.count, s.total * 1000.0, s.count ? s.total * 1000.0 / s.count : 0.0, s.max * 1000.0, s.max_frame);
    }
  }
  if (g_trace) {
    fclose(g_trace);
    g_trace = nullptr;
  }
}

const ProfileStage *run_diag_stages() { return g_stages; }

// Drops the rows and closes the trace without writing a timing file or a summary, and makes the
// volume switch be read again.
void run_diag_reset_for_tests() {
  free(g_rows);
  g_rows = nullptr;
  g_row_count = 0;
  if (g_trace) fclose(g_trace);
  g_trace = nullptr;
  g_run_frames = 0;
  g_trace_start = 1;
  g_timing_path[0] = 0;
  g_profile_enabled = g_profile_active = false;
  g_profile_start = 1;
  g_profile_t0 = 0;
  memset(g_stages, 0, sizeof g_stages);
  g_volume_demo = -1;
  g_volume_demo_read = false;
  g_profiled_frame = 0;
  memset(g_row_stages, 0, sizeof g_row_stages);
  g_row_guest_periods = 0;
}
