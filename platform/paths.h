#pragma once
// Where things live on this platform. "/" is the separator.

#include <string>

namespace platform {

// The directory of the running executable, without a trailing "/".
std::string executableDirectory();
// The file name of the running executable.
std::string executableName();

// The user's home folder: $HOME, else the account's entry. Throws std::runtime_error when
// there is none.
std::string homeDirectory();

// The per-user runtime directory: $XDG_RUNTIME_DIR, or else a folder in the user's own home,
// $XDG_CACHE_HOME (default ~/.cache) + "/nuvarel/run": one in a shared temporary directory
// could be made first by another local user. Created with mode 0700 if missing; throws
// std::runtime_error if it exists but is not a directory owned by this user with no access
// for others.
std::string userRuntimeDirectory();
// The private directory for library copies: userRuntimeDirectory() + "/nuvarel-copies",
// with the same creation and ownership checks.
std::string privateTempDirectory();
// The user's data directory: $XDG_DATA_HOME/nuvarel (default ~/.local/share/nuvarel),
// created 0700 with the same checks.
std::string userDataDirectory();
// The user's state directory: $XDG_STATE_HOME/nuvarel (default ~/.local/state/nuvarel),
// created 0700 with the same checks. It holds what the agent can make again (its own TLS
// certificate and key), apart from the data a user keeps.
std::string userStateDirectory();

// Creates `path` with mode 0700 if it does not exist and checks it as OpenSSH checks the
// user's own folders: a directory (not a link) owned by the current user that neither its
// group nor others can write. Reading by others is the user's choice (a settings folder made
// 0755 by hand is fine); files that must stay private are made 0600 in it. Throws
// std::runtime_error naming the fault otherwise.
void ensurePrivateDirectory(const std::string& path);

}  // namespace platform
