#pragma once
// The thread of one session, sole owner of the session's library instance: the private copy,
// its load, every call into it and its unload happen here, never on the agent's loop. Work
// runs one job at a time, in the order given; each job's completion then runs on the loop,
// through the loop's inbox. The thread sleeps while it has no job. A PKCS#11 module that was
// initialised without locking arguments thereby sees one thread per session, never two at
// once from one session, and a module host forked from this thread lives as long as it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "agent/bridge/component_instance.h"
#include "agent/bridge/loop_inbox.h"

namespace agent {

class SessionWorker {
 public:
  using Work = std::function<void(ComponentInstance& instance)>;

  explicit SessionWorker(std::shared_ptr<LoopInbox> inbox);
  // Drops the jobs not yet started and the completions not yet delivered, waits for the job
  // under way, then unloads the instance on the thread and ends it. Call from the loop.
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // Queues `work` for the thread; `done` (may be empty) then runs on the loop, unless the
  // worker has gone by then; it may destroy the worker. Call from the loop. Neither may throw.
  void run(Work work, std::function<void()> done);
  // Lets the thread go without waiting for it: its job did not end in time while the agent
  // ends, or the session ended under it. No completion runs from now on; once the job under way
  // returns, the thread unloads the instance and frees the worker itself.
  static void abandon(std::unique_ptr<SessionWorker> worker);

 private:
  struct Job {
    Work work;
    std::function<void()> done;
  };

  void serve();

  const std::shared_ptr<LoopInbox> inbox_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool ending_ = false;
  bool abandoned_ = false;
  // Completions run only while it lives; the loop alone resets it. The thread copies the view.
  std::shared_ptr<const bool> alive_;
  const std::weak_ptr<const bool> aliveView_;
  ComponentInstance instance_;  // the thread's alone
  std::thread thread_;
};

}  // namespace agent
