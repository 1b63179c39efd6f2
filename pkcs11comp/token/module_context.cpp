/*
 * Drives one loaded PKCS#11 module: lists its slots, picks a token, reads its certificates and
 * private keys, and signs on it. readSlots fills slots_ and selectFirstToken sets the current
 * slot, on which the later calls work. A slot opens its session at first need and keeps it beside
 * the certificates and keys read through it. After a failure, noteFailure looks at the last
 * recorded error to decide whether the slot's cache must go. rsaSign opens no session itself and
 * relies on one left by an earlier call such as findPrivateKey.
 */
#include "pkcs11comp/token/module_context.h"

#include <algorithm>
#include <cstring>

#include "pkcs11comp/state/base64.h"
#include "pkcs11comp/token/decoded_certificates.h"
#include "pkcs11comp/token/module_list.h"
#include "pkcs11comp/token/token_error.h"

namespace pkcs11comp::token {
namespace {

constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxLabelBytes = 256;
constexpr std::size_t kMaxKeyValueBytes = 4096;
constexpr unsigned char kSignId[] = {'S', 'I', 'G', 'N'};
// Object handles asked for in one C_FindObjects.
constexpr CK_ULONG kHandlesPerCall = 64;

// Ids start at 1 and are not reused, so a context made later for the same module can be told from
// the earlier one.
std::uint64_t g_nextContextId = 1;

// The field is 32 bytes, padded and without a terminator, so the length is given explicitly.
// "CARD" and 28 blanks become "CARD"; a field of nothing but blanks or zero bytes becomes "".
std::string trimmedLabel(const CK_UTF8CHAR (&label)[32]) {
  std::string text(reinterpret_cast<const char*>(label), sizeof label);
  const std::size_t end = text.find_last_not_of(std::string_view(" \0", 2));
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string asText(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Brings a token's number to the form BN_bn2bin writes, so that equal values compare equal as
// bytes: 00 C1 5A becomes C1 5A. A value of zeros only becomes empty, which findPrivateKey takes
// as not read.
Bytes withoutLeadingZeros(Bytes bytes) {
  const auto first = std::find_if(bytes.begin(), bytes.end(), [](unsigned char b) { return b; });
  bytes.erase(bytes.begin(), first);
  return bytes;
}

// The big-endian modulus without leading zeros, or nullopt when the certificate has no readable
// RSA key. EVP_PKEY_get_bn_param allocates the number, so it is owned here and freed on return.
std::optional<Bytes> certificateModulus(const X509* cert) {
  EVP_PKEY* key = X509_get0_pubkey(cert);
  BIGNUM* raw = nullptr;
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA || !EVP_PKEY_get_bn_param(key, "n", &raw)) {
    return std::nullopt;
  }
  ossl::Ptr<BIGNUM> n(raw);
  Bytes bytes(static_cast<std::size_t>(BN_num_bytes(n.get())));
  BN_bn2bin(n.get(), bytes.data());
  return bytes;
}

}  // namespace

// Returned by reference, so callers can install, replace or drop the context through it.
std::unique_ptr<ModuleContext>& moduleContext() {
  static std::unique_ptr<ModuleContext> context;
  return context;
}

// Asks twice: with a null buffer for the length, then with a buffer of that length. The limit is
// checked between the two, before memory is taken for a length the module made up.
std::optional<Bytes> readAttribute(Session& session, CK_OBJECT_HANDLE object,
                                   CK_ATTRIBUTE_TYPE type, std::size_t limit) {
  CK_ATTRIBUTE attribute{type, nullptr, 0};
  if (!check(fn::GetAttribute,
             session.api()->C_GetAttributeValue(session.handle(), object, &attribute, 1))) {
    return std::nullopt;
  }
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION || attribute.ulValueLen > limit) {
    recordError(fn::GetAttribute, CKR_ATTRIBUTE_VALUE_INVALID);
    return std::nullopt;
  }
  Bytes value(attribute.ulValueLen);
  attribute.pValue = value.data();
  if (!check(fn::GetAttribute,
             session.api()->C_GetAttributeValue(session.handle(), object, &attribute, 1))) {
    return std::nullopt;
  }
  // The second answer may be shorter than the first; a longer one must not stretch the value past
  // what was filled.
  value.resize(std::min<std::size_t>(attribute.ulValueLen, value.size()));
  return value;
}

// Fetches all attributes in one call by offering each a buffer of its full limit, then cuts each
// to the length answered: a label with limit 256 that answers 5 ends as 5 bytes. An attribute that
// fails becomes nullopt without harming the others.
void readAttributes(Session& session, CK_OBJECT_HANDLE object, std::span<AttributeRead> reads) {
  std::vector<CK_ATTRIBUTE> batch;
  batch.reserve(reads.size());
  for (AttributeRead& read : reads) {
    // The batch points into these buffers, so they must not be resized until the module has
    // answered.
    read.value.emplace(read.limit);
    batch.push_back({read.type, read.value->data(), read.limit});
  }
  const CK_RV rv =
      session.api()->C_GetAttributeValue(session.handle(), object, batch.data(), batch.size());
  switch (rv) {
    // The answers that still fill every attribute the module could.
    case CKR_OK:
    case CKR_ATTRIBUTE_SENSITIVE:
    case CKR_ATTRIBUTE_TYPE_INVALID:
    case CKR_BUFFER_TOO_SMALL:
      for (std::size_t i = 0; i < reads.size(); ++i) {
        const CK_ULONG length = batch[i].ulValueLen;
        // An attribute can be unavailable although the whole call said CKR_OK; the error recorded
        // then is CKR_ATTRIBUTE_VALUE_INVALID, since rv names no failure.
        if (length == CK_UNAVAILABLE_INFORMATION || length > reads[i].limit) {
          reads[i].value.reset();
          recordError(fn::GetAttribute, rv == CKR_OK ? CKR_ATTRIBUTE_VALUE_INVALID : rv);
        } else {
          reads[i].value->resize(length);
        }
      }
      return;
    default:
      // A module that takes one attribute at a time.
      for (AttributeRead& read : reads) {
        read.value = readAttribute(session, object, read.type, read.limit);
      }
  }
}

ModuleContext::ModuleContext(Pkcs11Module module, std::string name)
    : module_(std::move(module)),
      name_(std::move(name)),
      realFile_(resolvedPath(module_.file())),
      id_(g_nextContextId++) {}

// Runs before the members are destroyed, so the module can still take these calls.
// C_CloseAllSessions also ends sessions on the slot that are not held in slot.session.
ModuleContext::~ModuleContext() {
  for (Slot& slot : slots_) {
    slot.session.reset();
    slot.dropCache();
    api()->C_CloseAllSessions(slot.id);
  }
}

// Appends to slots_ without clearing it, so a second call on the same context would list the slots
// twice. On false, the slots read before the failure stay in the list.
bool ModuleContext::readSlots(const std::vector<std::string>& held) {
  CK_ULONG count = 0;
  if (!check(fn::EnumSlots, api()->C_GetSlotList(CK_FALSE, nullptr, &count))) return false;
  std::vector<CK_SLOT_ID> ids(count);
  if (!check(fn::EnumSlots, api()->C_GetSlotList(CK_FALSE, ids.data(), &count))) return false;
  // The second call may report fewer slots than the first; the ids left unfilled are cut off.
  ids.resize(std::min<std::size_t>(count, ids.size()));
  for (CK_SLOT_ID id : ids) {
    Slot slot;
    slot.id = id;
    const std::string card = slotName(id) + ", ";
    // The separator in `card` keeps slot 1 from matching an entry for slot 11. A held slot is
    // listed without asking the module about it, so the other session's card is not touched.
    if (std::any_of(held.begin(), held.end(),
                    [&](const std::string& other) { return other.starts_with(card); })) {
      slot.heldElsewhere = true;
      slots_.push_back(std::move(slot));
      continue;
    }
    CK_SLOT_INFO slotInfo{};
    if (!check(fn::EnumSlots, api()->C_GetSlotInfo(id, &slotInfo))) return false;
    if (slotInfo.flags & CKF_TOKEN_PRESENT) {
      CK_TOKEN_INFO tokenInfo{};
      const CK_RV rv = api()->C_GetTokenInfo(id, &tokenInfo);
      // A token that does not require a login counts only when holdsPrivateKey finds a key or
      // cannot tell.
      if (rv == CKR_OK) {
        // Some modules always add a slot with a token that was never initialised (empty
        // label): nothing on it can be used, so it counts as no token.
        slot.hasToken = (tokenInfo.flags & CKF_TOKEN_INITIALIZED) &&
                        ((tokenInfo.flags & CKF_LOGIN_REQUIRED) || holdsPrivateKey(id));
        if (slot.hasToken) slot.label = trimmedLabel(tokenInfo.label);
      } else if (rv != CKR_TOKEN_NOT_PRESENT && rv != CKR_TOKEN_NOT_RECOGNIZED) {
        // A token that is gone by now or not recognised just leaves the slot without one; other
        // failures end the reading.
        recordError(fn::CheckToken, rv);
        return false;
      }
    }
    slots_.push_back(std::move(slot));
  }
  return true;
}

std::string ModuleContext::slotName(CK_SLOT_ID id) const {
  return realFile_ + ", slot " + std::to_string(id);
}

std::string ModuleContext::describe(const Slot& slot) const {
  return slotName(slot.id) + ", token \"" + slot.label + "\"";
}

ModuleContext::Selection ModuleContext::selectFirstToken() {
  const auto free = [](const Slot& slot) { return slot.hasToken && !slot.heldElsewhere; };
  const auto first = std::find_if(slots_.begin(), slots_.end(), free);
  if (first == slots_.end()) {
    const bool anyToken = std::any_of(slots_.begin(), slots_.end(), [](const Slot& slot) {
      return slot.hasToken || slot.heldElsewhere;
    });
    return anyToken ? Selection::allHeld : Selection::noToken;
  }
  // There is no break, so current_ ends at the last free slot bearing the first one's label. With
  // free labels A, B, A in slots_ 0, 1 and 2, it becomes 2.
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (free(slots_[i]) && slots_[i].label == first->label) current_ = i;
  }
  return Selection::found;
}

// Looked at past the layer's error record: a token that cannot be searched is kept.
bool ModuleContext::holdsPrivateKey(CK_SLOT_ID slot) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  // A session of its own, closed below, so that slot.session is neither needed nor disturbed.
  if (api()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK) {
    return true;
  }
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
  CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
  // Starts at 1 so that a search that cannot begin counts as a key found. Only a search that
  // succeeds and returns nothing gives false.
  CK_ULONG found = 1;
  if (api()->C_FindObjectsInit(session, pattern, 1) == CKR_OK) {
    if (api()->C_FindObjects(session, &key, 1, &found) != CKR_OK) found = 1;
    api()->C_FindObjectsFinal(session);
  }
  api()->C_CloseSession(session);
  return found != 0;
}

// Opens the session at first need and then returns the kept one; null when opening fails.
// `application` reaches the module only when this call does the opening.
Session* ModuleContext::ensureSession(Slot& slot, void* application) {
  if (!slot.session) {
    if (auto opened = Session::open(api(), slot.id, application))
      slot.session.emplace(std::move(*opened));
  }
  return slot.session ? &*slot.session : nullptr;
}

// Collects handles in blocks of 64 until a call returns none: 70 objects take calls yielding 64, 6
// and 0. `function` is the operation under which a failure is recorded.
std::optional<std::vector<CK_OBJECT_HANDLE>> ModuleContext::findObjects(
    Session& session, std::span<CK_ATTRIBUTE> pattern, int function) {
  if (!check(function,
             api()->C_FindObjectsInit(session.handle(), pattern.data(), pattern.size()))) {
    return std::nullopt;
  }
  std::vector<CK_OBJECT_HANDLE> handles;
  while (true) {
    const std::size_t before = handles.size();
    handles.resize(before + kHandlesPerCall);
    CK_ULONG found = 0;
    if (!check(function, api()->C_FindObjects(session.handle(), handles.data() + before,
                                              kHandlesPerCall, &found))) {
      // The search must be ended even after a failure, or the session would refuse the next one as
      // already active.
      api()->C_FindObjectsFinal(session.handle());
      return std::nullopt;
    }
    // Drops the unused tail of the block; the cap keeps a count above 64 from adding handles the
    // module never wrote.
    handles.resize(before + std::min<CK_ULONG>(found, kHandlesPerCall));
    if (found == 0) break;
  }
  if (!check(function, api()->C_FindObjectsFinal(session.handle()))) return std::nullopt;
  return handles;
}

// An empty list is never a hit. Certificates without a session are kept unasked, as there is
// nothing to query; with one, a cheap session query shows whether the module still answers.
bool ModuleContext::cacheStillHolds(Slot& slot) {
  if (slot.certs.empty() || !slot.session) return !slot.certs.empty();
  CK_SESSION_INFO info{};
  const CK_RV rv = api()->C_GetSessionInfo(slot.session->handle(), &info);
  // Anything but an answer (a module host that died answers CKR_DEVICE_ERROR) and the module
  // is asked again, so that what it says now is what the caller hears.
  if (rv != CKR_OK && rv != CKR_FUNCTION_NOT_SUPPORTED) {
    slot.dropCache();
    return false;
  }
  return true;
}

// Must run before anything clears or replaces the last error, since that is all it goes by. Errors
// that are no token event leave the cache in place.
void ModuleContext::noteFailure(Slot& slot) {
  if (const auto error = lastError(); error && tokenEvent(error->reason)) slot.dropCache();
}

// The pointer leads into the slot's cache and is good only until the list is read again or
// dropped. A token without matching certificates gives an empty list, not null, and is searched
// anew at each call.
const std::vector<CertificateEntry>* ModuleContext::enumerateCertificates(bool signOnly) {
  Slot* slot = current();
  if (!slot) {
    recordError(fn::EnumCerts, reason::NoToken);
    return nullptr;
  }
  // One list is kept per slot, so a change of signOnly reads the token again and replaces it.
  if (slot->certsSignOnly == signOnly && cacheStillHolds(*slot)) return &slot->certs;
  auto certs = readCertificates(*slot, signOnly);
  if (!certs) {
    noteFailure(*slot);
    return nullptr;
  }
  // Attributes that do not read are no error of the enumeration.
  clearError();
  slot->certs = std::move(*certs);
  slot->certsSignOnly = signOnly;
  return &slot->certs;
}

std::optional<std::vector<CertificateEntry>> ModuleContext::readCertificates(Slot& slot,
                                                                             bool signOnly) {
  Session* session = ensureSession(slot, nullptr);
  if (!session) return std::nullopt;
  CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
  CK_ATTRIBUTE pattern[] = {
      {CKA_CLASS, &certificateClass, sizeof certificateClass},
      {CKA_ID, const_cast<unsigned char*>(kSignId), sizeof kSignId},
  };
  // The span's length selects the filter: one entry matches every certificate, two also demand the
  // id "SIGN".
  const auto handles = findObjects(*session, std::span(pattern, signOnly ? 2 : 1), fn::EnumCerts);
  if (!handles) return std::nullopt;
  std::vector<CertificateEntry> certs;
  for (CK_OBJECT_HANDLE handle : *handles) {
    AttributeRead reads[] = {{CKA_CERTIFICATE_TYPE, sizeof(CK_CERTIFICATE_TYPE)},
                             {CKA_LABEL, kMaxLabelBytes},
                             {CKA_VALUE, kMaxCertificateBytes},
                             {CKA_ID, kMaxIdBytes}};
    readAttributes(*session, handle, reads);
    const auto& [type, label, value, id] = reads;
    // A missing type fails the whole enumeration, while a missing label or id just stays empty.
    if (!type.value) return std::nullopt;
    CertificateEntry entry;
    entry.handle = handle;
    entry.label = asText(label.value);
    // The entry is listed even when its bytes are missing or do not decode, so `cert` may be null.
    if (value.value) entry.cert = decodedCertificate(*value.value);
    if (id.value) entry.id = std::move(*id.value);
    certs.push_back(std::move(entry));
  }
  return certs;
}

// Reads the keys once per slot and keeps them; a token that showed none is searched again next
// time. Attributes that fail to read leave their fields unset and do not fail the call.
bool ModuleContext::readKeys(Slot& slot, Session& session) {
  if (!slot.keys.empty()) return true;
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  CK_ATTRIBUTE pattern[] = {{CKA_CLASS, &keyClass, sizeof keyClass}};
  const auto handles = findObjects(session, pattern, fn::EnumKeys);
  if (!handles) return false;
  for (CK_OBJECT_HANDLE handle : *handles) {
    // The public values come with the rest: EC keys answer them as invalid attributes.
    AttributeRead reads[] = {
        {CKA_LABEL, kMaxLabelBytes},      {CKA_ID, kMaxIdBytes},
        {CKA_PRIVATE, sizeof(CK_BBOOL)},  {CKA_KEY_TYPE, sizeof(CK_KEY_TYPE)},
        {CKA_MODULUS, kMaxKeyValueBytes}, {CKA_PUBLIC_EXPONENT, kMaxKeyValueBytes}};
    readAttributes(session, handle, reads);
    auto& [label, id, isPrivate, type, modulus, exponent] = reads;
    PrivateKeyEntry key;
    key.handle = handle;
    key.label = asText(label.value);
    if (id.value) key.id = std::move(*id.value);
    key.isPrivate = isPrivate.value && isPrivate.value->size() == 1 && (*isPrivate.value)[0];
    // A type of unexpected size stays unset, and findPrivateKey then still treats the key as a
    // candidate. The bytes are copied because the buffer is a plain byte vector.
    if (type.value && type.value->size() == sizeof(CK_KEY_TYPE)) {
      key.keyType.emplace();
      std::memcpy(&*key.keyType, type.value->data(), sizeof(CK_KEY_TYPE));
    }
    // Taken as a pair: if either is missing, both stay empty.
    if (modulus.value && exponent.value) {
      key.modulus = withoutLeadingZeros(std::move(*modulus.value));
      key.publicExponent = withoutLeadingZeros(std::move(*exponent.value));
    }
    slot.keys.push_back(std::move(key));
  }
  // EC keys have just recorded errors for their missing RSA values, which would otherwise stand as
  // the last error of a successful read.
  clearError();
  return true;
}

// Finds the private key by comparing RSA moduli, not by id or label. The result points into the
// slot's key cache. A certificate without an RSA key, or one that no key matches, gives null with
// no error recorded for it here.
const PrivateKeyEntry* ModuleContext::findPrivateKey(const X509* cert) {
  Slot* slot = current();
  if (!slot || !cert) return nullptr;
  Session* session = ensureSession(*slot, nullptr);
  if (!session || !readKeys(*slot, *session)) {
    noteFailure(*slot);
    return nullptr;
  }
  const auto wanted = certificateModulus(cert);
  if (!wanted) return nullptr;
  for (PrivateKeyEntry& key : slot->keys) {
    // Cards hold EC keys beside their RSA ones: those are no candidates. An RSA key (or one
    // of no stated type) whose values did not read ends the search.
    if (key.keyType && *key.keyType != CKK_RSA) continue;
    if (key.modulus.empty() || key.publicExponent.empty()) {
      recordError(fn::GetAttribute, CKR_ATTRIBUTE_VALUE_INVALID);
      return nullptr;
    }
    if (key.modulus == *wanted) return &key;
  }
  return nullptr;
}

// `digestInfo` is the complete DigestInfo; CKM_RSA_PKCS adds the padding and hashes nothing.
// `modulusLength` is in bytes and must be that of `key`, as it sizes the signature.
std::optional<Bytes> ModuleContext::rsaSign(CK_OBJECT_HANDLE key, std::size_t modulusLength,
                                            std::span<const unsigned char> digestInfo) {
  Slot* slot = current();
  if (!slot || !slot->session) {
    recordError(fn::RsaSign, reason::NoSession);
    return std::nullopt;
  }
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus leaves room for 245.
  // Refused here, before a signing operation is started on the token.
  if (modulusLength < digestInfo.size() + 11) {
    recordError(fn::RsaSign, CKR_DATA_LEN_RANGE);
    return std::nullopt;
  }
  Session& session = *slot->session;
  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  if (!check(fn::RsaSign, api()->C_SignInit(session.handle(), &mechanism, key))) {
    noteFailure(*slot);
    return std::nullopt;
  }
  // C_Sign takes a pointer to non-const data, hence the copy.
  Bytes data(digestInfo.begin(), digestInfo.end());
  Bytes signature(modulusLength);
  CK_ULONG length = signature.size();
  if (!check(fn::RsaSign, api()->C_Sign(session.handle(), data.data(), data.size(),
                                        signature.data(), &length))) {
    noteFailure(*slot);
    return std::nullopt;
  }
  // An RSA signature is as long as its modulus, so even 255 bytes for a 256-byte key are refused
  // rather than padded.
  if (length != modulusLength) {
    recordError(fn::RsaSign, CKR_SIGNATURE_LEN_RANGE);
    return std::nullopt;
  }
  return signature;
}

// Asks the module each time instead of keeping the answer, so the flags are those of the moment. A
// failure is recorded but leaves the slot's cache alone.
std::optional<CK_TOKEN_INFO> ModuleContext::tokenInfo() {
  Slot* slot = current();
  if (!slot) {
    recordError(fn::CheckToken, reason::NoToken);
    return std::nullopt;
  }
  CK_TOKEN_INFO info{};
  if (!check(fn::CheckToken, api()->C_GetTokenInfo(slot->id, &info))) return std::nullopt;
  return info;
}

}  // namespace pkcs11comp::token
