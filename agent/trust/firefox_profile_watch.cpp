/*
 * Turns bursts of file events under the profile roots into single calls of onChange: the first
 * relevant event starts a timer, and the timer's callback makes the call. Both GLib callbacks hold
 * a raw `this`, so the destructor must withdraw the timer and the handlers.
 */
#include "agent/trust/firefox_profile_watch.h"

#include "agent/trust/firefox_overrides.h"

namespace agent {

FirefoxProfileWatch::FirefoxProfileWatch(const std::string& home, std::function<void()> onChange)
    : onChange_(std::move(onChange)) {
  for (const std::string& root : firefoxProfileRoots(home)) {
    GFile* folder = g_file_new_for_path(root.c_str());
    GFileMonitor* monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(folder);
    if (!monitor) continue;  // no monitor for that file system: the next start sees it
    g_signal_connect(monitor, "changed", G_CALLBACK(onEvent), this);
    monitors_.push_back(monitor);
  }
}

FirefoxProfileWatch::~FirefoxProfileWatch() {
  if (settleTimer_) g_source_remove(settleTimer_);
  for (GFileMonitor* monitor : monitors_) {
    // Unref need not destroy the monitor if GIO holds it too, so the handler goes first.
    g_signal_handlers_disconnect_by_data(monitor, this);
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
}

void FirefoxProfileWatch::onEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event,
                                  gpointer data) {
  if (event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED ||
      event == G_FILE_MONITOR_EVENT_PRE_UNMOUNT || event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
    return;
  }
  auto* self = static_cast<FirefoxProfileWatch*>(data);
  // A running timer is not restarted: events at 0, 50 and 150 ms give one call at about 200 ms.
  if (!self->settleTimer_) self->settleTimer_ = g_timeout_add(kSettleMs, onSettled, self);
}

gboolean FirefoxProfileWatch::onSettled(gpointer data) {
  auto* self = static_cast<FirefoxProfileWatch*>(data);
  // Zeroed first, so that an event arriving during the call can start a new timer.
  self->settleTimer_ = 0;
  try {
    self->onChange_();
  } catch (...) {  // the loop goes on; the next change tries again
  }
  return G_SOURCE_REMOVE;
}

}  // namespace agent
