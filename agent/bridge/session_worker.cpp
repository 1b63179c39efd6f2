#include "agent/bridge/session_worker.h"

#include <glib.h>

#include "platform/loop_handover.h"

namespace agent {
namespace {

constexpr std::chrono::microseconds kNextCallSpin{500};

gboolean deliver(gpointer data) {
  platform::handedOverThroughGlib(data);
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {  // completions handle their own failures; none may unwind into GLib
  }
  return G_SOURCE_REMOVE;
}

void freeDelivery(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Attached from the worker's thread; GLib wakes the loop for it.
void postToLoop(std::function<void()> delivery) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  auto* const data = new std::function<void()>(std::move(delivery));
  platform::handingOverThroughGlib(data);
  g_source_set_callback(source, deliver, data, freeDelivery);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace

SessionWorker::SessionWorker()
    : alive_(std::make_shared<SessionWorker*>(this)),
      aliveView_(alive_),
      thread_([this] { serve(); }) {}

SessionWorker::~SessionWorker() {
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SessionWorker::run(std::function<void()> work, std::function<void()> done) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(work), std::move(done)});
  }
  wake_.notify_one();
}

void SessionWorker::completeIfQuick(std::chrono::microseconds spin) {
  const auto until = std::chrono::steady_clock::now() + spin;
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (!finished_.empty()) break;
    }
    if (std::chrono::steady_clock::now() > until) return;
    std::this_thread::yield();
  }
  deliverFinished();
}

void SessionWorker::abandon(std::unique_ptr<SessionWorker> worker) {
  worker->alive_.reset();
  worker->thread_.detach();
  [[maybe_unused]] SessionWorker* const keptForTheThread = worker.release();
}

void SessionWorker::serve() {
  for (;;) {
    Job job;
    // A page's next call comes about a round trip after its answer: a short spin takes it
    // without the wake-up a sleeping thread costs.
    const auto spinUntil = std::chrono::steady_clock::now() + kNextCallSpin;
    for (;;) {
      {
        const std::lock_guard lock(mutex_);
        if (ending_ || !jobs_.empty()) break;
      }
      if (std::chrono::steady_clock::now() > spinUntil) break;
      std::this_thread::yield();
    }
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.work();
    // What the call holds goes here, before its completion can run on the loop.
    job.work = nullptr;
    {
      // Handed over under the lock, which the loop takes too: what the call wrote is seen
      // there.
      const std::lock_guard lock(mutex_);
      finished_.push_back(std::move(job.done));
    }
    postToLoop([alive = aliveView_] {
      if (const auto worker = alive.lock()) (*worker)->deliverFinished();
    });
  }
}

void SessionWorker::deliverFinished() {
  std::function<void()> done;
  {
    const std::lock_guard lock(mutex_);
    if (finished_.empty()) return;
    done = std::move(finished_.front());
    finished_.pop_front();
  }
  // May destroy this worker.
  if (done) done();
}

}  // namespace agent
