// What the crash reporter captures: the machine it runs on (at start), the
// faulting context, and every thread's registers and native stack, each
// other thread recording itself from a handler of our own.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/utsname.h>
#include <poll.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <elf.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "diag/crash_internal.h"

namespace crash_internal {

StaticInfo g_info = {"", 0, 0, "", 0, 0, "", "", "(none)", "(none)"};

void gather_static_info() {
  utsname u;
  if (uname(&u) == 0) copy_text(g_info.os_version, sizeof g_info.os_version, u.release);
#if defined(__x86_64__)
  g_info.arch = 9;
#elif defined(__aarch64__)
  g_info.arch = 12;
#else
  g_info.arch = 0;
#endif
  g_info.cpus = sysconf(_SC_NPROCESSORS_ONLN);
  if (g_info.cpus < 0) g_info.cpus = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
    unsigned words[12];
    for (unsigned leaf = 0; leaf < 3; leaf++)
      __get_cpuid(0x80000002u + leaf, &words[leaf * 4], &words[leaf * 4 + 1], &words[leaf * 4 + 2], &words[leaf * 4 + 3]);
    memcpy(g_info.cpu_brand, words, 48);
    g_info.cpu_brand[48] = 0;
  }
#endif
  struct stat st;
  if (stat("/proc/self/exe", &st) == 0) g_info.pe_timestamp = (int64_t)st.st_mtime;
}

const char *signal_name(int n) {
  switch (n) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

uint32_t windows_code(int n) {
  switch (n) {
    case SIGILL: return 0xC000001Du;
    case SIGFPE: return 0xC0000094u;
    default: return 0xC0000005u;
  }
}

const char *access_text(int a) { return a == 0 ? "read" : a == 1 ? "write" : "execute"; }

void fill_registers(CrashInfo *c, const ucontext_t *uc) {
  c->uc = uc;
  c->access = -1;
  if (!uc) return;
#if defined(__x86_64__)
  const greg_t *g = uc->uc_mcontext.gregs;
  c->pc = (uint64_t)g[REG_RIP];
  c->sp = (uint64_t)g[REG_RSP];
  c->bp = (uint64_t)g[REG_RBP];
  if (c->kernel && (c->signal == SIGSEGV || c->signal == SIGBUS)) {
    uint64_t err = (uint64_t)g[REG_ERR];
    c->access = (err & 16) ? 2 : (err & 2) ? 1 : 0;
  }
#elif defined(__aarch64__)
  c->pc = uc->uc_mcontext.pc;
  c->sp = uc->uc_mcontext.sp;
  c->bp = uc->uc_mcontext.regs[29];
  if (c->kernel && (c->signal == SIGSEGV || c->signal == SIGBUS)) c->access = 0;
#endif
}

ThreadStack g_threads[kMaxThreads];
int g_thread_count;

// The capture asked of other threads: the collecting thread fills a slot's
// tid, marks it asked and signals that thread; its handler fills its
// ThreadStack and marks it done. Every thread is asked at once and they
// answer together, within one short wait.
enum { kCaptureIdle, kCaptureAsked, kCaptureWriting, kCaptureDone };
int g_capture_signal;
std::atomic<long> g_capture_tid[kMaxThreads];
std::atomic<int> g_capture_state[kMaxThreads];
// While set, a thread that answered waits in its handler, so its stack stays
// as recorded until the dump holds it; bounded in case the collector dies.
std::atomic<int> g_capture_hold{0};
constexpr long kCaptureWaitMs = 250;
constexpr long kHoldLimitMs = 10000;

long elapsed_ms(const timespec &since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)(now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

void pause_ms() {
  timespec pause = {0, 1000000};
  nanosleep(&pause, nullptr);
}

void registers_of(const ucontext_t *uc, uint64_t *rip, uint64_t *rsp, uint64_t *rbp) {
  *rip = *rsp = *rbp = 0;
  if (!uc) return;
#if defined(__x86_64__)
  *rip = (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
  *rsp = (uint64_t)uc->uc_mcontext.gregs[REG_RSP];
  *rbp = (uint64_t)uc->uc_mcontext.gregs[REG_RBP];
#elif defined(__aarch64__)
  *rip = uc->uc_mcontext.pc;
  *rsp = uc->uc_mcontext.sp;
  *rbp = uc->uc_mcontext.regs[29];
#endif
}

// The general registers as the kernel saved them, for the dump.
void save_registers(ThreadStack *t, const ucontext_t *uc) {
  t->regs_len = 0;
  if (!uc) return;
#if defined(__x86_64__)
  static_assert(sizeof uc->uc_mcontext.gregs <= sizeof t->regs, "the thread record holds every general register");
  memcpy(t->regs, uc->uc_mcontext.gregs, sizeof uc->uc_mcontext.gregs);
  t->regs_len = (uint32_t)sizeof uc->uc_mcontext.gregs;
#elif defined(__aarch64__)
  uint64_t words[34];
  for (int i = 0; i < 31; i++) words[i] = uc->uc_mcontext.regs[i];
  words[31] = uc->uc_mcontext.sp;
  words[32] = uc->uc_mcontext.pc;
  words[33] = uc->uc_mcontext.pstate;
  static_assert(sizeof words <= sizeof t->regs, "the thread record holds every general register");
  memcpy(t->regs, words, sizeof words);
  t->regs_len = (uint32_t)sizeof words;
#endif
}

// The stack as seen from inside a handler, from the interrupted frame on:
// backtrace unwinds through the signal frame, whose first frame is the
// interrupted pc itself. Without a pc (no context) only the handler's own
// frames are dropped.
void record_stack(ThreadStack *t, uint64_t pc, int own_frames) {
  void *pcs[kMaxFrames + 16];
  int n = backtrace(pcs, kMaxFrames + 16);
  int first = own_frames < n ? own_frames : n;
  if (pc) {
    for (int i = 0; i < n; i++) {
      if ((uint64_t)(uintptr_t)pcs[i] == pc) {
        first = i;
        break;
      }
    }
  }
  int count = n - first;
  if (count > kMaxFrames) count = kMaxFrames;
  for (int i = 0; i < count; i++) t->pcs[i] = pcs[first + i];
  t->count = count;
}

void on_capture(int, siginfo_t *, void *context) {
  int saved_errno = errno;
  long me = syscall(SYS_gettid);
  for (int i = 0; i < kMaxThreads; i++) {
    if (g_capture_tid[i].load() != me) continue;
    int asked = kCaptureAsked;
    if (!g_capture_state[i].compare_exchange_strong(asked, kCaptureWriting)) break;
    ThreadStack *t = &g_threads[i];
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
    registers_of(uc, &t->rip, &t->rsp, &t->rbp);
    save_registers(t, uc);
    record_stack(t, t->rip, 1);
    g_capture_state[i].store(kCaptureDone);
    timespec since;
    clock_gettime(CLOCK_MONOTONIC, &since);
    while (g_capture_hold.load() && elapsed_ms(since) < kHoldLimitMs) pause_ms();
    break;
  }
  errno = saved_errno;
}

// Whether the thread of the task folder entry blocks the capture signal, by
// the SigBlk mask of its status file: such a thread would never answer, so
// it is not asked (the helper below reads it from outside).
bool blocks_capture(const char *task_path) {
  char path[300], text[2048];
  size_t dl = strlen(task_path);
  if (dl + 8 >= sizeof path) return false;
  memcpy(path, task_path, dl);
  memcpy(path + dl, "/status", 8);
  read_small_file(path, text, sizeof text);
  const char *p = strstr(text, "\nSigBlk:");
  if (!p) return false;
  p += 8;
  while (*p == ' ' || *p == '\t') p++;
  uint64_t mask = parse_hex(p);
  return g_capture_signal >= 1 && g_capture_signal <= 64 && ((mask >> (g_capture_signal - 1)) & 1);
}

// Waits, one bound for all, until every asked thread answered, then takes
// back the questions still open; those threads keep zero registers.
void finish_captures() {
  timespec since;
  clock_gettime(CLOCK_MONOTONIC, &since);
  for (;;) {
    bool open = false;
    for (int i = 0; i < g_thread_count; i++) {
      int st = g_capture_state[i].load();
      if (st == kCaptureAsked || st == kCaptureWriting) open = true;
    }
    if (!open || elapsed_ms(since) >= kCaptureWaitMs) break;
    pause_ms();
  }
  for (int i = 0; i < g_thread_count; i++) {
    int asked = kCaptureAsked;
    g_capture_state[i].compare_exchange_strong(asked, kCaptureIdle);
    // A handler already writing finishes in a moment.
    for (int waited = 0; waited < 250 && g_capture_state[i].load() == kCaptureWriting; waited++) pause_ms();
    g_capture_tid[i].store(0);
  }
}

// ---- threads that did not record themselves -------------------------------
//
// A thread that blocks the capture signal (the graphics drivers' workers do)
// or did not answer in time is read from outside: a helper, a bare clone of
// this process, attaches to each such thread with PTRACE_SEIZE and stops it
// with PTRACE_INTERRUPT (no signal reaches it, whatever it blocks), reads its
// general registers and writes them into a page the two share. In a crash
// it keeps them stopped until the dump holds their stacks, as the answering
// threads wait in their handlers. Where attaching is not allowed (a
// ptrace_scope that forbids it, a debugger already attached) those threads
// keep zero registers, as before.

struct PeekSlot {
  std::atomic<long> tid;    // the thread to read; 0 for none
  std::atomic<int> state;   // 0 asked, 1 read, 2 could not be read
  uint64_t regs[36];
  uint32_t regs_len;
};
struct PeekPage {
  std::atomic<int> ready;  // the helper read every slot
  PeekSlot slot[kMaxThreads];
};
PeekPage *g_peek;
int g_peek_release = -1;  // the helper waits on it while the threads are held
pid_t g_peek_child;
constexpr long kPeekWaitMs = 500;

// The helper's registers in the order a signal context holds them (x86-64:
// the REG_* order of ucontext's gregs), so every thread's record reads alike.
uint32_t regs_from_ptrace(const void *raw, uint64_t *out) {
#if defined(__x86_64__)
  const user_regs_struct &r = *static_cast<const user_regs_struct *>(raw);
  uint64_t g[NGREG] = {};
  g[REG_R8] = r.r8, g[REG_R9] = r.r9, g[REG_R10] = r.r10, g[REG_R11] = r.r11;
  g[REG_R12] = r.r12, g[REG_R13] = r.r13, g[REG_R14] = r.r14, g[REG_R15] = r.r15;
  g[REG_RDI] = r.rdi, g[REG_RSI] = r.rsi, g[REG_RBP] = r.rbp, g[REG_RBX] = r.rbx;
  g[REG_RDX] = r.rdx, g[REG_RAX] = r.rax, g[REG_RCX] = r.rcx, g[REG_RSP] = r.rsp;
  g[REG_RIP] = r.rip, g[REG_EFL] = r.eflags;
  g[REG_CSGSFS] = (r.cs & 0xFFFF) | (r.gs & 0xFFFF) << 16 | (r.fs & 0xFFFF) << 32 | (r.ss & 0xFFFF) << 48;
  memcpy(out, g, sizeof g);
  return (uint32_t)sizeof g;
#elif defined(__aarch64__)
  // user_pt_regs: x0-x30, sp, pc, pstate, as the signal record keeps them.
  memcpy(out, raw, 34 * 8);
  return 34 * 8;
#else
  (void)raw;
  (void)out;
  return 0;
#endif
}

// The helper: attaches to and reads every slot, tells the page, then (held)
// waits for the release before it lets them go; it ends by _exit, which
// detaches whatever is still attached.
[[noreturn]] void peek_helper(int go, int release, bool hold) {
  char byte;
  pollfd pfd = {go, POLLIN, 0};
  if (poll(&pfd, 1, 2000) <= 0 || read(go, &byte, 1) != 1) _exit(1);
  bool attached[kMaxThreads] = {};
  for (int i = 0; i < kMaxThreads; i++) {
    PeekSlot &sl = g_peek->slot[i];
    long tid = sl.tid.load();
    if (!tid) continue;
    if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
      sl.state.store(2);
      continue;
    }
    attached[i] = true;
    ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
  }
  timespec since;
  clock_gettime(CLOCK_MONOTONIC, &since);
  for (int i = 0; i < kMaxThreads; i++) {
    PeekSlot &sl = g_peek->slot[i];
    if (!attached[i]) continue;
    long tid = sl.tid.load();
    int status = 0;
    bool stopped = false;
    while (!stopped && elapsed_ms(since) < kPeekWaitMs) {
      pid_t got = waitpid((pid_t)tid, &status, __WALL | WNOHANG);
      if (got == (pid_t)tid && WIFSTOPPED(status)) stopped = true;
      else if (got < 0) break;
      else pause_ms();
    }
    alignas(8) unsigned char raw[512];
    iovec io = {raw, sizeof raw};
    if (stopped && ptrace(PTRACE_GETREGSET, tid, (void *)(uintptr_t)NT_PRSTATUS, &io) == 0) {
      sl.regs_len = regs_from_ptrace(raw, sl.regs);
      sl.state.store(sl.regs_len ? 1 : 2);
    } else {
      sl.state.store(2);
    }
  }
  g_peek->ready.store(1);
  if (hold) {
    pollfd rel = {release, POLLIN, 0};
    poll(&rel, 1, (int)kHoldLimitMs);
  }
  for (int i = 0; i < kMaxThreads; i++)
    if (attached[i]) ptrace(PTRACE_DETACH, g_peek->slot[i].tid.load(), nullptr, nullptr);
  _exit(0);
}

void fill_from_registers(ThreadStack *t, const uint64_t *regs, uint32_t len) {
  memcpy(t->regs, regs, len);
  t->regs_len = len;
#if defined(__x86_64__)
  t->rip = regs[REG_RIP];
  t->rsp = regs[REG_RSP];
  t->rbp = regs[REG_RBP];
#elif defined(__aarch64__)
  t->rip = regs[32];
  t->rsp = regs[31];
  t->rbp = regs[29];
#endif
  // Its own stack cannot be walked from here: the frame it stopped in.
  if (t->rip) {
    t->pcs[0] = reinterpret_cast<void *>(t->rip);
    t->count = 1;
  }
}

void finish_peek();

// Reads, through the helper, every thread of g_threads that has no
// registers yet (the caller's own has them).
void peek_silent_threads(bool hold) {
  if (!g_peek) {
    void *page = mmap(nullptr, sizeof(PeekPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    g_peek = static_cast<PeekPage *>(page);
  }
  long self = syscall(SYS_gettid);
  int asked = 0;
  g_peek->ready.store(0);
  for (int i = 0; i < kMaxThreads; i++) {
    g_peek->slot[i].tid.store(0);
    g_peek->slot[i].state.store(0);
    g_peek->slot[i].regs_len = 0;
    if (i >= g_thread_count) continue;
    const ThreadStack *t = &g_threads[i];
    if (t->tid == self || t->regs_len) continue;
    g_peek->slot[i].tid.store(t->tid);
    asked++;
  }
  if (!asked) return;
  int go[2], release[2];
  if (pipe2(go, O_CLOEXEC) != 0) return;
  if (pipe2(release, O_CLOEXEC) != 0) {
    close(go[0]);
    close(go[1]);
    return;
  }
  // A bare clone, as for the symbolizer: fork's own handlers take locks.
  pid_t child = (pid_t)syscall(SYS_clone, (long)SIGCHLD, 0L, 0L, 0L, 0L);
  if (child == 0) {
    close(go[1]);
    close(release[1]);
    peek_helper(go[0], release[0], hold);
  }
  close(go[0]);
  close(release[0]);
  if (child < 0) {
    close(go[1]);
    close(release[1]);
    return;
  }
  // Where Yama's ptrace_scope asks for it, the helper is named as the one
  // process allowed to attach (EINVAL without Yama, which allows it anyway).
  prctl(PR_SET_PTRACER, (unsigned long)child, 0, 0, 0);
  if (write(go[1], "g", 1) != 1) {
  }
  close(go[1]);
  timespec since;
  clock_gettime(CLOCK_MONOTONIC, &since);
  while (!g_peek->ready.load() && elapsed_ms(since) < kPeekWaitMs + 250) {
    if (waitpid(child, nullptr, WNOHANG) == child) {
      child = 0;
      break;
    }
    pause_ms();
  }
  for (int i = 0; i < g_thread_count; i++) {
    const PeekSlot &sl = g_peek->slot[i];
    if (sl.tid.load() && sl.state.load() == 1) fill_from_registers(&g_threads[i], sl.regs, sl.regs_len);
  }
  g_peek_release = release[1];
  g_peek_child = child;
  if (!hold) finish_peek();
}

void finish_peek() {
  if (g_peek_release >= 0) {
    close(g_peek_release);
    g_peek_release = -1;
  }
  if (g_peek_child > 0) {
    while (waitpid(g_peek_child, nullptr, 0) < 0 && errno == EINTR) {
    }
    g_peek_child = 0;
    prctl(PR_SET_PTRACER, 0UL, 0, 0, 0);
  }
}

struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

bool collect_threads(const CrashInfo *c, bool hold) {
  g_thread_count = 0;
  for (int i = 0; i < kMaxThreads; i++) {
    g_capture_tid[i].store(0);
    g_capture_state[i].store(kCaptureIdle);
  }
  g_capture_hold.store(hold ? 1 : 0);
  int dir = open(g_task_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  long self = syscall(SYS_gettid);
  alignas(8) static char entries[8192];
  for (;;) {
    long got = syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (got <= 0) break;
    for (long off = 0; off < got && g_thread_count < kMaxThreads;) {
      const LinuxDirent64 *e = reinterpret_cast<const LinuxDirent64 *>(entries + off);
      off += e->d_reclen;
      const char *nm = e->d_name;
      if (nm[0] < '0' || nm[0] > '9') continue;
      long tid = 0;
      for (const char *p = nm; *p >= '0' && *p <= '9'; p++) tid = tid * 10 + (*p - '0');
      char path[256];
      size_t dl = strlen(g_task_dir), nl = strlen(nm);
      if (dl + nl + 7 >= sizeof path) continue;
      int slot = g_thread_count++;
      ThreadStack *t = &g_threads[slot];
      memset(t, 0, sizeof *t);
      t->tid = tid;
      memcpy(path, g_task_dir, dl);
      path[dl] = '/';
      memcpy(path + dl + 1, nm, nl);
      memcpy(path + dl + 1 + nl, "/comm", 6);
      size_t cl = read_small_file(path, t->name, sizeof t->name);
      while (cl && (t->name[cl - 1] == '\n')) t->name[--cl] = 0;
      if (tid == self && c && c->uc) {
        t->rip = c->pc;
        t->rsp = c->sp;
        t->rbp = c->bp;
        save_registers(t, c->uc);
        record_stack(t, t->rip, 0);
      } else if (tid == self) {
        t->rip = (uint64_t)(uintptr_t)__builtin_return_address(0);
        t->rsp = (uint64_t)(uintptr_t)__builtin_frame_address(0);
        t->rbp = t->rsp;
        record_stack(t, 0, 1);
      } else if (g_capture_signal) {
        path[dl + 1 + nl] = 0;
        if (blocks_capture(path)) continue;
        g_capture_tid[slot].store(tid);
        g_capture_state[slot].store(kCaptureAsked);
        if (syscall(SYS_tgkill, (long)getpid(), tid, g_capture_signal) != 0) g_capture_state[slot].store(kCaptureIdle);
      }
    }
  }
  close(dir);
  finish_captures();
  peek_silent_threads(hold);
  return true;
}

void release_threads() {
  g_capture_hold.store(0);
  finish_peek();
}

}  // namespace crash_internal
