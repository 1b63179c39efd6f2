#include "agent/bridge/loop_inbox.h"

#include <glib-unix.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace agent {

LoopInbox::LoopInbox() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_) throw std::system_error(errno, std::generic_category(), "eventfd");
  watch_ = platform::LoopSource(g_unix_fd_source_new(event_.get(), G_IO_IN),
                                G_SOURCE_FUNC(onReadable), this);
}

LoopInbox::~LoopInbox() { close(); }

void LoopInbox::post(std::function<void()> task) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    if (closed_) return;
    wake = queue_.empty();
    queue_.push_back(std::move(task));
  }
  // One wake-up per batch: the loop empties the whole queue once it runs.
  if (!wake) return;
  const std::uint64_t one = 1;
  while (::write(event_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void LoopInbox::close() {
  std::list<std::function<void()>> dropped;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  watch_.reset();
}

gboolean LoopInbox::onReadable(gint fd, GIOCondition, gpointer self) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
  static_cast<LoopInbox*>(self)->runQueued();
  return G_SOURCE_CONTINUE;
}

// Takes the tasks queued by now, one at a time: a task may post more, or close the inbox.
void LoopInbox::runQueued() {
  // Held meanwhile: a task that drops the inbox's last owner must not free it under this call.
  const std::shared_ptr<LoopInbox> keep = weak_from_this().lock();
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(mutex_);
      if (closed_ || queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace agent
