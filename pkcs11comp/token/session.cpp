/*
 * Ties a PKCS#11 session to an object: open creates it, login and logout maintain loggedIn_, and
 * the destructor reads that mark to decide whether to log out before closing.
 */
#include "pkcs11comp/token/session.h"

#include <utility>

#include "pkcs11comp/token/token_error.h"

namespace pkcs11comp::token {

std::optional<Session> Session::open(CK_FUNCTION_LIST* api, CK_SLOT_ID slot, void* application) {
  CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
  if (!check(fn::OpenSession, api->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                                 application, nullptr, &handle))) {
    return std::nullopt;
  }
  return Session(api, handle);
}

// The source's null api_ makes its destructor return at once, so the handle is closed only once.
Session::Session(Session&& other) noexcept
    : api_(std::exchange(other.api_, nullptr)),
      handle_(std::exchange(other.handle_, CK_INVALID_HANDLE)),
      loggedIn_(std::exchange(other.loggedIn_, false)) {}

Session::~Session() {
  if (!api_) return;
  if (loggedIn_) api_->C_Logout(handle_);
  api_->C_CloseSession(handle_);
}

bool Session::login(std::span<unsigned char> pin) {
  const CK_RV rv = api_->C_Login(handle_, CKU_USER, pin.data(), pin.size());
  // PKCS#11 shares a login among an application's sessions on a token, so an existing login is
  // marked here too.
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) loggedIn_ = true;
  return check(fn::Login, rv);
}

bool Session::logout() {
  if (!check(fn::Logout, api_->C_Logout(handle_))) return false;
  loggedIn_ = false;
  return true;
}

}  // namespace pkcs11comp::token
