// The post-mortem report: its sections in order, the archive copy, and the
// lock that keeps one report whole when two threads end at once.
#include <errno.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/snes/cpu_state.h"
#include "core/snes/machine.h"
#include "diag/crash_internal.h"

namespace crash_internal {

namespace {

// Writes the JSON report of a crash or a plain exit. write_report takes the lock, gathers the
// threads, and has write_report_text run the crash_json_ section writers in order through one
// shared sink. In a crash the dump follows while the other threads are still held; after their
// release the symbolizer may lead to a second writing, and a kept report is copied under a stamped
// name. The snapshot, the sink and the scratch buffers are static, so the section writers rely on
// the caller holding the lock. print_cpu and print_callstack put similar state as plain text into
// a sink of the caller's choice.
std::atomic_flag g_report_lock = ATOMIC_FLAG_INIT;
// Kernel thread id of the lock's holder, 0 while it is free. report_lock compares it with its own
// id, so a fault in the middle of a report does not wait for itself.
std::atomic<int> g_report_owner{0};

// Large scratch kept out of the (alternate) stack.
HostLogSnapshot g_snap;
Sink g_report;

}  // namespace

void print_cpu(Sink *s) {
  const CpuState &c = g_cpu;
  const Field f[] = {field_x("  CpuState: A=", c.A, 4), field_x(" X=", c.X, 4),   field_x(" Y=", c.Y, 4),
                     field_x(" S=", c.S, 4),            field_x(" D=", c.D, 4),   field_x(" DB=", c.DB, 2),
                     field_x(" PB=", c.PB, 2),          field_x(" P=", c.P, 2),   field_u(" m=", c.flag_m),
                     field_u(" x=", c.flag_x),          field_u(" e=", c.flag_e)};
  put_fields(s, f);
  put(s, "\n");
}

void print_callstack(Sink *s) {
  int depth = exec_depth();
  put(s, "Tarvik call stack (");
  put_i(s, depth);
  put(s, " deep):\n");
  // The depth can exceed the levels that have a recorded name. At depth 70 the heading says 70
  // while the lines run from [63] down to [0].
  int recorded = depth < kStackLevels ? depth : kStackLevels;
  for (int i = recorded - 1; i >= 0; i--) {
    const char *name = exec_level(i);
    put(s, "  [");
    put_i(s, i);
    put(s, "] ");
    put(s, name ? name : "?");
    put(s, "\n");
  }
}

// ---- report sections ------------------------------------------------------

void crash_json_build(Sink *s) {
  const Field f[] = {field_s("  \"build\": {\"game\": ", g_snap.game, 128),
                     field_s(", \"version\": ", g_snap.version, 128),
                     field_i(", \"pe_timestamp\": ", g_info.pe_timestamp)};
  put_fields(s, f);
  put(s, "},\n");
}

void crash_json_os(Sink *s) {
  static char meminfo[4096];
  // Read at report time, so the available memory is that of the moment of the report; both RAM
  // figures come from this one reading.
  read_small_file("/proc/meminfo", meminfo, sizeof meminfo);
  const Field f[] = {field_s("  \"os\": {\"platform\": \"linux\", \"version\": ", g_info.os_version, 128),
                     field_i(", \"arch\": ", g_info.arch),
                     field_i(", \"cpus\": ", g_info.cpus),
                     field_s(", \"cpu_brand\": ", g_info.cpu_brand, 128),
                     field_u(", \"ram_total_mb\": ", meminfo_mb(meminfo, "MemTotal")),
                     field_u(", \"ram_avail_mb\": ", meminfo_mb(meminfo, "MemAvailable"))};
  put_fields(s, f);
  put(s, "},\n");
}

void crash_json_sdl(Sink *s) {
  const Field f[] = {field_s("  \"sdl\": {\"compiled\": ", g_info.sdl_compiled, 64),
                     field_s(", \"linked\": ", g_info.sdl_linked, 64),
                     field_s(", \"video_driver\": ", g_info.video_driver, 64),
                     field_s(", \"audio_driver\": ", g_info.audio_driver, 64)};
  put_fields(s, f);
  put(s, "},\n");
}

// File-backed mappings of /proc/self/maps, one entry per run of lines with
// the same path.
void crash_json_modules(Sink *s) {
  // cur_path points straight into this scratch buffer, so the text must stay untouched until the
  // last emit.
  read_small_file("/proc/self/maps", g_maps, sizeof g_maps);
  put(s, "  \"modules\": [");
  int count = 0;
  const char *cur_path = nullptr;
  size_t cur_len = 0;
  uint64_t base = 0, end = 0;
  // Writes the run of mappings gathered so far; does nothing before the first path and stops after
  // 256 entries. The path in g_maps has no terminator of its own, so it is copied, cut to 1023
  // bytes, before it is escaped.
  auto emit = [&]() {
    if (!cur_path || count >= 256) return;
    char path[1024];
    size_t n = cur_len < sizeof path - 1 ? cur_len : sizeof path - 1;
    memcpy(path, cur_path, n);
    path[n] = 0;
    const Field f[] = {field_u(count ? ",\n    {\"base\": " : "\n    {\"base\": ", base),
                       field_u(", \"size\": ", end - base), field_s(", \"path\": ", path, 1024)};
    put_fields(s, f);
    put(s, "}");
    count++;
  };
  for (const char *p = g_maps; *p;) {
    const char *nl = strchr(p, '\n');
    const char *line_end = nl ? nl : p + strlen(p);
    const char *q = p;
    uint64_t lo = parse_hex(q);
    if (*q == '-') q++;
    uint64_t hi = parse_hex(q);
    // Fields: range perms offset dev inode path.
    int field = 1;
    // q stands just after the range, which counts as field 1. Four rounds skip perms, offset, dev
    // and inode, and leave q before the path, which may itself contain spaces and so runs to the
    // line's end.
    while (q < line_end && field < 5) {
      while (q < line_end && *q == ' ') q++;
      while (q < line_end && *q != ' ') q++;
      field++;
    }
    while (q < line_end && *q == ' ') q++;
    // Anonymous mappings and names such as [stack] are passed over without ending the current run,
    // so a gap of that kind between two mappings of one library does not split it.
    if (q < line_end && *q == '/') {
      size_t len = (size_t)(line_end - q);
      if (cur_path && len == cur_len && memcmp(q, cur_path, len) == 0) {
        if (hi > end) end = hi;
      } else {
        emit();
        cur_path = q;
        cur_len = len;
        base = lo;
        end = hi;
      }
    }
    if (!nl) break;
    p = nl + 1;
  }
  // A run is written when the next path begins, so the last one is still pending here.
  emit();
  put(s, count ? "\n  ],\n" : "],\n");
}

void crash_json_breadcrumbs(Sink *s) {
  const Field head[] = {field_u("  \"breadcrumbs\": {\"write_idx\": ", g_snap.write_idx)};
  put_fields(s, head);
  put(s, ", \"events\": [");
  for (uint32_t i = 0; i < g_snap.count; i++) {
    const Field event[] = {field_u(i ? ",\n    {\"t_ms\": " : "\n    {\"t_ms\": ", g_snap.lines[i].t_ms),
                           field_s(", \"msg\": ", g_snap.lines[i].msg, 384)};
    put_fields(s, event);
    put(s, "}");
  }
  put(s, "\n  ]},\n");
  // The member is present for a run with a fatal message and absent otherwise, so readers must
  // treat it as optional.
  if (g_snap.has_fatal) {
    const Field fatal[] = {field_s("  \"fatal\": ", g_snap.fatal, 1024)};
    put_fields(s, fatal);
    put(s, ",\n");
  }
}

void crash_json_context(Sink *s) {
  crash_json_build(s);
  crash_json_os(s);
  crash_json_sdl(s);
  crash_json_modules(s);
  crash_json_breadcrumbs(s);
}

void crash_json_seh(Sink *s, const CrashInfo *c) {
  // A plain exit has no CrashInfo, and a signal that is not a fault has no exception to describe;
  // both give null.
  if (!c || !c->is_fault) {
    put(s, "  \"seh\": null,\n");
    return;
  }
  // The format's members in its order, with its exception code (0xC0000005
  // for SIGSEGV and SIGBUS); after them the signal it stands for, with its
  // si_code.
  const Field f[] = {field_u("  \"seh\": {\n    \"code\": ", windows_code(c->signal)),
                     field_u(",\n    \"address\": ", c->pc),
                     field_r(",\n    \"last_tarvik_func\": ", last_func())};
  put_fields(s, f);
  // A SIGSEGV sent by a process rather than raised by the kernel has no faulting address, so both
  // members are left out for it.
  if (windows_code(c->signal) == 0xC0000005u && c->kernel) {
    const Field access[] = {field_r(",\n    \"access\": ", c->access < 0 ? "read" : access_text(c->access)),
                            field_u(",\n    \"fault_addr\": ", c->fault_addr)};
    put_fields(s, access);
  }
  const Field signal[] = {field_i(",\n    \"signal\": ", c->signal),
                          field_r(",\n    \"signal_name\": ", signal_name(c->signal)),
                          field_i(",\n    \"signal_code\": ", c->si_code)};
  put_fields(s, signal);
  put(s, "\n  },\n");
}

void crash_json_status(Sink *s) {
  const Field f[] = {field_i("  \"status\": {\n    \"frame\": ", (int32_t)g_frame),
                     field_u(",\n    \"main_cycles\": ", g_cpu.master_clock),
                     field_u(",\n    \"trace_write_idx\": ", 0),
                     field_u(",\n    \"dbpb_write_idx\": ", 0),
                     field_u(",\n    \"interp_pc\": ", g_exec.interp_pc ? g_exec.interp_pc() & 0xFFFFFF : 0)};
  put_fields(s, f);
  put(s, "\n  },\n");
}

void crash_json_cpu_wram(Sink *s) {
  const CpuState &c = g_cpu;
  const Field cpu[] = {field_u("  \"cpu\": {\n    \"A\": ", c.A),  field_u(", \"X\": ", c.X),
                       field_u(", \"Y\": ", c.Y),                   field_u(", \"S\": ", c.S),
                       field_u(", \"D\": ", c.D),                   field_u(",\n    \"DB\": ", c.DB),
                       field_u(", \"PB\": ", c.PB),                 field_u(", \"P\": ", c.P),
                       field_u(",\n    \"m_flag\": ", c.flag_m),     field_u(", \"x_flag\": ", c.flag_x),
                       field_u(", \"emulation\": ", c.flag_e)};
  put_fields(s, cpu);
  put(s, "\n  },\n  \"wram\": {\n");
  // at is an offset into g_ram, not a bus address. Work RAM starts at 7E0000, so 7F8000 lies at
  // 0x18000.
  static const struct {
    const char *label;
    uint32_t at, count;
  } probes[] = {{"GameMode_0100", 0x0100, 16},     {"DP_0080", 0x0080, 32},          {"DP_low_0000", 0x0000, 32},
                {"sprite_type_009E", 0x009E, 12},  {"sprite_status_14C8", 0x14C8, 12}, {"player_state_1925", 0x1925, 32},
                {"init_sig_7F8000", 0x18000, 4}};
  bool first = true;
  for (const auto &p : probes) {
    put(s, first ? "    \"" : ",\n    \"");
    first = false;
    put(s, p.label);
    put(s, "\": [");
    for (uint32_t i = 0; i < p.count; i++) {
      if (i) put(s, ",");
      // The mask keeps the index below 0x20000, the 128 KiB of work RAM, whatever probe is added
      // to the table.
      put_u(s, g_ram[(p.at + i) & 0x1FFFF]);
    }
    put(s, "]");
  }
  put(s, "\n  },\n");
}

void crash_json_tarvik_stack(Sink *s) {
  int depth = exec_depth();
  const Field f[] = {field_i("  \"tarvik_stack\": {\n    \"top\": ", depth),
                     field_r(",\n    \"last_func\": ", last_func())};
  put_fields(s, f);
  put(s, ",\n    \"frames\": [");
  int recorded = depth < kStackLevels ? depth : kStackLevels;
  // i runs down from the newest recorded level while k counts the entries written, which is what
  // decides the comma. "top" keeps the full depth, so it can be larger than the number of frames.
  for (int i = recorded - 1, k = 0; i >= 0; i--, k++) {
    if (k) put(s, ",");
    const char *name = exec_level(i);
    put_quoted(s, name ? name : "?", 256);
  }
  put(s, "]\n  },\n");
}

// The recompiled-code sections. Outside a signal handler their own writers
// run; inside one the figures are written here without stdio.
void crash_json_exec(Sink *s, bool in_signal) {
  // The memory stream allocates, and a handler may have interrupted the allocator while it held
  // its own lock, so this path is closed to it. All three writers must be set, as they fill
  // consecutive sections.
  if (!in_signal && g_exec.json_stack_balance && g_exec.json_abandons && g_exec.json_dispatch_log) {
    char *text = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&text, &len);
    if (f) {
      g_exec.json_stack_balance(f);
      g_exec.json_abandons(f);
      g_exec.json_dispatch_log(f);
      // text and len are sure to be up to date only after the stream is closed; the buffer then
      // belongs to this function, which frees it.
      fclose(f);
      if (text) put_n(s, text, len);
      free(text);
      return;
    }
  }
  // Reached in a handler, when a writer is missing, or when the stream could not be opened. The
  // counters come from hooks that may be null and then count as 0; the list of sites stays empty.
  put(s, "  \"stack_balance\": [],\n  \"stack_balance_disabled\": true,\n");
  const Field abandons[] = {
      field_u("  \"unresolved_abandons\": {\n    \"total_hits\": ", g_exec.abandon_total ? g_exec.abandon_total() : 0),
      field_i(",\n    \"distinct_sites\": ", g_exec.abandon_distinct ? g_exec.abandon_distinct() : 0),
      field_u(",\n    \"overflowed_hits\": ", g_exec.abandon_overflow ? g_exec.abandon_overflow() : 0)};
  put_fields(s, abandons);
  put(s, ",\n    \"sites\": [\n    ]\n  },\n");
  put(s, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

void crash_json_disabled_sections(Sink *s) {
  put(s, "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n");
  put(s, "  \"wram_probes\": {\"disabled\":true},\n");
  put(s, "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}

// Each line ends in a comma because the signal member or the threads section still follows.
void crash_json_disabled_tail(Sink *s) {
  put(s, "  \"execution_share\": {\"disabled\":true},\n");
  put(s, "  \"trace_recent\": {\"disabled\": true},\n");
  put(s, "  \"dbpb_recent\": {\"disabled\": true},\n");
  put(s, "  \"scoped_tripwire\": {\"disabled\": true},\n");
  put(s, "  \"px_tripwire\": {\"disabled\": true},\n");
}

void crash_json_stack_frames(Sink *s, const ThreadStack *t) {
  static char names[kMaxFrames][256];
  // These names are the fallback for frames the symbolizer did not name. The static array is
  // filled again for each thread, so its contents are good only within this call.
  backtrace_names(t, names);
  for (int i = 0; i < t->count; i++) {
    const Field frame[] = {field_i(i ? ",{\"i\":" : "{\"i\":", i), field_u(",\"pc\":", (uint64_t)(uintptr_t)t->pcs[i]),
                           field_s(",\"name\":", t->func[i][0] ? t->func[i] : names[i], 256),
                           field_s(",\"file\":", t->file[i][0] ? t->file[i] : "?", 512),
                           field_u(",\"line\":", t->line[i])};
    put_fields(s, frame);
    put(s, "}");
  }
}

// The threads as collect_threads gathered them (threads_ok false: the task
// folder could not be read).
void crash_json_threads(Sink *s, bool threads_ok) {
  // Neither form of this section ends in a comma, since it is the last member before the closing
  // brace.
  if (!threads_ok) {
    put(s, "  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n");
    return;
  }
  put(s, "  \"threads\": [\n");
  for (int ti = 0; ti < g_thread_count; ti++) {
    const ThreadStack *t = &g_threads[ti];
    const Field thread[] = {field_i(ti ? ",\n    {\"tid\":" : "    {\"tid\":", t->tid),
                            field_s(",\"name\":", t->name, 256), field_u(",\"rip\":", t->rip),
                            field_u(",\"rsp\":", t->rsp), field_u(",\"rbp\":", t->rbp)};
    put_fields(s, thread);
    put(s, ",\"frames\":[");
    crash_json_stack_frames(s, t);
    put(s, "]}");
  }
  put(s, "\n  ]\n");
}

// ---- the report -----------------------------------------------------------

ssize_t (*g_copy_write)(int fd, const void *data, size_t len) = write;

// Copies the report under the archive name (its whole path, which the
// banner prints, goes to copy); true on success. A copy that could not be
// written whole (a full disk) is removed, not left short or empty, and the
// reason goes to *why.
bool archive_report(const char *src, const char *stamp, char *copy, size_t copy_size, const char **why) {
  *why = "the name does not fit";
  if (!crash_file_path(copy, copy_size, "crash_report_", stamp, ".json")) {
    // An empty name tells write_report that no path could be built, and its message then shows the
    // name pattern instead.
    copy[0] = 0;
    return false;
  }
  // O_NONBLOCK keeps the open from waiting for a writer should a FIFO stand at the source name.
  int in = open(src, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    *why = errno_text(errno);
    return false;
  }
  int out = open_crash_file(copy, why);
  if (out < 0) {
    close(in);
    return false;
  }
  char chunk[4096];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      *why = errno_text(errno);
    }
    if (r <= 0) break;
    // A write may take less than it was given: if 1000 of 4096 bytes go out, the next call starts
    // at 1000 with 3096 left.
    for (ssize_t done = 0; done < r;) {
      ssize_t w = g_copy_write(out, chunk + done, (size_t)(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        *why = w < 0 ? errno_text(errno) : "nothing was written";
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  close(in);
  // Some file systems report a failed write only at close, so its result counts too. An earlier
  // failure keeps its own reason.
  if (close(out) != 0 && ok) {
    ok = false;
    *why = errno_text(errno);
  }
  if (!ok) unlink(copy);
  return ok;
}

void report_lock() {
  int me = (int)syscall(SYS_gettid);
  if (g_report_owner.load() == me) return;  // a crash while this thread writes a report
  while (g_report_lock.test_and_set(std::memory_order_acquire)) {
    // One million nanoseconds, so a waiting thread tries the lock about once a millisecond instead
    // of spinning.
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
  g_report_owner.store(me);
}
void report_unlock() {
  // The owner is cleared while the flag is still held. The other way round, the next holder could
  // store its id and have it overwritten with 0.
  g_report_owner.store(0);
  g_report_lock.clear(std::memory_order_release);
}

// The report's text, from what was gathered, into fd; false when a write failed.
bool write_report_text(int fd, const char *reason, const CrashInfo *c, bool in_signal, const char *timestamp,
                       bool threads_ok) {
  // The sink is shared by both writings of a report, so its count and failure state are reset
  // here; a failure left from an earlier use would otherwise condemn this one.
  Sink *s = &g_report;
  s->fd = fd;
  s->n = 0;
  s->failed = false;
  s->err = 0;
  const Field reason_field[] = {field_s("{\n  \"reason\": ", reason && reason[0] ? reason : "unknown", 128)};
  put_fields(s, reason_field);
  put(s, ",\n");
  const Field time_field[] = {field_r("  \"timestamp\": ", timestamp)};
  put_fields(s, time_field);
  put(s, ",\n");
  crash_json_context(s);
  crash_json_seh(s, c);
  crash_json_status(s);
  crash_json_cpu_wram(s);
  crash_json_tarvik_stack(s);
  crash_json_exec(s, in_signal);
  crash_json_disabled_sections(s);
  crash_json_disabled_tail(s);
  if (c) {
    // The reason is the format's ("seh" for a fault signal, "signal" for
    // SIGABRT); the signal that ended the run, as Linux names it, follows
    // the format's own members, and the threads stay last.
    put(s, "  \"signal\": \"");
    put(s, signal_name(c->signal));
    put(s, " (");
    put_i(s, c->signal);
    put(s, ")\",\n");
  }
  crash_json_threads(s, threads_ok);
  put(s, "}\n");
  // Up to a buffer's worth of text may still be unwritten, so the failure flag means nothing until
  // after this flush.
  sink_flush(s);
  return !s->failed;
}

void print_line(const char *head, const char *text) {
  Sink *e = &g_err_sink;
  err_begin();
  put(e, head);
  put(e, text);
  put(e, "\n");
  err_end();
}

CrashFiles g_crash_files;

// How long a plain exit waits for the symbolizer (a test may lengthen it).
static long g_symbolize_exit_ms = kSymbolizeExitMs;

// The report is written first and whole, from what the handler gathers
// without help; a crash's dump follows. Only then does the symbolizer run
// (bounded), and when it names frames the report is written again with file
// and line, in place by a rename, so a complete report is on disk at every
// moment from the first write on.
void write_report(const char *reason, const CrashInfo *c, bool in_signal) {
  report_lock();
  bool crash = c != nullptr;
  // Cleared first, so that the paths of an earlier report are not taken for files of this one.
  g_crash_files.report[0] = g_crash_files.dump[0] = 0;
  char stamp[32], timestamp[32];
  // Both times are taken once: the dump and the archive copy share one stamp, and the second
  // writing carries the same timestamp as the first.
  format_time(stamp, false);
  format_time(timestamp, true);
  // In a crash the other threads wait in their handlers until the dump holds
  // their stacks.
  bool threads_ok = collect_threads(c, crash);
  static const char kReport[] = "./last_run_report.json";
  const char *why = nullptr;
  int fd = open_crash_file(kReport, &why);
  bool written = false;
  if (fd >= 0) {
    host_log_snapshot(&g_snap, in_signal ? 200 : 2000);
    written = write_report_text(fd, reason, c, in_signal, timestamp, threads_ok);
    // The sink kept the errno of its first failed write; errno itself may have changed since.
    if (!written) why = errno_text(g_report.err);
    if (close(fd) != 0 && written) {
      written = false;
      why = errno_text(errno);
    }
  }
  if (!written) {
    Sink *e = &g_err_sink;
    err_begin();
    put(e, "[post_mortem] cannot write ");
    put(e, kReport);
    put(e, ": ");
    put(e, why);
    put(e, "\n");
    err_end();
  }
  // The dump does not depend on the report having been written, so a failed report file still
  // leaves a dump to work from.
  if (crash && write_minidump(*c, stamp, g_crash_files.dump, sizeof g_crash_files.dump)) {
    if (!in_signal) host_log("minidump written: %s", g_crash_files.dump);
    else print_line("[post_mortem] dump written: ", g_crash_files.dump);
  } else {
    // write_minidump may have filled in the path before it failed; an empty one means that there
    // is no dump.
    g_crash_files.dump[0] = 0;
  }
  // Comes after the dump, which needs the stacks to stand still, and before the symbolizer, whose
  // wait can last 3 seconds. It stands ahead of the early return so that a failed report releases
  // the threads as well.
  release_threads();
  if (!written) {
    report_unlock();
    return;
  }
  // File and line for every report, a plain exit's too.
  if (threads_ok && symbolize_threads(crash ? kSymbolizeCrashMs : g_symbolize_exit_ms) > 0) {
    static const char kFresh[] = "./last_run_report.json.new";
    int fresh = open_crash_file(kFresh, &why);
    if (fresh >= 0) {
      bool ok = write_report_text(fresh, reason, c, in_signal, timestamp, threads_ok);
      if (close(fresh) != 0) ok = false;
      // The rename puts the new file in place of the old in one step. If the text, the close or
      // the rename fails, the new file is removed and the first report stays as it was.
      if (!ok || rename(kFresh, kReport) != 0) unlink(kFresh);
    }
  }
  // Kept: a crash, or a run that ends on a fatal message.
  bool kept = crash || g_snap.has_fatal;
  if (kept) {
    const char *copy_why = nullptr;
    if (archive_report(kReport, stamp, g_crash_files.report, sizeof g_crash_files.report, &copy_why)) {
      print_line("[post_mortem] crash report preserved: ", g_crash_files.report);
    } else {
      Sink *e = &g_err_sink;
      err_begin();
      put(e, "[post_mortem] cannot keep a copy of the report as ");
      put(e, g_crash_files.report[0] ? g_crash_files.report : "crash_report_*.json");
      put(e, ": ");
      put(e, copy_why ? copy_why : "unknown error");
      put(e, " (");
      put(e, kReport);
      put(e, " is whole)\n");
      err_end();
      // Cleared only after the message has used it; from here on an empty path means that no copy
      // was kept.
      g_crash_files.report[0] = 0;
    }
  }
  report_unlock();
}

}  // namespace crash_internal

void crash_set_copy_writer_for_tests(ssize_t (*writer)(int fd, const void *data, size_t len)) {
  // A null writer restores the system's write.
  crash_internal::g_copy_write = writer ? writer : write;
}

void crash_set_exit_symbolize_ms_for_tests(long limit_ms) {
  // Zero or a negative limit restores the default.
  crash_internal::g_symbolize_exit_ms = limit_ms > 0 ? limit_ms : crash_internal::kSymbolizeExitMs;
}
