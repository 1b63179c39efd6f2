#pragma once
// Work that other threads hand to the agent's loop: each posted task runs on the loop (the
// default GLib main context), in the order posted. One eventfd, which the loop polls, wakes
// it; the queue is taken under a lock, so what a thread wrote before posting is seen by the
// task.

#include <glib.h>

#include <list>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/file_descriptor.h"
#include "platform/loop_source.h"

namespace agent {

class LoopInbox : public std::enable_shared_from_this<LoopInbox> {
 public:
  // Watched from creation. Make it with std::make_shared: threads keep it by shared_ptr, so
  // one that outlives its owner (abandoned at exit) still has a place to post to.
  LoopInbox();
  ~LoopInbox();
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;

  // From any thread. Dropped once the inbox is closed. `task` must not throw.
  void post(std::function<void()> task);
  // On the loop: stops the watch and drops what is queued and what comes later.
  void close();

 private:
  static gboolean onReadable(gint fd, GIOCondition condition, gpointer self);
  void runQueued();

  std::mutex mutex_;
  // A list, so that close() can let the queue go without allocating (it runs at destruction).
  std::list<std::function<void()>> queue_;
  bool closed_ = false;
  platform::FileDescriptor event_;
  platform::LoopSource watch_;
};

}  // namespace agent
