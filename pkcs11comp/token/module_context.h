#pragma once
// The loaded module with its slot table and current slot, and the token services on the
// current slot. At most one context exists (moduleContext()); releasing it closes every
// session and unloads the module.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkcs11comp/token/pkcs11_module.h"
#include "pkcs11comp/token/session.h"
#include "pkcs11comp/token/token_layer.h"

namespace pkcs11comp::token {

struct Slot {
  CK_SLOT_ID id = 0;
  bool hasToken = false;
  bool heldElsewhere = false;  // another session holds its card: not read (readSlots)
  std::string label;           // trailing blanks removed
  std::optional<Session> session;
  // What the token told of its objects, kept until something may have changed them: a login
  // (private objects appear), a release of the module (Logout, GetCardStatus) or a token
  // event (a call that found the session or the token gone). Empty means unread: an empty
  // result is read again next time.
  std::vector<PrivateKeyEntry> keys;
  std::vector<CertificateEntry> certs;
  bool certsSignOnly = false;

  void dropCache() {
    keys.clear();
    certs.clear();
  }
};

class ModuleContext {
 public:
  // `name`: the module list's name the module was loaded by.
  ModuleContext(Pkcs11Module module, std::string name);
  ModuleContext(const ModuleContext&) = delete;
  ModuleContext& operator=(const ModuleContext&) = delete;
  // Closes every session (C_CloseAllSessions per slot), then unloads the module.
  ~ModuleContext();

  // Each context gets a new id, so that a token key knows whether its module is still the
  // loaded one.
  std::uint64_t id() const { return id_; }
  CK_FUNCTION_LIST* api() const { return module_.api(); }
  const std::string& file() const { return module_.file(); }
  const std::string& name() const { return name_; }

  // C_GetSlotList, C_GetSlotInfo and C_GetTokenInfo for every slot. False with the layer
  // error recorded when a call fails. A token that was never initialised counts as no token;
  // so does one that needs no login and holds no private key (a certificate list such as
  // p11-kit's "System Trust"), which no one can sign with.
  // A slot of a card named in `held` (describe(), the cards other sessions hold) is not asked
  // for its token: the card may be inside another session's operation, and its reader locked
  // for it until that ends. Such a slot is marked heldElsewhere.
  bool readSlots(const std::vector<std::string>& held = {});
  std::vector<Slot>& slots() { return slots_; }
  Slot* current() { return current_ ? &slots_[*current_] : nullptr; }
  // "<file>, slot <id>, token \"<label>\"" with the module file's links resolved: how the
  // agent names a card.
  std::string describe(const Slot& slot) const;
  enum class Selection { found, noToken, allHeld };
  // Makes current the slot whose token carries the first token label in slot order, the last
  // of them when several do, passing over the slots readSlots() found held elsewhere.
  // allHeld when every token there is held.
  Selection selectFirstToken();

  // Opens a session on the slot unless one is open. Null on failure.
  Session* ensureSession(Slot& slot, void* application);

  const std::vector<CertificateEntry>* enumerateCertificates(bool signOnly);
  const PrivateKeyEntry* findPrivateKey(const X509* cert);
  std::optional<Bytes> rsaSign(CK_OBJECT_HANDLE key, std::size_t modulusLength,
                               std::span<const unsigned char> digestInfo);
  std::optional<CK_TOKEN_INFO> tokenInfo();

 private:
  std::optional<std::vector<CK_OBJECT_HANDLE>> findObjects(Session& session,
                                                           std::span<CK_ATTRIBUTE> pattern,
                                                           int function);
  std::optional<std::vector<CertificateEntry>> readCertificates(Slot& slot, bool signOnly);
  bool readKeys(Slot& slot, Session& session);
  bool holdsPrivateKey(CK_SLOT_ID slot);
  // Whether the slot's cached certificates may still be used: there are some, and the
  // session they were read in still answers (one C_GetSessionInfo). A session, token or
  // module that is gone drops the cache.
  bool cacheStillHolds(Slot& slot);
  // After a failed call: drops the slot's cache when the layer's last error is a token event.
  void noteFailure(Slot& slot);

  // "<file>, slot <id>", the start of describe().
  std::string slotName(CK_SLOT_ID id) const;

  Pkcs11Module module_;
  std::string name_;
  std::string realFile_;
  std::uint64_t id_;
  std::vector<Slot> slots_;
  std::optional<std::size_t> current_;
};

// The one module context of the process; null when no module is loaded.
std::unique_ptr<ModuleContext>& moduleContext();

// One attribute of at most `limit` bytes; nullopt when it cannot be read (layer error
// recorded as a PKCS11_get_attribute failure).
std::optional<Bytes> readAttribute(Session& session, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE_TYPE type, std::size_t limit);

struct AttributeRead {
  CK_ATTRIBUTE_TYPE type;
  std::size_t limit;
  std::optional<Bytes> value = std::nullopt;  // set by readAttributes
};
// Reads the attributes of an object in one C_GetAttributeValue, each into a buffer of its
// limit. One the object lacks, keeps secret or holds longer than its limit is left nullopt,
// with the layer error recorded as for readAttribute. A module that refuses several
// attributes at once is asked for each alone (readAttribute).
void readAttributes(Session& session, CK_OBJECT_HANDLE object, std::span<AttributeRead> reads);

}  // namespace pkcs11comp::token
