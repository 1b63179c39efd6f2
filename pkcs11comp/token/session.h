#pragma once
// A PKCS#11 session on one slot, move-only. Closing it logs the user out first when this
// session logged in.

#include <p11-kit/pkcs11.h>

#include <optional>
#include <span>

namespace pkcs11comp::token {

class Session {
 public:
  // C_OpenSession with CKF_SERIAL_SESSION | CKF_RW_SESSION and no notify callback. nullopt
  // on failure, with the layer error recorded.
  static std::optional<Session> open(CK_FUNCTION_LIST* api, CK_SLOT_ID slot, void* application);

  Session(Session&& other) noexcept;
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  CK_SESSION_HANDLE handle() const { return handle_; }
  CK_FUNCTION_LIST* api() const { return api_; }
  bool loggedIn() const { return loggedIn_; }

  // C_Login as CKU_USER. CKR_USER_ALREADY_LOGGED_IN marks the session logged in but still
  // counts as a failure. The layer error says why on false.
  bool login(std::span<unsigned char> pin);
  // C_Logout; clears the mark on success.
  bool logout();

 private:
  Session(CK_FUNCTION_LIST* api, CK_SESSION_HANDLE handle) : api_(api), handle_(handle) {}

  CK_FUNCTION_LIST* api_ = nullptr;
  CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
  bool loggedIn_ = false;
};

}  // namespace pkcs11comp::token
