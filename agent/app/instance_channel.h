#pragma once
// The running instance's door for a later start of the same program: a Unix socket beside
// the one-instance lock, bound only by the lock's holder, answering processes of the same
// user only. A second start asks the running agent to show its log window through it, so the
// user reaches the menu's commands even where no tray icon is shown.

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace agent {

class InstanceChannel {
 public:
  // Turns one request line into the answer line.
  using Handler = std::function<std::string(std::string_view request)>;

  // Binds at `path` and serves on the default GLib main context. The caller holds the
  // one-instance lock, so a socket file left there by a crashed run is replaced. Throws
  // std::system_error when the socket cannot be made.
  InstanceChannel(std::string path, Handler handler);
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Sends `request` to the instance serving at `path`; its answer, or nullopt when none
  // comes within two seconds.
  static std::optional<std::string> ask(const std::string& path, std::string_view request);

 private:
  static gboolean onConnection(gint socket, GIOCondition condition, gpointer self);
  void answer(int client) const;

  std::string path_;
  Handler handler_;
  platform::FileDescriptor socket_;
  guint watch_ = 0;
};

}  // namespace agent
