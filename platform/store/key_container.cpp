/*
 * Manages named containers of RSA keys and performs the key operations on them. ContainerObject
 * does the cryptography and leaves the keeping of encoded keys to a KeyStorage, which is either
 * DatabaseStorage or the volatile storage; the free functions at the end choose between them, and
 * opening or deleting tries the volatile one first. A private key is fetched from storage and
 * decoded for each operation, not cached in the object. The insert helpers expect the caller to
 * hold an open transaction, so a container, its keys and their certificates are committed
 * together.
 */
#include "platform/store/key_container.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <set>

#include "platform/ossl.h"
#include "platform/store/crypto_database.h"
#include "platform/store/data_protection.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_provider.h"
#include "platform/store/key_storage.h"
#include "platform/store/status.h"

namespace platform {
namespace {

// The flags that are written to storage. CRYPT_ARCHIVABLE is left out on purpose of the mask: it
// holds only for the ContainerObject that stored the key, in archivable_.
constexpr std::uint32_t kStoredFlags = CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED;

// An unknown name and a known name with the wrong type give different errors. The entry points
// call this before touching any storage, so a bad provider has no side effects.
const ProviderInfo& requireProvider(std::string_view name, std::uint32_t type) {
  const ProviderInfo* provider = findProvider(name);
  if (!provider)
    throw PlatformError(NTE_KEYSET_NOT_DEF, "provider not installed: " + std::string(name));
  if (provider->type != type) {
    throw PlatformError(NTE_BAD_PROV_TYPE, "provider " + std::string(name) + " is not of type " +
                                               std::to_string(type));
  }
  return *provider;
}

// Guards the ways a key gets in. Lookups do not call it: in the database an unknown spec just
// matches no row and is reported as a missing key.
void requireKeySpec(std::uint32_t keySpec) {
  if (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE) {
    throw PlatformError(NTE_BAD_ALGID, "unknown key spec " + std::to_string(keySpec));
  }
}

std::vector<std::uint8_t> publicDer(const EVP_PKEY& key) {
  unsigned char* out = nullptr;
  // With out null, i2d_PUBKEY allocates the buffer itself, and owner takes charge of it before the
  // size check can throw. publicKey() decodes this same form with d2i_PUBKEY.
  const int size = i2d_PUBKEY(const_cast<EVP_PKEY*>(&key), &out);
  const ossl::Memory<> owner(out);
  if (size <= 0) throw PlatformError(NTE_BAD_KEY, "cannot encode the public key");
  return std::vector<std::uint8_t>(out, out + size);
}

// Private RSA operations of a key handle run on the full key kept as the handle's application
// data, freed by the method's finish. No ex_data index with a free function: OpenSSL calls it
// for every RSA key of the process, also after the component copy holding it is unloaded.
RSA* fullKey(const RSA* handle) { return static_cast<RSA*>(RSA_get_app_data(handle)); }

// Runs when the last reference to a handle is freed. Clearing the application data leaves no
// pointer to the released key, and the standard finish must still be called because this function
// took its place in the duplicated method and the handle's own cached state is released there.
int finishHandle(RSA* rsa) {
  RSA_free(fullKey(rsa));
  RSA_set_app_data(rsa, nullptr);
  const auto standardFinish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL());
  return standardFinish ? standardFinish(rsa) : 1;
}

// The handle itself holds only the modulus and public exponent, so the operation is passed to the
// full key, padding included. Without one it returns -1, the RSA error result.
int handlePrivateEncrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                         int padding) {
  RSA* full = fullKey(rsa);
  return full ? RSA_private_encrypt(flen, from, to, full, padding) : -1;
}

int handlePrivateDecrypt(int flen, const unsigned char* from, unsigned char* to, RSA* rsa,
                         int padding) {
  RSA* full = fullKey(rsa);
  return full ? RSA_private_decrypt(flen, from, to, full, padding) : -1;
}

// Starts from a copy of the standard method, so public operations keep their usual behaviour and
// only the private ones and the finish are replaced. Any failure yields null, which
// privateKeyHandle checks before use.
ossl::Ptr<RSA_METHOD> makeHandleMethod() {
  ossl::Ptr<RSA_METHOD> method(RSA_meth_dup(RSA_PKCS1_OpenSSL()));
  if (method && (RSA_meth_set1_name(method.get(), "key container") != 1 ||
                 RSA_meth_set_priv_enc(method.get(), handlePrivateEncrypt) != 1 ||
                 RSA_meth_set_priv_dec(method.get(), handlePrivateDecrypt) != 1 ||
                 RSA_meth_set_finish(method.get(), finishHandle) != 1)) {
    method.reset();
  }
  return method;
}

// Made when the library loads, before any state that may hold a handle, so that it is
// destroyed after those handles when the library is unloaded.
const ossl::Ptr<RSA_METHOD> g_handleMethod = makeHandleMethod();

// The digest chosen here also fixes the length signDigest accepts: 16 bytes for MD5, 20 for SHA-1,
// 32 for SHA-256, and 36 for the MD5 and SHA-1 pair.
const EVP_MD* digestFor(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::Md5:
      return EVP_md5();
    case HashAlgorithm::Sha1:
      return EVP_sha1();
    case HashAlgorithm::Sha256:
      return EVP_sha256();
    case HashAlgorithm::Md5Sha1:
      return EVP_md5_sha1();
  }
  throw PlatformError(NTE_BAD_ALGID, "unknown digest algorithm");
}

// The name column is UNIQUE, so there is at most one row to read.
std::optional<std::int64_t> containerId(sqlite::Database& db, std::string_view name) {
  auto s = db.prepare("SELECT id FROM key_containers WHERE name = ?");
  s.bind(1, name);
  return s.step() ? std::optional(s.integer(0)) : std::nullopt;
}

// Used twice for a database container: by createKeyContainer for an early answer, and again by
// insertContainer inside the transaction, because the name may have been stored by someone else in
// between.
void requireNewName(sqlite::Database& db, std::string_view name) {
  if (containerId(db, name)) {
    throw PlatformError(NTE_EXISTS, "key container " + std::string(name) + " exists");
  }
}

// Within the caller's transaction: the row of a new container, its id. Throws NTE_EXISTS when
// a container of that name is stored already.
std::int64_t insertContainer(sqlite::Database& db, std::string_view name, std::string_view provider,
                             std::uint32_t providerType) {
  requireNewName(db, name);
  db.prepare("INSERT INTO key_containers (name, provider, provider_type) VALUES (?, ?, ?)")
      .bind(1, name)
      .bind(2, provider)
      .bind(3, std::int64_t{providerType})
      .run();
  return db.lastInsertRowId();
}

// Within the caller's transaction: `key` (its private key already `sealed`) for container
// `id`, replacing an earlier key of the same kind (signature or exchange) and the certificate
// kept beside that.
void insertKey(sqlite::Database& db, std::int64_t id, const KeptKey& key,
               std::span<const std::uint8_t> sealed) {
  // The primary key is (container, key_spec), so a new exchange key replaces the old exchange key
  // and leaves the signature key alone.
  db.prepare(
        "INSERT OR REPLACE INTO container_keys (container, key_spec, bits, flags, public_der,"
        " sealed_private) VALUES (?, ?, ?, ?, ?, ?)")
      .bind(1, id)
      .bind(2, std::int64_t{key.keySpec})
      .bind(3, std::int64_t{key.info.bits})
      .bind(4, std::int64_t{key.info.flags})
      .bind(5, key.publicDer)
      .bind(6, sealed)
      .run();
  // Certificates reference the container and not the key, so replacing the key does not remove
  // them. Without this delete the old certificate would stay beside a key it does not belong to.
  db.prepare("DELETE FROM container_certificates WHERE container = ? AND key_spec = ?")
      .bind(1, id)
      .bind(2, std::int64_t{key.keySpec})
      .run();
}

void insertCertificate(sqlite::Database& db, std::int64_t id, std::uint32_t keySpec,
                       std::span<const std::uint8_t> der) {
  // Replaces an earlier certificate of the same spec. It must run after insertKey when both are
  // written, since insertKey deletes the certificate of that spec.
  db.prepare(
        "INSERT OR REPLACE INTO container_certificates (container, key_spec, der) VALUES (?, ?, ?)")
      .bind(1, id)
      .bind(2, std::int64_t{keySpec})
      .bind(3, der)
      .run();
}

// A container's keys in the user's database, the private keys sealed with the user's
// data-protection key.
class DatabaseStorage final : public KeyStorage {
 public:
  // `id` 0: a container not yet stored, stored with its first key.
  DatabaseStorage(sqlite::Database db, std::int64_t id, std::string name,
                  const ProviderInfo& provider)
      : db_(std::move(db)), id_(id), name_(std::move(name)), provider_(provider) {}

  // While id_ is 0 the lookups of this class find nothing, so a container without its first key
  // looks empty and raises no error here.
  std::optional<KeyInfo> keyInfo(std::uint32_t keySpec) const override {
    auto s = select("bits, flags", "container_keys", keySpec);
    if (!s.step()) return std::nullopt;
    return KeyInfo{static_cast<std::uint32_t>(s.integer(0)),
                   static_cast<std::uint32_t>(s.integer(1))};
  }

  std::optional<std::vector<std::uint8_t>> publicDer(std::uint32_t keySpec) const override {
    auto s = select("public_der", "container_keys", keySpec);
    return s.step() ? std::optional(s.blob(0)) : std::nullopt;
  }

  // An empty result means there is no such key. A sealed key that does not verify, or a protection
  // key file that cannot be used, throws from unprotectData instead.
  std::optional<SecretBytes> privatePkcs8(std::uint32_t keySpec) const override {
    auto s = select("sealed_private", "container_keys", keySpec);
    return s.step() ? std::optional(SecretBytes(unprotectData(s.blob(0)))) : std::nullopt;
  }

  std::optional<std::vector<std::uint8_t>> certificate(std::uint32_t keySpec) const override {
    auto s = select("der", "container_certificates", keySpec);
    return s.step() ? std::optional(s.blob(0)) : std::nullopt;
  }

  void storeKey(const KeptKey& key) override {
    // Sealed before the transaction starts, so a fault with the protection key leaves the database
    // untouched.
    const auto sealed = protectData(key.privatePkcs8.bytes);
    sqlite::Transaction tx(db_);
    // The first key brings the container row with it, in the same transaction; for example id_ 0
    // inserts the row and gets its new id, while id_ 7 only checks that row 7 is still there.
    const std::int64_t id =
        id_ ? requireStored() : insertContainer(db_, name_, provider_.name, provider_.type);
    insertKey(db_, id, key, sealed);
    tx.commit();
    // Set only after the commit. If the commit throws, id_ is still 0 and a later attempt inserts
    // the container again instead of relying on a row that was never committed.
    id_ = id;
  }

  // The key is looked up inside the transaction that adds the certificate, so both see the same
  // state. False tells setCertificate that there is no key to attach it to.
  bool storeCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> der) override {
    sqlite::Transaction tx(db_);
    if (!keyInfo(keySpec)) return false;
    insertCertificate(db_, id_, keySpec, der);
    tx.commit();
    return true;
  }

 private:
  // The column and table names are pasted into the SQL text, so they must be literals from this
  // class; only the values are bound. The statement is returned before its first step.
  sqlite::Statement select(const char* columns, const char* table, std::uint32_t keySpec) const {
    auto s = db_.prepare(std::string("SELECT ") + columns + " FROM " + table +
                         " WHERE container = ? AND key_spec = ?");
    s.bind(1, id_).bind(2, std::int64_t{keySpec});
    return s;
  }

  // The container may be deleted through another object or process while this one is open. Ids are
  // AUTOINCREMENT and not reused, so a container made later under the same name has another id and
  // is not mistaken for this one.
  std::int64_t requireStored() {
    auto exists = db_.prepare("SELECT 1 FROM key_containers WHERE id = ?");
    if (!exists.bind(1, id_).step()) {
      throw PlatformError(NTE_BAD_KEYSET, "key container " + name_ + " was deleted");
    }
    return id_;
  }

  // Mutable because the const lookups prepare statements on it.
  mutable sqlite::Database db_;
  // No row has id 0.
  std::int64_t id_;
  std::string name_;
  // Read only when the first key is stored, to fill the container row.
  ProviderInfo provider_;
};

// A key container over where it keeps its keys.
class ContainerObject final : public KeyContainer {
 public:
  ContainerObject(std::unique_ptr<KeyStorage> storage, std::string name,
                  const ProviderInfo& provider)
      : storage_(std::move(storage)),
        name_(std::move(name)),
        providerName_(provider.name),
        providerType_(provider.type) {}

  const std::string& name() const override { return name_; }
  const std::string& providerName() const override { return providerName_; }
  std::uint32_t providerType() const override { return providerType_; }

  std::optional<KeyInfo> keyInfo(std::uint32_t keySpec) const override {
    return storage_->keyInfo(keySpec);
  }

  void generateKey(std::uint32_t keySpec, std::uint32_t bits, std::uint32_t flags) override {
    requireKeySpec(keySpec);
    // Applies to generated keys only; importPrivateKey accepts other lengths.
    if (bits != 1024 && bits != 2048 && bits != 4096) {
      throw PlatformError(NTE_BAD_FLAGS, "RSA key length must be 1024, 2048 or 4096");
    }
    // The length travels through a variable argument list, where OpenSSL reads a size_t. Passing
    // the 32-bit value unconverted would be undefined behaviour.
    ossl::Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{bits}));
    if (!key) throw PlatformError(NTE_FAIL, "RSA key generation failed");
    store(keySpec, *key, flags);
  }

  void importPrivateKey(std::uint32_t keySpec, const EVP_PKEY& key, std::uint32_t flags) override {
    requireKeySpec(keySpec);
    // Checks the algorithm only. Whether a private part can be encoded shows in store().
    if (EVP_PKEY_get_base_id(&key) != EVP_PKEY_RSA)
      throw PlatformError(NTE_BAD_KEY, "not an RSA key");
    store(keySpec, key, flags);
  }

  std::vector<std::uint8_t> exportPublicKeyBlob(std::uint32_t keySpec) const override {
    // The algorithm id in the blob follows from the spec, because the stored public key says only
    // that it is RSA.
    return platform::publicKeyBlob(*publicKey(keySpec), keyAlgorithmForSpec(keySpec));
  }

  // Uses the separately stored public part, so with the database it works without unsealing
  // anything and for keys that are not exportable.
  ossl::Ptr<EVP_PKEY> publicKey(std::uint32_t keySpec) const override {
    const auto der = storage_->publicDer(keySpec);
    if (!der) throw noKey(keySpec);
    // d2i_PUBKEY moves the pointer it is given, so it gets a copy.
    const unsigned char* p = der->data();
    ossl::Ptr<EVP_PKEY> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
    if (!key) throw PlatformError(ERROR_FILE_CORRUPT, "stored public key does not decode");
    return key;
  }

  std::vector<std::uint8_t> exportPrivateKeyBlob(std::uint32_t keySpec) const override {
    // Goes through exportPrivateKey, so the export rule is applied in one place for both forms.
    return platform::privateKeyBlob(*exportPrivateKey(keySpec), keyAlgorithmForSpec(keySpec));
  }

  ossl::Ptr<EVP_PKEY> exportPrivateKey(std::uint32_t keySpec) const override {
    const auto info = keyInfo(keySpec);
    if (!info) throw noKey(keySpec);
    // Either the stored flag or this object's own record allows the export. A key generated with
    // CRYPT_ARCHIVABLE alone is stored with flags 0: the object that made it can export it, but
    // one opened later has an empty archivable_ and throws NTE_BAD_KEY_STATE. Signing and
    // decrypting call privateKey() directly and are not subject to this rule.
    if ((info->flags & CRYPT_EXPORTABLE) == 0 && !archivable_.contains(keySpec)) {
      throw PlatformError(NTE_BAD_KEY_STATE,
                          "the key of container " + name_ + " is not exportable");
    }
    return privateKey(keySpec);
  }

  std::vector<std::uint8_t> signDigest(std::uint32_t keySpec, HashAlgorithm algorithm,
                                       std::span<const std::uint8_t> digest) const override {
    const EVP_MD* md = digestFor(algorithm);
    // The input is a finished digest and is not hashed here, so its length is the one property
    // that can be checked against the algorithm.
    if (digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md)))
      throw PlatformError(NTE_BAD_DATA, "digest has the wrong length");
    const auto key = privateKey(keySpec);
    ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::size_t size = 0;
    // The signature digest must be set after the padding and before signing, as it decides how the
    // digest is wrapped. The sign call with a null buffer only asks for the size, 256 bytes for a
    // 2048-bit key.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &size, digest.data(), digest.size()) != 1) {
      throw PlatformError(NTE_FAIL, "RSA signing is not available");
    }
    std::vector<std::uint8_t> signature(size);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &size, digest.data(), digest.size()) != 1) {
      throw PlatformError(NTE_FAIL, "RSA signing failed");
    }
    signature.resize(size);
    return signature;
  }

  std::vector<std::uint8_t> decrypt(std::uint32_t keySpec,
                                    std::span<const std::uint8_t> ciphertext) const override {
    const auto key = privateKey(keySpec);
    ossl::Ptr<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    std::size_t size = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &size, ciphertext.data(), ciphertext.size()) != 1) {
      throw PlatformError(NTE_BAD_DATA, "RSA decryption failed");
    }
    // The size query gives an upper bound and the second call sets the true length. With a
    // 2048-bit key, 48 encrypted bytes come back in a buffer of up to 256 that is then cut to 48.
    std::vector<std::uint8_t> plain(size);
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, ciphertext.data(), ciphertext.size()) !=
        1) {
      // A failed call may have left partial plaintext in the buffer.
      OPENSSL_cleanse(plain.data(), plain.size());
      throw PlatformError(NTE_BAD_DATA, "RSA decryption failed");
    }
    plain.resize(size);
    return plain;
  }

  // Gives code that wants an EVP_PKEY a key whose own fields are public, while its private
  // operations run on a full key attached to it. The handle owns that full key, so it goes on
  // working after this container object is destroyed.
  ossl::Ptr<EVP_PKEY> privateKeyHandle(std::uint32_t keySpec) const override {
    const auto full = privateKey(keySpec);
    // get1 takes a reference of its own, so the RSA key outlives the EVP_PKEY it came from.
    ossl::Ptr<RSA> fullRsa(EVP_PKEY_get1_RSA(full.get()));
    const BIGNUM* n = nullptr;
    const BIGNUM* e = nullptr;
    if (fullRsa) RSA_get0_key(fullRsa.get(), &n, &e, nullptr);
    ossl::Ptr<RSA> rsa(RSA_new());
    // RSA_get0_key lends its numbers and RSA_set0_key takes ownership, so the handle needs copies.
    // A null result from an earlier step falls through to the check below.
    ossl::Ptr<BIGNUM> handleN(n ? BN_dup(n) : nullptr);
    ossl::Ptr<BIGNUM> handleE(e ? BN_dup(e) : nullptr);
    if (!rsa || !handleN || !handleE || !g_handleMethod ||
        RSA_set_method(rsa.get(), g_handleMethod.get()) != 1 ||
        RSA_set0_key(rsa.get(), handleN.get(), handleE.get(), nullptr) != 1) {
      throw PlatformError(NTE_FAIL, "cannot make a key handle");
    }
    // RSA_set0_key took the numbers only because it succeeded; on failure the smart pointers still
    // free them.
    handleN.release();
    handleE.release();
    if (RSA_set_app_data(rsa.get(), fullRsa.get()) != 1) {
      throw PlatformError(NTE_FAIL, "cannot make a key handle");
    }
    fullRsa.release();  // owned by the handle now, freed by finishHandle
    ossl::Ptr<EVP_PKEY> handle(EVP_PKEY_new());
    // The assignment takes over rsa only on success. If it fails, freeing rsa runs finishHandle,
    // which also frees the attached full key.
    if (!handle || EVP_PKEY_assign_RSA(handle.get(), rsa.get()) != 1) {
      throw PlatformError(NTE_FAIL, "cannot make a key handle");
    }
    rsa.release();
    return handle;
  }

  void setCertificate(std::uint32_t keySpec, std::span<const std::uint8_t> der) override {
    if (der.empty()) throw PlatformError(NTE_BAD_DATA, "empty certificate");
    // The storage reports a missing key as false, and the error is made here, where the container
    // name is at hand.
    if (!storage_->storeCertificate(keySpec, der)) throw noKey(keySpec);
  }

  std::optional<std::vector<std::uint8_t>> certificate(std::uint32_t keySpec) const override {
    return storage_->certificate(keySpec);
  }

 private:
  PlatformError noKey(std::uint32_t keySpec) const {
    return PlatformError(NTE_NO_KEY,
                         "container " + name_ + " has no key of spec " + std::to_string(keySpec));
  }

  // Common end of generating and importing: encodes both halves, hands them to the storage and
  // then records the archivable state.
  void store(std::uint32_t keySpec, const EVP_PKEY& key, std::uint32_t flags) {
    KeptKey kept{keySpec,
                 {static_cast<std::uint32_t>(EVP_PKEY_get_bits(&key)), flags & kStoredFlags},
                 publicDer(key),
                 {},
                 std::nullopt};
    ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(EVP_PKEY2PKCS8(&key));
    unsigned char* out = nullptr;
    // i2d allocates the buffer; -1 covers the case where no PKCS#8 structure could be made, and
    // then there is nothing to free.
    const int size = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) : -1;
    if (size <= 0) throw PlatformError(NTE_BAD_KEY, "not an RSA private key");
    kept.privatePkcs8.bytes.assign(out, out + size);
    // Wiped as well as freed, since this buffer held the unencrypted private key.
    OPENSSL_clear_free(out, static_cast<std::size_t>(size));
    storage_->storeKey(kept);
    // Updated only after storeKey succeeded, so a failed store keeps the state that matches the
    // old key. The erase matters when a key is replaced: an archivable exchange key followed by
    // one without the flag must not pass on its right to be exported.
    if (flags & CRYPT_ARCHIVABLE) {
      archivable_.insert(keySpec);
    } else {
      archivable_.erase(keySpec);
    }
  }

  ossl::Ptr<EVP_PKEY> privateKey(std::uint32_t keySpec) const {
    const auto pkcs8 = storage_->privatePkcs8(keySpec);
    if (!pkcs8) throw noKey(keySpec);
    const unsigned char* p = pkcs8->bytes.data();
    ossl::Ptr<PKCS8_PRIV_KEY_INFO> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8->bytes.size())));
    ossl::Ptr<EVP_PKEY> key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
    // Missing and undecodable keys are kept apart: the first is NTE_NO_KEY, the second means the
    // stored bytes are damaged.
    if (!key) throw PlatformError(ERROR_FILE_CORRUPT, "stored private key does not decode");
    return key;
  }

  std::unique_ptr<KeyStorage> storage_;
  std::string name_;
  std::string providerName_;
  std::uint32_t providerType_;
  // Key specs this object stored as archivable.
  std::set<std::uint32_t> archivable_;
};

void requireName(std::string_view container) {
  if (container.empty()) throw PlatformError(ERROR_INVALID_PARAMETER, "empty key container name");
}

}  // namespace

std::unique_ptr<KeyContainer> createKeyContainer(std::string_view providerName,
                                                 std::uint32_t providerType,
                                                 std::string_view container) {
  const auto& provider = requireProvider(providerName, providerType);
  requireName(container);
  auto db = openCryptoDatabase();
  requireNewName(db, container);
  // A volatile container of this name would hide the stored one from openKeyContainer, so the name
  // has to be free in both places.
  if (openVolatileStorage(container)) {
    throw PlatformError(NTE_EXISTS, "key container " + std::string(container) + " exists");
  }
  // Nothing is written yet; id 0 puts off the row until the first key. Two callers can therefore
  // both create the same name, and the second to store a key gets NTE_EXISTS from insertContainer.
  return std::make_unique<ContainerObject>(
      std::make_unique<DatabaseStorage>(std::move(db), 0, std::string(container), provider),
      std::string(container), provider);
}

std::unique_ptr<KeyContainer> createVolatileKeyContainer(std::string_view providerName,
                                                         std::uint32_t providerType,
                                                         std::string_view container) {
  const auto& provider = requireProvider(providerName, providerType);
  requireName(container);
  // The user's store is not consulted: a stored container of the name is refused when this
  // one is persisted.
  return std::make_unique<ContainerObject>(
      createVolatileStorage(container, provider.name, provider.type), std::string(container),
      provider);
}

std::unique_ptr<KeyContainer> openKeyContainer(std::string_view providerName,
                                               std::uint32_t providerType,
                                               std::string_view container) {
  const auto& provider = requireProvider(providerName, providerType);
  requireName(container);
  // Looked up by name alone, and a volatile container takes precedence over a stored one of the
  // same name.
  if (auto storage = openVolatileStorage(container)) {
    return std::make_unique<ContainerObject>(std::move(storage), std::string(container), provider);
  }
  auto db = openCryptoDatabase();
  const auto id = containerId(db, container);
  if (!id) throw PlatformError(NTE_BAD_KEYSET, "no key container " + std::string(container));
  return std::make_unique<ContainerObject>(
      std::make_unique<DatabaseStorage>(std::move(db), *id, std::string(container), provider),
      std::string(container), provider);
}

void deleteKeyContainer(std::string_view providerName, std::uint32_t providerType,
                        std::string_view container) {
  requireProvider(providerName, providerType);
  requireName(container);
  // Removes one container per call: when a volatile one goes, a stored one of the same name stays.
  if (deleteVolatileStorage(container)) return;
  auto db = openCryptoDatabase();
  sqlite::Transaction tx(db);
  if (!deleteContainerRows(db, container)) {
    throw PlatformError(NTE_BAD_KEYSET, "no key container " + std::string(container));
  }
  tx.commit();
}

void persistKeyContainer(std::string_view container) {
  const auto contents = volatileContents(container);
  if (!contents) {
    throw PlatformError(NTE_BAD_KEYSET, "no volatile key container " + std::string(container));
  }
  // A container without keys must not reach the database, where the next openCryptoDatabase would
  // drop it as half made.
  if (contents->keys.empty()) {
    throw PlatformError(NTE_NO_KEY, "key container " + std::string(container) + " has no key");
  }
  std::vector<std::vector<std::uint8_t>> sealed;
  // Sealed before the database is opened, in the same order as the keys, so sealed[i] belongs to
  // keys[i] in the loop below.
  for (const auto& key : contents->keys) sealed.push_back(protectData(key.privatePkcs8.bytes));
  auto db = openCryptoDatabase();
  sqlite::Transaction tx(db);
  // Throws NTE_EXISTS if the name is stored already, and the volatile container is left as it was.
  const auto id = insertContainer(db, container, contents->providerName, contents->providerType);
  for (std::size_t i = 0; i < contents->keys.size(); ++i) {
    const auto& key = contents->keys[i];
    insertKey(db, id, key, sealed[i]);
    if (key.certificate) insertCertificate(db, id, key.keySpec, *key.certificate);
  }
  tx.commit();
  // Last, after the commit, so that a failure in any earlier step leaves the keys where they were.
  deleteVolatileStorage(container);
}

// Lists stored containers in the order their rows were inserted. Volatile containers, and created
// ones that have no key yet, do not appear.
std::vector<std::string> keyContainerNames() {
  auto db = openCryptoDatabase();
  auto s = db.prepare("SELECT name FROM key_containers ORDER BY id");
  std::vector<std::string> names;
  while (s.step()) names.push_back(s.text(0));
  return names;
}

AcquiredKey acquireCertificatePrivateKey(const Certificate& certificate) {
  if (!certificate.keyProviderInfo) {
    throw PlatformError(CRYPT_E_NOT_FOUND, "the certificate has no key-provider information");
  }
  const auto& info = *certificate.keyProviderInfo;
  const unsigned char* p = certificate.der.data();
  // Decoded before the container is opened, so a malformed certificate is reported as such even
  // when the container is missing too.
  ossl::Ptr<X509> x509(d2i_X509(nullptr, &p, static_cast<long>(certificate.der.size())));
  if (!x509) throw PlatformError(NTE_BAD_DATA, "the certificate does not decode");
  AcquiredKey acquired{openKeyContainer(info.providerName, info.providerType, info.container),
                       info.keySpec};
  const auto key = acquired.container->publicKey(info.keySpec);
  // The provider information is only a name and a spec, and the key behind them may have been
  // replaced since, so the public keys are compared. EVP_PKEY_eq also has negative results, for
  // instance for different key types, hence the test against 1.
  if (EVP_PKEY_eq(key.get(), X509_get0_pubkey(x509.get())) != 1) {
    throw PlatformError(NTE_BAD_KEY,
                        "key container " + info.container + " does not hold the certificate's key");
  }
  return acquired;
}

}  // namespace platform
