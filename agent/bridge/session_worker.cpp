#include "agent/bridge/session_worker.h"

#include <utility>

namespace agent {

SessionWorker::SessionWorker(std::shared_ptr<LoopInbox> inbox)
    : inbox_(std::move(inbox)),
      alive_(std::make_shared<const bool>(true)),
      aliveView_(alive_),
      thread_([this] { serve(); }) {}

SessionWorker::~SessionWorker() {
  alive_.reset();
  {
    std::deque<Job> dropped;
    const std::lock_guard lock(mutex_);
    ending_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SessionWorker::run(Work work, std::function<void()> done) {
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(work), std::move(done)});
  }
  wake_.notify_one();
}

void SessionWorker::abandon(std::unique_ptr<SessionWorker> worker) {
  SessionWorker* const self = worker.release();
  self->alive_.reset();
  std::deque<Job> dropped;
  // All under the lock: the thread frees the worker once it sees the flag, so nothing of the
  // worker may be touched after the lock is let go.
  const std::lock_guard lock(self->mutex_);
  self->ending_ = true;
  self->abandoned_ = true;
  dropped.swap(self->jobs_);
  self->thread_.detach();
  self->wake_.notify_one();
}

void SessionWorker::serve() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      if (ending_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job.work(instance_);
    // What the job holds goes here, before its completion can run on the loop.
    job.work = nullptr;
    if (!job.done) continue;
    inbox_->post([alive = aliveView_, done = std::move(job.done)] {
      if (!alive.expired()) done();
    });
  }
  instance_.unload();
  bool abandoned = false;
  {
    const std::lock_guard lock(mutex_);
    abandoned = abandoned_;
  }
  if (abandoned) delete this;
}

}  // namespace agent
