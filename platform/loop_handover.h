#pragma once
// Data that one thread hands to another through GLib (a source attached from one thread and
// dispatched on the loop's, g_main_context_invoke) is ordered by GLib's own locks, futexes that
// ThreadSanitizer does not see: without these marks it reports every such hand-over as a race.
// They mark only that edge, keyed on the data handed over, and are nothing in other builds.

// gcc says so with __SANITIZE_THREAD__, clang with __has_feature.
#if defined(__SANITIZE_THREAD__)
#define NUVAREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUVAREL_THREAD_SANITIZER 1
#endif
#endif

#if defined(NUVAREL_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace platform {

// On the handing thread, after `data` is complete and before GLib gets it.
inline void handingOverThroughGlib([[maybe_unused]] const void* data) {
#if defined(NUVAREL_THREAD_SANITIZER)
  __tsan_release(const_cast<void*>(data));
#endif
}

// On the receiving thread, as GLib delivers `data`, before it is read.
inline void handedOverThroughGlib([[maybe_unused]] const void* data) {
#if defined(NUVAREL_THREAD_SANITIZER)
  __tsan_acquire(const_cast<void*>(data));
#endif
}

}  // namespace platform
