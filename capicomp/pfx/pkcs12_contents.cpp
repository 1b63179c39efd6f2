#include "capicomp/pfx/pkcs12_contents.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

#include "capicomp/pfx/pkcs12_stacks.h"
#include "platform/ossl.h"

namespace capicomp {
namespace {

// OpenSSL's form of a password: null for the absent one.
struct PasswordArgs {
  const char* text;
  int length;
};

// A terminated copy of the password for OpenSSL, wiped afterwards.
class PasswordCopy {
 public:
  explicit PasswordCopy(std::optional<std::string_view> password) {
    if (password) text_.emplace(*password);
  }
  ~PasswordCopy() {
    if (text_) OPENSSL_cleanse(text_->data(), text_->size());
  }
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  PasswordArgs args() const {
    if (!text_) return {nullptr, 0};
    return {text_->c_str(), static_cast<int>(text_->size())};
  }

 private:
  std::optional<std::string> text_;
};

// Far above what PFX writers use (2,048 to a few hundred thousand) and still seconds of work;
// a file asking for more would hold the single-threaded caller for days on each password.
constexpr long kMaxIterations = 10'000'000;

struct Pbe2ParamDeleter {
  void operator()(PBE2PARAM* p) const noexcept { PBE2PARAM_free(p); }
};
struct Pbkdf2ParamDeleter {
  void operator()(PBKDF2PARAM* p) const noexcept { PBKDF2PARAM_free(p); }
};
struct PbeParamDeleter {
  void operator()(PBEPARAM* p) const noexcept { PBEPARAM_free(p); }
};

// An absent count means one iteration.
bool iterationsBounded(const ASN1_INTEGER* iterations) {
  if (!iterations) return true;
  const long count = ASN1_INTEGER_get(iterations);  // -1 also for a count beyond long
  return count >= 0 && count <= kMaxIterations;
}

template <typename Param, typename Deleter>
std::unique_ptr<Param, Deleter> unpackParameter(const ASN1_ITEM* item, const ASN1_TYPE* type) {
  return std::unique_ptr<Param, Deleter>(
      type ? static_cast<Param*>(ASN1_TYPE_unpack_sequence(item, type)) : nullptr);
}

// Whether the key derivation of a password-based encryption stays within kMaxIterations.
// Parameters that do not parse are left for the decryption to refuse.
bool keyDerivationBounded(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  if (OBJ_obj2nid(oid) == NID_pbes2) {
    const auto pbe2 = unpackParameter<PBE2PARAM, Pbe2ParamDeleter>(ASN1_ITEM_rptr(PBE2PARAM),
                                                                   algorithm->parameter);
    if (!pbe2 || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2) return true;
    const auto kdf = unpackParameter<PBKDF2PARAM, Pbkdf2ParamDeleter>(ASN1_ITEM_rptr(PBKDF2PARAM),
                                                                      pbe2->keyfunc->parameter);
    return !kdf || iterationsBounded(kdf->iter);
  }
  const auto pbe =
      unpackParameter<PBEPARAM, PbeParamDeleter>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
  return !pbe || iterationsBounded(pbe->iter);
}

bool shroudedKeyBounded(const PKCS12_SAFEBAG* bag) {
  const X509_ALGOR* algorithm = nullptr;
  const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
  if (!shrouded) return true;
  X509_SIG_get0(shrouded, &algorithm, nullptr);
  return keyDerivationBounded(algorithm);
}

// The MAC, the encrypted contents and the shrouded keys of unencrypted contents, all of which
// can be seen before any password is tried.
bool workBounded(const PKCS12* pkcs12) {
  const ASN1_INTEGER* macIterations = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, pkcs12);
  if (!iterationsBounded(macIterations)) return false;
  AuthSafes safes(PKCS12_unpack_authsafes(pkcs12));
  for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_encrypted:
        if (safe->d.encrypted && safe->d.encrypted->enc_data &&
            !keyDerivationBounded(safe->d.encrypted->enc_data->algorithm)) {
          return false;
        }
        break;
      case NID_pkcs7_data: {
        const SafeBags bags(PKCS12_unpack_p7data(safe));
        for (int j = 0; bags && j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
          if (!shroudedKeyBounded(sk_PKCS12_SAFEBAG_value(bags.get(), j))) return false;
        }
        break;
      }
      default:
        break;
    }
  }
  return true;
}

std::vector<std::uint8_t> localKeyId(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (!attribute || attribute->type != V_ASN1_OCTET_STRING) return {};
  const ASN1_OCTET_STRING* id = attribute->value.octet_string;
  const auto* data = ASN1_STRING_get0_data(id);
  return {data, data + ASN1_STRING_length(id)};
}

bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const PasswordArgs& password,
              Pkcs12Contents& out, int depth);

bool readBag(const PKCS12_SAFEBAG* bag, const PasswordArgs& password, Pkcs12Contents& out,
             int depth) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
    case NID_pkcs8ShroudedKeyBag: {
      ossl::Ptr<PKCS8_PRIV_KEY_INFO> decrypted;
      const PKCS8_PRIV_KEY_INFO* info = nullptr;
      if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
        info = PKCS12_SAFEBAG_get0_p8inf(bag);
      } else {
        // Keys inside encrypted contents show their derivation only now.
        if (!shroudedKeyBounded(bag)) return false;
        decrypted.reset(PKCS12_decrypt_skey(bag, password.text, password.length));
        info = decrypted.get();
      }
      if (!info) return false;
      ossl::Ptr<EVP_PKEY> key(EVP_PKCS82PKEY(info));
      if (!key) return false;
      out.keys.push_back({std::move(key), localKeyId(bag)});
      return true;
    }
    case NID_certBag: {
      if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) return true;
      const ossl::Ptr<X509> x509(PKCS12_SAFEBAG_get1_cert(bag));
      auto der = ossl::certificateDer(x509.get());
      if (der.empty()) return false;
      Pkcs12Certificate cert{std::move(der), localKeyId(bag), std::nullopt};
      const ossl::Memory<char> name(PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag)));
      if (name) cert.friendlyName = name.get();
      out.certificates.push_back(std::move(cert));
      return true;
    }
    case NID_safeContentsBag:
      // Nested contents; the depth bound keeps a hostile file from recursing without end.
      return depth < 4 && readBags(PKCS12_SAFEBAG_get0_safes(bag), password, out, depth + 1);
    default:
      return true;  // CRL and secret bags carry nothing for a certificate store
  }
}

bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const PasswordArgs& password,
              Pkcs12Contents& out, int depth) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    if (!readBag(sk_PKCS12_SAFEBAG_value(bags, i), password, out, depth)) return false;
  }
  return true;
}

}  // namespace

std::optional<Pkcs12File> Pkcs12File::parse(std::span<const std::uint8_t> bytes) {
  const unsigned char* cursor = bytes.data();
  ossl::Ptr<PKCS12> pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  const bool accepted =
      pkcs12 && cursor == bytes.data() + bytes.size() && workBounded(pkcs12.get());
  ERR_clear_error();
  if (!accepted) return std::nullopt;
  return Pkcs12File(std::move(pkcs12));
}

bool Pkcs12File::verifyPassword(std::optional<std::string_view> password) const {
  if (!PKCS12_mac_present(pkcs12_.get())) return true;
  const PasswordCopy copy(password);
  const auto args = copy.args();
  const bool verified = PKCS12_verify_mac(pkcs12_.get(), args.text, args.length) == 1;
  ERR_clear_error();
  return verified;
}

std::optional<Pkcs12Contents> Pkcs12File::contents(std::optional<std::string_view> password) const {
  const PasswordCopy copy(password);
  const auto args = copy.args();
  AuthSafes safes(PKCS12_unpack_authsafes(pkcs12_.get()));
  Pkcs12Contents contents;
  bool complete = static_cast<bool>(safes);
  for (int i = 0; complete && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    SafeBags bags;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
      case NID_pkcs7_encrypted:
        bags.reset(PKCS12_unpack_p7encdata(safe, args.text, args.length));
        break;
      default:
        continue;  // public-key protected contents are not part of password files
    }
    complete = bags && readBags(bags.get(), args, contents, 0);
  }
  ERR_clear_error();
  if (!complete) return std::nullopt;
  return contents;
}

}  // namespace capicomp
