#pragma once
// Tells the agent when a Firefox profile may have appeared while it runs (the first log-on
// starts the agent before the user ever opened Firefox): each profile root is watched with a
// GIO file monitor, for a folder made in it or profiles.ini written. A root that does not
// exist yet is watched too; GIO notices when it is made.

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace agent {

class FirefoxProfileWatch {
 public:
  // Delay after the first change of a burst (Firefox writes a new profile's folder and
  // profiles.ini one after the other) before `onChange` runs once for all of them.
  static constexpr guint kSettleMs = 200;

  // Watches the profile roots under `home` on the thread's default main context; `onChange`
  // runs there.
  FirefoxProfileWatch(const std::string& home, std::function<void()> onChange);
  ~FirefoxProfileWatch();
  FirefoxProfileWatch(const FirefoxProfileWatch&) = delete;
  FirefoxProfileWatch& operator=(const FirefoxProfileWatch&) = delete;

 private:
  static void onEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self);
  static gboolean onSettled(gpointer self);

  std::function<void()> onChange_;
  std::vector<GFileMonitor*> monitors_;
  guint settleTimer_ = 0;
};

}  // namespace agent
