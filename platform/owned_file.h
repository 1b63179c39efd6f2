#pragma once
// Opening a file that is read as settings or state, checked as OpenSSH checks ~/.ssh: a file
// that someone else could have written or put in place is never used.
//
// In the user's home (the path names a place below it), the file and every folder from the
// home down to it must be the user's own; elsewhere (the agent's directory, a system folder)
// the file and every folder from "/" down must be the user's or root's. In both, neither the
// file nor a folder may be writable by its group or by others; a folder of root's with the
// sticky bit (/tmp) is the one exception, since no one but an entry's owner can rename or
// remove the entry. A symbolic link is followed only where the place it names passes the same
// checks, and one in the home must not lead out of it.
//
// Nothing is checked by name and then opened: the walk opens every folder with O_PATH and
// O_NOFOLLOW relative to the one before, checks each with fstat on its descriptor, and opens
// the file for reading through the very descriptor that was checked.

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/regular_file.h"

namespace platform {

struct OwnedFileRules {
  uid_t user;        // whose files are trusted (root's too outside the home)
  std::string home;  // the user's home folder; empty or "/": none
  // The running user and homeDirectory() (none when there is no home).
  static OwnedFileRules ofThisUser();
};

struct OwnedFile {
  RegularFile file;     // open only when the file passed every check
  std::string refusal;  // why not, naming the file and the cause; empty when opened or missing
  bool missing() const { return file.missing; }
};

// Opens `path` (made absolute from the working folder if relative) as the rules above say.
OwnedFile openOwnedFile(const std::string& path,
                        const OwnedFileRules& rules = OwnedFileRules::ofThisUser());

struct OwnedFileText {
  std::optional<std::string> text;  // the whole file; absent when missing or refused
  std::string refusal;              // as OwnedFile's; also a read error or a file too large
  bool missing = false;
};

// openOwnedFile and the file's whole content, refused when it holds more than `limit` bytes.
OwnedFileText readOwnedFile(const std::string& path, std::size_t limit = 1 << 20,
                            const OwnedFileRules& rules = OwnedFileRules::ofThisUser());

}  // namespace platform
