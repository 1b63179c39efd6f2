#pragma once
// The thread of one session, sole owner of the session's library instance: the private copy,
// its load, every call into it and its unload happen there, never on the agent's loop, but for
// the getters the loop may run in place while the instance is idle. Work runs one job at a
// time, in the order given; each job's completion then runs on the loop, through the loop's
// inbox. The thread sleeps while it has no job, and ends once it has had none for a while; the
// next job starts a new one. A job that runs long (a big file hashed or signed, a costly key
// derivation) has its thread's priority lowered until it ends, so that it never starves the
// short calls of other sessions nor the loop. One thread at a time ever touches the instance.
// A PKCS#11 module that was initialised without locking arguments thereby sees one thread per
// session, never two at once from one session; a module host forked from the thread dies with
// that thread, so a session that may have one keeps its thread (keepThread).

#include <glib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/bridge/component_instance.h"
#include "agent/bridge/loop_inbox.h"
#include "platform/loop_source.h"

namespace agent {

class SessionWorker {
 public:
  using Work = std::function<void(ComponentInstance& instance)>;

  // An idle thread lives this long: longer than the pauses between the calls of one page's
  // sequence, which then pay no thread start (some tens of microseconds) per call, and short
  // enough that a burst of sessions gives its threads' memory back within seconds.
  static constexpr std::chrono::milliseconds kIdleThreadTime{2000};
  // A job still under way this long after it was queued is long: well past what a getter, a
  // signature or a short hash takes, and short against what a page waits for a big file.
  static constexpr std::chrono::milliseconds kLongJobTime{20};
  // What a long job's thread adds to its nice value. Where the process may not lower it again
  // (no CAP_SYS_NICE, RLIMIT_NICE 0: a desktop user), the thread ends after the job instead,
  // and the next job's thread starts from the loop's priority; but a thread that is kept stays
  // lowered.
  static constexpr int kLongJobNice = 10;
  // How often jobs that found no thread (the system at its limit) try again for one.
  static constexpr guint kThreadRetryMs = 100;

  explicit SessionWorker(std::shared_ptr<LoopInbox> inbox,
                         std::chrono::milliseconds idleThreadTime = kIdleThreadTime,
                         std::chrono::milliseconds longJobTime = kLongJobTime);
  // Drops the jobs not yet started and the completions not yet delivered, waits for the job
  // under way, then unloads the instance on a thread of its own and ends it. Call from the loop.
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // Queues `work` for the thread, starting one if none runs; `done` (may be empty) then runs
  // on the loop, unless the worker has gone by then; it may destroy the worker. Call from the
  // loop. Neither may throw.
  void run(Work work, std::function<void()> done);
  // Runs `work` at once on the calling thread (the loop) and returns true, when no job is
  // queued or under way; otherwise runs nothing and returns false. Only for work that reads
  // what the component holds in memory: it holds up the loop while it runs. May throw what
  // `work` throws.
  bool runInPlace(const Work& work);
  // While kept, an idle thread does not end (a module host started from it lives as long as
  // it). Call from the loop; takes effect for the thread under way.
  void keepThread(bool keep);
  // Whether a thread serves the worker now (one that has ended may still be joined).
  bool hasThread() const;
  // Lets the thread go without waiting for it: its job did not end in time while the agent
  // ends, or the session ended under it. No completion runs from now on; once the job under way
  // returns, the thread unloads the instance and frees the worker itself.
  static void abandon(std::unique_ptr<SessionWorker> worker);

 private:
  struct Job {
    Work work;
    std::function<void()> done;
  };

  // With the lock held: a thread for the queue when none serves it; false when the system
  // gives none now (EAGAIN at its thread limit).
  bool startThread();
  // On the loop: tries again every kThreadRetryMs while jobs wait for a thread.
  void retryThreadLater();
  void stopRetry();
  static gboolean onThreadRetry(gpointer self);
  void serve();
  // On the thread, after a job: its priority as before; false when that is not permitted.
  bool restorePriority();
  // On the loop: the long-job timer for the job queued as number `job`, and its end.
  void watchJob(std::uint64_t job);
  void stopWatch();
  static gboolean onLongJob(gpointer self);

  const std::shared_ptr<LoopInbox> inbox_;
  const std::chrono::milliseconds idleThreadTime_;
  const std::chrono::milliseconds longJobTime_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // A list, so that the queue can be let go of in a destructor without allocating.
  std::list<Job> jobs_;
  bool jobUnderWay_ = false;
  // Jobs are numbered as queued; the one under way, and the serving thread's id and nice value.
  std::uint64_t jobsQueued_ = 0;
  std::uint64_t jobStarted_ = 0;
  pid_t threadId_ = 0;
  int threadNice_ = 0;
  bool demoted_ = false;
  bool threadRuns_ = false;
  bool keepsThread_ = false;
  bool ending_ = false;
  bool abandoned_ = false;
  // Completions run only while it lives; the loop alone resets it. The thread copies the view.
  std::shared_ptr<const bool> alive_;
  const std::weak_ptr<const bool> aliveView_;
  // The serving thread's alone, or the loop's inside runInPlace while no thread works on it.
  ComponentInstance instance_;
  // The loop's alone: the latest thread, joined before the next starts; the long-job timer and
  // the job it watches.
  std::thread thread_;
  platform::LoopSource longJobTimer_;
  std::uint64_t watchedJob_ = 0;
  platform::LoopSource threadRetry_;
};

}  // namespace agent
