#pragma once
// An owned GLib source attached to the default main context; destroyed (so its callback
// never runs again) and released on destruction.

#include <glib.h>

#include <utility>

namespace platform {

class LoopSource {
 public:
  LoopSource() = default;
  // Takes the caller's reference to `source`, sets its callback and attaches it.
  LoopSource(GSource* source, GSourceFunc callback, gpointer data) : source_(source) {
    g_source_set_callback(source_, callback, data, nullptr);
    g_source_attach(source_, nullptr);
  }
  LoopSource(LoopSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  LoopSource& operator=(LoopSource&& other) noexcept {
    if (this != &other) {
      reset();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  LoopSource(const LoopSource&) = delete;
  LoopSource& operator=(const LoopSource&) = delete;
  ~LoopSource() { reset(); }

  explicit operator bool() const { return source_ != nullptr; }
  GSource* get() const { return source_; }
  void reset() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(std::exchange(source_, nullptr));
  }

 private:
  GSource* source_ = nullptr;
};

}  // namespace platform
