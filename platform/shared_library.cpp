/*
 * Gives each dlopen handle a single owner. A failed load throws nothing but yields an empty object
 * with the dlerror text, and moving leaves the source without a handle, so no handle is closed
 * twice.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <utility>

#include "platform/paths.h"

namespace platform {

SharedLibrary SharedLibrary::open(const std::string& path) {
  SharedLibrary lib;
  // Drops any stale error, so the text read below belongs to this dlopen.
  dlerror();
  lib.handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle_) {
    const char* why = dlerror();
    lib.error_ = why ? why : "dlopen failed";
  }
  return lib;
}

SharedLibrary SharedLibrary::openBySearch(const std::string& name) {
  if (name.find('/') == std::string::npos) {
    // If this attempt fails, its error is discarded and error() describes the bare-name search.
    SharedLibrary beside = open(executableDirectory() + "/" + name);
    if (beside) return beside;
  }
  return open(name);
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() { close(); }

void* SharedLibrary::symbol(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

void SharedLibrary::close() {
  // Clearing the handle makes a repeated close, or the destructor after it, do nothing.
  if (handle_) dlclose(std::exchange(handle_, nullptr));
}

}  // namespace platform
