// A session's worker hands each completion to the loop through a GLib source. A source
// attached while no thread iterates the loop wakes nobody: nothing but the hand-over itself
// then orders the worker's writes before the loop's reads, which a ThreadSanitizer build
// checks.

#include "agent/bridge/session_worker.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace agent {
namespace {

TEST(SessionWorker, ACompletionAttachedWhileTheLoopIsIdleSeesWhatItsCallWrote) {
  SessionWorker worker;
  std::string written;
  std::string seen;
  bool completed = false;
  // Relaxed, so that waiting for it orders nothing: the second call starts only once the
  // first one's completion is attached.
  std::atomic<bool> secondStarted = false;
  worker.run([&] { written = "from the call"; },
             [&] {
               seen = written;
               completed = true;
             });
  worker.run([&] { secondStarted.store(true, std::memory_order_relaxed); }, {});
  while (!secondStarted.load(std::memory_order_relaxed)) std::this_thread::yield();

  while (!completed) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen, "from the call");
}

}  // namespace
}  // namespace agent
