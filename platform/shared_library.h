#pragma once
// A loaded shared library (dlopen handle), move-only; closed on destruction.

#include <string>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  // Loads `path` (RTLD_NOW | RTLD_LOCAL). On failure the object is empty and error() says why.
  static SharedLibrary open(const std::string& path);
  // Loads a library by name the way the platform searches: the directory of the running
  // executable first, then the system search with the bare name.
  static SharedLibrary openBySearch(const std::string& name);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  explicit operator bool() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }
  const std::string& error() const { return error_; }
  void close();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace platform
