/*
 * Opens a file only after the folders walked through and the file itself pass owner and mode
 * checks, and otherwise tells a missing file from a refused one. openOwnedFile makes the path
 * absolute and gives it to a Walk, which serves a single run. The Walk keeps a stack of open
 * folder descriptors and a queue of names still to resolve; a link puts its target's names into
 * that queue, so they meet the same checks. readOwnedFile adds the size limit and the reading on
 * top.
 */
#include "platform/owned_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

#include "platform/paths.h"

namespace platform {
namespace {

// As the kernel's own limit on links in one lookup.
constexpr int kMostLinks = 40;

// Where a file lies decides whose it may be.
enum class Place { home, system };

// Empty names and "." drop out, so "/a//./b/" gives a, b. ".." is kept, for Walk to resolve
// against the folders it really passed.
std::deque<std::string> namesOf(std::string_view path) {
  std::deque<std::string> names;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    if (!name.empty() && name != ".") names.emplace_back(name);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return names;
}

std::string below(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Why `st`, the file or folder that `what` names, cannot be trusted; empty when it can.
std::string distrust(const struct stat& st, const std::string& what, Place place, uid_t user) {
  // Root's ownership counts only outside the home; inside it, even a file of root's is refused.
  if (st.st_uid != user && (place == Place::home || st.st_uid != 0)) {
    return what + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
  }
  // /tmp, root's with mode 1777, passes by this. The same mode on a file, or on a folder in the
  // home, does not.
  const bool rootsStickyFolder = place == Place::system && S_ISDIR(st.st_mode) &&
                                 (st.st_mode & S_ISVTX) != 0 && st.st_uid == 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !rootsStickyFolder) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return what + " can be written by others than its owner (mode " + mode + ")";
  }
  return {};
}

// The home folder without a trailing "/"; empty when there is none to speak of.
std::string homeOf(const OwnedFileRules& rules) {
  // "/home/ann/" becomes "/home/ann". A home of "/", a relative one or none gives an empty string,
  // and every path then follows the system rules.
  std::string home = rules.home;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home.size() > 1 && home.front() == '/' ? home : std::string();
}

// Resolves a path one name at a time, holding each folder open. Once walking has begun, the first
// entry of folders_ is the anchor (the home or "/") and is never popped; the last is the folder in
// which the next name is looked up.
class Walk {
 public:
  Walk(std::string path, const OwnedFileRules& rules)
      : path_(std::move(path)), user_(rules.user), home_(homeOf(rules)) {}

  OwnedFile run() {
    walk();
    return std::move(result_);
  }

 private:
  struct Folder {
    FileDescriptor fd;
    std::string path;
  };

  // Leaves in result_ the open file, or why there is none.
  void walk() {
    // The added "/" keeps /home/anna/x from counting as inside /home/ann.
    const bool inHome = !home_.empty() && path_.starts_with(home_ + "/");
    place_ = inHome ? Place::home : Place::system;
    const std::string anchor = inHome ? home_ : "/";
    // The home itself may be reached through links (/home -> /usr/home): it is the user's.
    FileDescriptor fd(::open(anchor.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd || !enterFolder(std::move(fd), anchor)) return failed(anchor);
    std::deque<std::string> names = namesOf(std::string_view(path_).substr(anchor.size()));
    int links = 0;
    while (!names.empty()) {
      const std::string name = std::move(names.front());
      names.pop_front();
      if (name == "..") {
        // ".." goes back to the folder the walk came through, whose descriptor is still open. At
        // the anchor there is none to go back to: the home refuses, while "/" is its own parent
        // and the name is dropped.
        if (folders_.size() > 1) {
          folders_.pop_back();
        } else if (place_ == Place::home) {
          return refuse("it leads out of the home folder " + home_);
        }
        continue;
      }
      const std::string at = below(folders_.back().path, name);
      // O_NOFOLLOW with O_PATH yields a link itself rather than its target, and O_PATH does not
      // open the file for reading, so a FIFO cannot block here.
      fd.reset(::openat(folders_.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (!fd || ::fstat(fd.get(), &st) != 0) return failed(at);
      if (S_ISLNK(st.st_mode)) {
        if (++links > kMostLinks) return refuse("too many symbolic links");
        if (!followLink(fd, at, names)) return;
      } else if (S_ISDIR(st.st_mode) && !names.empty()) {
        if (!enterFolder(std::move(fd), at)) return failed(at);
      } else if (!names.empty()) {
        result_.file.missing = true;  // as ENOTDIR: nothing lies below a file
        return;
      } else {
        return openFile(fd, st);
      }
    }
    // Reached when the names run out on a folder, as after a last ".." or a link to the anchor.
    refuse("not a regular file");
  }

  void refuse(const std::string& cause) { result_.refusal = path_ + ": " + cause; }
  // After a call that failed with errno.
  void failed(const std::string& at) {
    if (errno == ENOENT || errno == ENOTDIR) {
      result_.file.missing = true;
    } else {
      refuse(at + ": " + std::strerror(errno));
    }
  }

  // Takes the folder as the next one down. A folder that fails the checks is walked through
  // all the same, to tell a missing file (nothing to refuse) from one that is there.
  bool enterFolder(FileDescriptor fd, const std::string& at) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    // The first fault is the one kept; openFile reports it once the file proves to be there.
    if (distrusted_.empty()) distrusted_ = distrust(st, "the folder " + at, place_, user_);
    folders_.push_back({std::move(fd), at});
    return true;
  }

  // Puts the link's target in front of the names still to walk.
  bool followLink(const FileDescriptor& link, const std::string& at,
                  std::deque<std::string>& names) {
    char target[PATH_MAX];
    // The empty name reads the very link that `link` holds open. A result that fills the buffer
    // may have been cut short, so it is refused below.
    const ssize_t length = ::readlinkat(link.get(), "", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
      refuse(at + ": an unreadable symbolic link");
      return false;
    }
    std::string_view to(target, static_cast<std::size_t>(length));
    if (to.front() == '/') {
      if (place_ == Place::home) {
        if (to != home_ && !to.starts_with(home_ + "/")) {
          refuse("the link " + at + " leads out of the home folder " + home_ + " (to " +
                 std::string(to) + ")");
          return false;
        }
        // With the home /home/ann, a target of /home/ann/docs/a leaves /docs/a, to be walked from
        // the home's descriptor.
        to.remove_prefix(home_.size());
      }
      // An absolute target starts again from the anchor; a relative one goes on from the folder
      // that holds the link. distrusted_ is not cleared, so a bad folder before the link still
      // counts.
      folders_.resize(1);
    }
    std::deque<std::string> targetNames = namesOf(to);
    // The target goes first: a link to a/b with x still to walk leaves a, b, x.
    names.insert(names.begin(), targetNames.begin(), targetNames.end());
    return true;
  }

  void openFile(const FileDescriptor& fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    if (!distrusted_.empty()) return refuse(distrusted_);
    if (const std::string why = distrust(st, "the file", place_, user_); !why.empty()) {
      return refuse(why);
    }
    result_.file = openLocatedFile(fd);
    if (!result_.file.fd) refuse(std::string("cannot be read: ") + std::strerror(errno));
  }

  std::string path_;
  uid_t user_;
  std::string home_;
  Place place_ = Place::system;
  std::vector<Folder> folders_;
  std::string distrusted_;  // the first folder that failed the checks
  OwnedFile result_;
};

}  // namespace

OwnedFileRules OwnedFileRules::ofThisUser() {
  OwnedFileRules rules{::geteuid(), {}};
  // Without a home the lookup throws; rules.home then stays empty, and the system rules apply
  // everywhere.
  try {
    rules.home = homeDirectory();
  } catch (const std::exception&) {
  }
  return rules;
}

OwnedFile openOwnedFile(const std::string& path, const OwnedFileRules& rules) {
  if (path.empty()) {
    OwnedFile none;
    none.file.missing = true;
    return none;
  }
  std::string absolute = path;
  if (absolute.front() != '/') {
    char folder[PATH_MAX];
    if (!::getcwd(folder, sizeof folder)) {
      OwnedFile none;
      none.refusal = path + ": the working folder is unknown";
      return none;
    }
    // "conf/a" in /srv becomes /srv/conf/a, so the folders above the working folder are checked as
    // well.
    absolute = below(folder, absolute);
  }
  return Walk(std::move(absolute), rules).run();
}

OwnedFileText readOwnedFile(const std::string& path, std::size_t limit,
                            const OwnedFileRules& rules) {
  OwnedFile owned = openOwnedFile(path, rules);
  OwnedFileText read;
  read.missing = owned.missing();
  read.refusal = std::move(owned.refusal);
  if (!owned.file.fd) return read;
  // Refuses by the size known at opening, before anything is read.
  if (static_cast<std::size_t>(owned.file.size) > limit) {
    read.refusal = path + ": larger than " + std::to_string(limit) + " bytes";
    return read;
  }
  std::string text;
  const bool complete =
      readChunks(owned.file.fd.get(), [&](const unsigned char* data, std::size_t size) {
        // The file may grow while it is read, so the limit is held here too. Text already past it
        // takes no more, which bounds the excess to one chunk; the size test below then refuses
        // it.
        if (text.size() <= limit) text.append(reinterpret_cast<const char*>(data), size);
      });
  if (!complete) {
    read.refusal = path + ": " + std::strerror(errno);
  } else if (text.size() > limit) {
    read.refusal = path + ": larger than " + std::to_string(limit) + " bytes";
  } else {
    read.text = std::move(text);
  }
  return read;
}

}  // namespace platform
