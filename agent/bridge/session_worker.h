#pragma once
// The thread that one session's component calls run on. Calls run one at a time, in the order
// they were given, and each one's completion runs afterwards on the agent's loop (the default
// GLib main context), so the loop only ever waits for I/O and timers. A PKCS#11 module that
// was initialised without locking arguments thereby sees one thread per session, never two at
// once from one session.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace agent {

class SessionWorker {
 public:
  SessionWorker();
  // Runs what is still queued, then ends the thread. Completions not yet delivered are
  // dropped.
  ~SessionWorker();
  SessionWorker(const SessionWorker&) = delete;
  SessionWorker& operator=(const SessionWorker&) = delete;

  // Queues `work` for the thread; `done` then runs on the agent's loop, unless the worker has
  // gone by then. Call from the agent's loop. Neither may throw.
  void run(std::function<void()> work, std::function<void()> done);
  // On the loop, right after run(): waits at most `spin` for the call, and runs its completion
  // now when it is done by then. Most calls take microseconds, and a loop woken from its poll
  // costs more than that; a longer call's completion comes through the loop as ever. The
  // completion may destroy the worker.
  void completeIfQuick(std::chrono::microseconds spin);
  // Lets the thread go without waiting for it: its call did not return in time while the agent
  // ends. The worker stays allocated for the thread, and whatever the call uses must stay in
  // place too, until the process is gone.
  static void abandon(std::unique_ptr<SessionWorker> worker);

 private:
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };

  void serve();
  // On the loop: runs the oldest completion the thread handed over.
  void deliverFinished();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::deque<std::function<void()>> finished_;
  bool ending_ = false;
  // The loop reaches the worker through it; once it is gone (the worker destroyed or
  // abandoned), completions still on their way are dropped. The view is what the thread
  // copies: the loop only ever changes alive_.
  std::shared_ptr<SessionWorker*> alive_;
  const std::weak_ptr<SessionWorker*> aliveView_;
  std::thread thread_;
};

}  // namespace agent
