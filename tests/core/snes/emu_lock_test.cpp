#include "core/snes/emu_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct CountingMutex {
  int locks = 0, unlocks = 0;
};
void counting_lock(void *ctx) { static_cast<CountingMutex *>(ctx)->locks++; }
void counting_unlock(void *ctx) { static_cast<CountingMutex *>(ctx)->unlocks++; }

int g_hook_runs;
void count_hook() { g_hook_runs++; }

}  // namespace

TEST(EmuLock, OnlyTheOutermostLevelReachesTheMutex) {
  struct Case {
    const char *name;
    int depth;  // levels entered before leaving them all
    bool paced;
  } cases[] = {{"one level", 1, false}, {"three levels", 3, false}, {"three levels, paced", 3, true}};
  for (const Case &c : cases) {
    CountingMutex m;
    emu_lock_install(counting_lock, counting_unlock, &m);
    snes_set_host_hook(count_hook);
    g_hook_runs = 0;
    EmuThreadState *t = emu_thread_state();
    t->in_paced_frame = c.paced;
    for (int i = 0; i < c.depth; i++) emu_lock_enter();
    EXPECT_EQ(m.locks, 1) << c.name;
    EXPECT_EQ(t->lock_depth, c.depth) << c.name;
    for (int i = 0; i < c.depth; i++) {
      EXPECT_EQ(g_hook_runs, 0) << c.name << ": the hook ran at an inner leave";
      EXPECT_EQ(m.unlocks, 0) << c.name << ": unlocked at an inner leave";
      emu_lock_leave();
    }
    EXPECT_EQ(m.unlocks, 1) << c.name;
    EXPECT_EQ(g_hook_runs, c.paced ? 1 : 0) << c.name;
    EXPECT_EQ(t->lock_depth, 0) << c.name;
    t->in_paced_frame = 0;
    snes_set_host_hook(nullptr);
    emu_lock_install(nullptr, nullptr, nullptr);
  }
}

// Threads bump a plain counter inside nested levels of the core's own lock;
// with every level counted but only the outermost one locking, no increment
// may be lost and every thread ends at depth 0.
TEST(EmuLock, CoreMutexExcludesOtherThreads) {
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; r++) {
        emu_lock_enter();
        emu_lock_enter();
        if (inside.fetch_add(1) != 0) overlapped = true;
        counter++;
        inside.fetch_sub(1);
        emu_lock_leave();
        emu_lock_leave();
      }
      EXPECT_EQ(emu_thread_state()->lock_depth, 0);
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, (long)kThreads * kRounds);
}

// A thread that holds the lock at any depth keeps the other thread out
// until its outermost leave.
TEST(EmuLock, HeldUntilTheOutermostLeave) {
  std::atomic<int> stage{0};
  std::atomic<bool> other_in{false};
  emu_lock_enter();
  emu_lock_enter();
  std::thread other([&] {
    stage = 1;
    emu_lock_enter();
    other_in = true;
    emu_lock_leave();
  });
  while (stage.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 1000; i++) std::this_thread::yield();
  emu_lock_leave();
  for (int i = 0; i < 1000; i++) std::this_thread::yield();
  EXPECT_FALSE(other_in.load()) << "the inner leave let the other thread in";
  emu_lock_leave();
  other.join();
  EXPECT_TRUE(other_in.load());
}
