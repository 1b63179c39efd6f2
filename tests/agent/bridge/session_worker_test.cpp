// A session's worker: its jobs run on its own thread, their completions on the loop through
// the loop's inbox. A completion posted while no thread iterates the loop wakes nobody:
// nothing but the hand-over itself then orders the worker's writes before the loop's reads,
// which a ThreadSanitizer build checks. What happens to jobs and completions when the worker
// goes, at once or abandoned, is what the session table relies on at exit.

#include "agent/bridge/session_worker.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace agent {
namespace {

// Runs what the loop has ready, without waiting for more.
void runReady() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Sets its promise when it goes: where a job's captures are freed.
struct Sentinel {
  std::promise<void> gone;
  ~Sentinel() { gone.set_value(); }
};

class Worker : public ::testing::Test {
 public:
  std::shared_ptr<LoopInbox> inbox = std::make_shared<LoopInbox>();
};

TEST_F(Worker, ACompletionPostedWhileTheLoopIsIdleSeesWhatItsJobWrote) {
  SessionWorker worker(inbox);
  std::string written;
  std::string seen;
  bool completed = false;
  // Relaxed, so that waiting for it orders nothing: the second job starts only once the
  // first one's completion is posted.
  std::atomic<bool> secondStarted = false;
  worker.run([&](ComponentInstance&) { written = "from the job"; },
             [&] {
               seen = written;
               completed = true;
             });
  worker.run([&](ComponentInstance&) { secondStarted.store(true, std::memory_order_relaxed); }, {});
  while (!secondStarted.load(std::memory_order_relaxed)) std::this_thread::yield();

  while (!completed) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(seen, "from the job");
}

// Destroyed with a job under way: it waits for that job, drops the one queued behind it and
// every completion.
TEST_F(Worker, DestroyedWithAJobRunningItWaitsForItAndDropsTheRest) {
  auto worker = std::make_unique<SessionWorker>(inbox);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  bool completed = false, queuedRan = false;
  worker->run(
      [&](ComponentInstance&) {
        entered.set_value();
        released.wait();
      },
      [&] { completed = true; });
  auto sentinel = std::make_shared<Sentinel>();
  std::future<void> dropped = sentinel->gone.get_future();
  worker->run([&queuedRan, held = std::move(sentinel)](ComponentInstance&) { queuedRan = true; },
              [&] { completed = true; });
  entered.get_future().wait();
  std::thread destroyer([&] { worker.reset(); });
  dropped.wait();
  release.set_value();
  destroyer.join();
  runReady();
  EXPECT_FALSE(completed);
  EXPECT_FALSE(queuedRan);
}

// Abandoned with a job under way: the caller goes on at once; the job's completion never runs,
// and once the job returns its thread frees the worker and what the job held.
TEST_F(Worker, AnAbandonedWorkerFreesItselfOnceItsJobReturns) {
  auto worker = std::make_unique<SessionWorker>(inbox);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto sentinel = std::make_shared<Sentinel>();
  std::future<void> gone = sentinel->gone.get_future();
  bool completed = false;
  worker->run(
      [&entered, released, held = std::move(sentinel)](ComponentInstance&) {
        entered.set_value();
        released.wait();
      },
      [&] { completed = true; });
  entered.get_future().wait();
  SessionWorker::abandon(std::move(worker));
  release.set_value();
  gone.wait();
  runReady();
  EXPECT_FALSE(completed);
}

// A completion may destroy its worker; what the worker had posted after it is then dropped.
TEST_F(Worker, ACompletionThatDestroysTheWorkerEndsIt) {
  auto worker = std::make_unique<SessionWorker>(inbox);
  bool laterCompleted = false;
  std::promise<void> laterRan;
  worker->run([](ComponentInstance&) {}, [&] { worker.reset(); });
  worker->run([&](ComponentInstance&) { laterRan.set_value(); }, [&] { laterCompleted = true; });
  laterRan.get_future().wait();
  while (worker) g_main_context_iteration(nullptr, TRUE);
  runReady();
  EXPECT_FALSE(laterCompleted);
}

}  // namespace
}  // namespace agent
