#pragma once
// A named block of memory shared by the processes of the current user: POSIX shared memory
// with mode 0600, whose object name carries the user id and a random part that only the
// user's private runtime directory records, so that no other account can take the name
// first. An object under that name that is not the user's alone is never used. Each
// operation on the bytes is
// serialised across processes with lock(); the block goes away when the last process that
// holds it closes it (or, after a crash, when the next opener finds no holder).
//
// The environment variable NUVAREL_SHM_NAMESPACE, when set, is added to every name, so that
// test runs side by side never meet in one block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace platform {

class SharedMapping {
 public:
  // Holds the cross-process lock of one mapping while it lives.
  class Lock {
   public:
    explicit Lock(int fd);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

   private:
    int fd_;
  };

  // Opens the mapping `name`, or creates it with `size` zero bytes and calls `initialise` on
  // them before any other process can see them. An opener gets the size the creator gave.
  // Null, with errno set, when it cannot be opened or belongs to another user.
  static std::unique_ptr<SharedMapping> open(std::string_view name, std::size_t size,
                                             void (*initialise)(std::span<std::uint8_t>));
  ~SharedMapping();
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  std::span<std::uint8_t> bytes() const { return {data_, size_}; }
  Lock lock() const { return Lock(lockFile_.get()); }

  // The POSIX object name that `name` maps to for this user (and namespace), as recorded;
  // empty before the first open.
  static std::string objectName(std::string_view name);

 private:
  SharedMapping() = default;

  std::string objectName_;
  FileDescriptor lockFile_;    // exclusive flock around every operation
  FileDescriptor holderFile_;  // shared flock while this process holds the mapping
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace platform
