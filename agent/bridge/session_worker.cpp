#include "agent/bridge/session_worker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace agent {

SessionWorker::SessionWorker(std::shared_ptr<LoopInbox> inbox,
                             std::chrono::milliseconds idleThreadTime,
                             std::chrono::milliseconds longJobTime)
    : inbox_(std::move(inbox)),
      idleThreadTime_(idleThreadTime),
      longJobTime_(longJobTime),
      alive_(std::make_shared<const bool>(true)),
      aliveView_(alive_) {}

SessionWorker::~SessionWorker() {
  // Run by the thread itself for an abandoned worker, after it unloaded the instance.
  if (abandoned_) return;
  stopWatch();
  stopRetry();
  alive_.reset();
  bool threaded = false;
  {
    std::list<Job> dropped;
    const std::lock_guard lock(mutex_);
    ending_ = true;
    dropped.swap(jobs_);
    // The unload, too, is a thread's, unless the system gives none.
    threaded = threadRuns_ || startThread();
  }
  if (!threaded) {
    instance_.unload();
    return;
  }
  wake_.notify_one();
  thread_.join();
}

void SessionWorker::run(Work work, std::function<void()> done) {
  std::uint64_t job = 0;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(work), std::move(done)});
    job = ++jobsQueued_;
    // Without a thread the job waits for one rather than being lost.
    if (!threadRuns_ && !startThread()) retryThreadLater();
  }
  wake_.notify_one();
  stopWatch();
  watchJob(job);
}

bool SessionWorker::runInPlace(const Work& work) {
  {
    // Taken after the thread's last job let go of it: what that job wrote is seen here, and
    // what runs here is seen by the next job.
    const std::lock_guard lock(mutex_);
    if (jobUnderWay_ || !jobs_.empty() || ending_) return false;
  }
  work(instance_);
  return true;
}

void SessionWorker::keepThread(bool keep) {
  {
    const std::lock_guard lock(mutex_);
    keepsThread_ = keep;
  }
  wake_.notify_one();
}

bool SessionWorker::hasThread() const {
  const std::lock_guard lock(mutex_);
  return threadRuns_;
}

void SessionWorker::abandon(std::unique_ptr<SessionWorker> worker) {
  SessionWorker* const self = worker.release();
  self->stopWatch();
  self->stopRetry();
  self->alive_.reset();
  std::list<Job> dropped;
  {
    // All under the lock: the thread frees the worker once it sees the flag, so nothing of the
    // worker may be touched after the lock is let go.
    const std::lock_guard lock(self->mutex_);
    self->ending_ = true;
    dropped.swap(self->jobs_);
    if (self->threadRuns_ || self->startThread()) {
      self->abandoned_ = true;
      self->thread_.detach();
      self->wake_.notify_one();
      return;
    }
  }
  // No thread runs and none can start: nothing is under way, so it ends here.
  delete self;
}

bool SessionWorker::restorePriority() { return ::setpriority(PRIO_PROCESS, 0, threadNice_) == 0; }

void SessionWorker::watchJob(std::uint64_t job) {
  watchedJob_ = job;
  longJobTimer_ = platform::LoopSource(
      g_timeout_source_new(static_cast<guint>(longJobTime_.count())), onLongJob, this);
}

void SessionWorker::stopWatch() { longJobTimer_.reset(); }

// The watched job, if it is under way, has its thread lowered; under the lock, so that the
// thread is still in the job.
gboolean SessionWorker::onLongJob(gpointer data) {
  auto* const self = static_cast<SessionWorker*>(data);
  {
    const std::lock_guard lock(self->mutex_);
    if (self->jobUnderWay_ && self->jobStarted_ == self->watchedJob_ &&
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(self->threadId_),
                      self->threadNice_ + kLongJobNice) == 0) {
      self->demoted_ = true;
    }
  }
  self->longJobTimer_.reset();
  return G_SOURCE_REMOVE;
}

// The thread before has ended, or is past its last touch of the worker: joining it here waits
// for its exit alone.
bool SessionWorker::startThread() {
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    return false;
  }
  // The thread waits for the lock the caller holds, so it sees this set.
  threadRuns_ = true;
  return true;
}

void SessionWorker::retryThreadLater() {
  if (threadRetry_) return;
  threadRetry_ = platform::LoopSource(g_timeout_source_new(kThreadRetryMs), onThreadRetry, this);
}

void SessionWorker::stopRetry() { threadRetry_.reset(); }

gboolean SessionWorker::onThreadRetry(gpointer data) {
  auto* const self = static_cast<SessionWorker*>(data);
  {
    const std::lock_guard lock(self->mutex_);
    const bool waiting = !self->threadRuns_ && !self->jobs_.empty();
    if (waiting && !self->startThread()) return G_SOURCE_CONTINUE;
  }
  self->wake_.notify_one();
  self->threadRetry_.reset();
  return G_SOURCE_REMOVE;
}

void SessionWorker::serve() {
  std::unique_lock lock(mutex_);
  threadId_ = ::gettid();
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  threadNice_ = errno == 0 ? nice : 0;
  for (;;) {
    const auto hasWork = [this] { return ending_ || !jobs_.empty(); };
    if (keepsThread_) {
      wake_.wait(lock, [&] { return hasWork() || !keepsThread_; });
    } else if (!wake_.wait_for(lock, idleThreadTime_, [&] { return hasWork() || keepsThread_; })) {
      // Idle for its time: the instance stays as it is for the next thread.
      threadRuns_ = false;
      return;
    }
    if (ending_) break;
    if (jobs_.empty()) continue;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    jobUnderWay_ = true;
    const std::uint64_t number = ++jobStarted_;
    lock.unlock();
    job.work(instance_);
    // What the job holds goes here, before its completion can run on the loop.
    job.work = nullptr;
    lock.lock();
    jobUnderWay_ = false;
    bool restored = true;
    if (std::exchange(demoted_, false)) {
      lock.unlock();
      restored = restorePriority();
      lock.lock();
    }
    if (job.done) {
      inbox_->post([this, number, alive = aliveView_, done = std::move(job.done)] {
        if (alive.expired()) return;
        if (watchedJob_ == number) stopWatch();
        done();
      });
    }
    // Still lowered: the next job gets a thread of the loop's priority.
    if (!restored && !keepsThread_ && !ending_ && jobs_.empty()) {
      threadRuns_ = false;
      return;
    }
  }
  lock.unlock();
  instance_.unload();
  bool abandoned = false;
  {
    const std::lock_guard relock(mutex_);
    abandoned = abandoned_;
  }
  if (abandoned) delete this;
}

}  // namespace agent
