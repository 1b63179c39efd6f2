// A session's worker: its jobs run on its own thread, their completions on the loop through
// the loop's inbox. A completion posted while no thread iterates the loop wakes nobody:
// nothing but the hand-over itself then orders the worker's writes before the loop's reads,
// which a ThreadSanitizer build checks. What happens to jobs and completions when the worker
// goes, at once or abandoned, is what the session table relies on at exit. A thread idle for
// its time ends and the next job starts another, unless the worker keeps it: a child that dies
// with the thread (as a module host does) then lives on. A job that runs long has its thread's
// priority lowered until it ends.

#include "agent/bridge/session_worker.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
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

// Runs `work` on the worker's thread and the loop until its completion has run.
void runAndWait(SessionWorker& worker, SessionWorker::Work work) {
  bool done = false;
  worker.run(std::move(work), [&done] { done = true; });
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

void waitForThreadEnd(const SessionWorker& worker) {
  while (worker.hasThread()) std::this_thread::yield();
}

// A job held on the worker's thread until the test lets it end (at the latest when the holder
// goes); `atEnd` then runs there.
class HeldJob {
 public:
  explicit HeldJob(SessionWorker& worker, std::function<void()> atEnd = {}) {
    worker.run(
        [state = state_, atEnd = std::move(atEnd)](ComponentInstance&) {
          state->thread = ::gettid();
          state->released.wait();
          if (atEnd) atEnd();
        },
        [state = state_] { state->completed = true; });
  }
  ~HeldJob() {
    if (!state_->releasedOnce) state_->release.set_value();
  }
  HeldJob(const HeldJob&) = delete;
  HeldJob& operator=(const HeldJob&) = delete;

  // Once the job is under way: the id of its thread.
  pid_t waitUntilStarted() const {
    while (state_->thread == 0) std::this_thread::yield();
    return state_->thread;
  }
  // Lets the job end and runs the loop until its completion has run.
  void releaseAndWait() {
    state_->releasedOnce = true;
    state_->release.set_value();
    while (!state_->completed) g_main_context_iteration(nullptr, TRUE);
  }

 private:
  struct State {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool releasedOnce = false;
    std::atomic<pid_t> thread = 0;
    bool completed = false;
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

constexpr auto kNoIdleTime = std::chrono::milliseconds(0);

// What one job leaves for the next is seen by it, though each ran on a thread of its own, and
// work run in place needs no thread.
TEST_F(Worker, AnIdleThreadEndsAndTheNextJobStartsAnother) {
  SessionWorker worker(inbox, kNoIdleTime);
  int written = 0;
  pid_t first = 0, second = 0;
  runAndWait(worker, [&](ComponentInstance&) {
    written = 1;
    first = ::gettid();
  });
  waitForThreadEnd(worker);
  EXPECT_TRUE(worker.runInPlace([&](ComponentInstance&) { ++written; }));
  EXPECT_FALSE(worker.hasThread());
  runAndWait(worker, [&](ComponentInstance&) {
    ++written;
    second = ::gettid();
  });
  EXPECT_EQ(written, 3);
  EXPECT_NE(first, second);
}

TEST_F(Worker, WorkRunsInPlaceOnlyWhileNoJobIsQueuedOrUnderWay) {
  SessionWorker worker(inbox);
  std::string written;
  HeldJob job(worker, [&] { written = "from the job"; });
  job.waitUntilStarted();
  bool ranInPlace = false;
  EXPECT_FALSE(worker.runInPlace([&](ComponentInstance&) { ranInPlace = true; }));
  job.releaseAndWait();
  std::string seen;
  EXPECT_TRUE(worker.runInPlace([&](ComponentInstance&) { seen = written; }));
  EXPECT_FALSE(ranInPlace);
  EXPECT_EQ(seen, "from the job");
}

int niceOf(pid_t thread) { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread)); }

// Lowered from the loop while it runs; as before for the next job, on that thread or, where the
// process may not raise a priority again, on a new one.
TEST_F(Worker, ALongJobRunsLoweredUntilItEnds) {
  SessionWorker worker(inbox, SessionWorker::kIdleThreadTime, std::chrono::milliseconds(0));
  const int before = ::getpriority(PRIO_PROCESS, 0);
  HeldJob job(worker);
  const pid_t longThread = job.waitUntilStarted();
  while (niceOf(longThread) == before) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(niceOf(longThread), before + SessionWorker::kLongJobNice);
  job.releaseAndWait();

  int next = 0;
  runAndWait(worker, [&](ComponentInstance&) { next = ::getpriority(PRIO_PROCESS, 0); });
  EXPECT_EQ(next, before);
}

// While it lives, this thread (and the threads it starts) may raise no priority again, as a
// desktop user's process: without CAP_SYS_NICE in effect and with RLIMIT_NICE 0.
class WithoutRaisingPriorities {
 public:
  WithoutRaisingPriorities() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~(1u << CAP_SYS_NICE);
    ::syscall(SYS_capset, &header_, lowered);
    ::getrlimit(RLIMIT_NICE, &savedLimit_);
    const rlimit none{0, savedLimit_.rlim_max};
    ::setrlimit(RLIMIT_NICE, &none);
  }
  ~WithoutRaisingPriorities() {
    ::syscall(SYS_capset, &header_, saved_);
    ::setrlimit(RLIMIT_NICE, &savedLimit_);
  }
  WithoutRaisingPriorities(const WithoutRaisingPriorities&) = delete;
  WithoutRaisingPriorities& operator=(const WithoutRaisingPriorities&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  rlimit savedLimit_{};
};

TEST_F(Worker, WhereAPriorityCannotBeRaisedAgainTheLoweredThreadEndsAfterItsJob) {
  const WithoutRaisingPriorities unprivileged;
  SessionWorker worker(inbox, SessionWorker::kIdleThreadTime, std::chrono::milliseconds(0));
  const int before = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_NE(::setpriority(PRIO_PROCESS, 0, before - 1), 0) << "this test cannot lower its rights";
  HeldJob job(worker);
  const pid_t longThread = job.waitUntilStarted();
  while (niceOf(longThread) == before) g_main_context_iteration(nullptr, TRUE);
  job.releaseAndWait();

  pid_t nextThread = 0;
  int next = 0;
  runAndWait(worker, [&](ComponentInstance&) {
    nextThread = ::gettid();
    next = ::getpriority(PRIO_PROCESS, 0);
  });
  EXPECT_NE(nextThread, longThread);
  EXPECT_EQ(next, before);
}

// A child that asks to die with the thread that forked it, as the module host does.
pid_t forkChildOfThisThread() {
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
    for (;;) ::pause();
  }
  return child;
}

TEST_F(Worker, AKeptThreadOutlivesItsIdleTimeWithTheChildItForked) {
  SessionWorker worker(inbox, kNoIdleTime);
  worker.keepThread(true);
  pid_t child = 0, forkingThread = 0;
  runAndWait(worker, [&](ComponentInstance&) {
    child = forkChildOfThisThread();
    forkingThread = ::gettid();
  });
  ASSERT_GT(child, 0);
  for (int job = 0; job < 20; ++job) {
    // Time for a thread that is not kept to end: it would end within these.
    for (int turn = 0; turn < 1000 && worker.hasThread(); ++turn) std::this_thread::yield();
    pid_t thread = 0;
    runAndWait(worker, [&](ComponentInstance&) { thread = ::gettid(); });
    EXPECT_EQ(thread, forkingThread) << "job " << job;
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child lives";

  worker.keepThread(false);
  waitForThreadEnd(worker);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "it went with the thread";
}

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

// At the system's thread limit a job waits for a thread rather than being lost, and a worker
// that can get no thread for its unload, ended or abandoned, unloads where it is. Run in a child
// that takes an account of its own (the limit never holds for root) and sets its process limit
// to none, which it may raise again.
TEST_F(Worker, AtTheThreadLimitJobsWaitAndTheWorkerEndsWithoutAThread) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded test";
#endif
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(10);
    }
    rlimit before{};
    if (::getrlimit(RLIMIT_NPROC, &before) != 0) ::_exit(11);
    const auto limitThreads = [&before](rlim_t soft) {
      const rlimit limit{soft, before.rlim_max};
      return ::setrlimit(RLIMIT_NPROC, &limit) == 0;
    };
    if (!limitThreads(0)) ::_exit(11);
    auto worker = std::make_unique<SessionWorker>(inbox, kNoIdleTime);
    bool ran = false, completed = false;
    worker->run([&](ComponentInstance&) { ran = true; }, [&] { completed = true; });
    if (worker->hasThread() || ran) ::_exit(12);
    if (!limitThreads(before.rlim_cur)) ::_exit(13);
    while (!completed) g_main_context_iteration(nullptr, TRUE);
    if (!ran) ::_exit(14);
    waitForThreadEnd(*worker);
    if (!limitThreads(0)) ::_exit(15);
    worker->run([](ComponentInstance&) {}, [] {});
    worker.reset();
    auto abandoned = std::make_unique<SessionWorker>(inbox, kNoIdleTime);
    abandoned->run([](ComponentInstance&) {}, [] {});
    SessionWorker::abandon(std::move(abandoned));
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10-11: the child could not limit itself; 12: a job ran "
                                       "without a thread; 13-14: the waiting job never ran";
}

}  // namespace
}  // namespace agent
