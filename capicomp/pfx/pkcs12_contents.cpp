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

// The work one PFX file may ask for, over every password tried on it in one operation. What
// writers make by default stays far below: OpenSSL derives with 2,048 iterations, Windows with
// 2,000 to 10,000, NSS and GnuTLS with 600,000 for the MAC and each encryption, and GnuTLS
// encrypts every certificate on its own, so a chain of ten certificates with its key costs it
// 12 derivations, 7.2 million iterations (about four seconds). A file asking for more, such as
// twenty copies of one costly shrouded key, is refused as malformed before the work starts
// where its parts are visible, or at the first step past the budget.
constexpr long kMaxPfxIterations = 10'000'000;
// Every bag counts, nested and certificate bags too: a chain of ten with its key is 11, a
// whole personal store exported together a few dozen.
constexpr long kMaxPfxBags = 64;

struct Pbe2ParamDeleter {
  void operator()(PBE2PARAM* p) const noexcept { PBE2PARAM_free(p); }
};
struct Pbkdf2ParamDeleter {
  void operator()(PBKDF2PARAM* p) const noexcept { PBKDF2PARAM_free(p); }
};
struct PbeParamDeleter {
  void operator()(PBEPARAM* p) const noexcept { PBEPARAM_free(p); }
};

// An absent count means one iteration; a negative one, or one beyond long, costs more than any
// budget.
long iterationCount(const ASN1_INTEGER* iterations) {
  if (!iterations) return 1;
  const long count = ASN1_INTEGER_get(iterations);  // -1 also for a count beyond long
  return count >= 0 ? count : kMaxPfxIterations + 1;
}

template <typename Param, typename Deleter>
std::unique_ptr<Param, Deleter> unpackParameter(const ASN1_ITEM* item, const ASN1_TYPE* type) {
  return std::unique_ptr<Param, Deleter>(
      type ? static_cast<Param*>(ASN1_TYPE_unpack_sequence(item, type)) : nullptr);
}

// The iterations of a password-based encryption's key derivation. Parameters that do not parse
// are left for the decryption to refuse.
long derivationCost(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  if (OBJ_obj2nid(oid) == NID_pbes2) {
    const auto pbe2 = unpackParameter<PBE2PARAM, Pbe2ParamDeleter>(ASN1_ITEM_rptr(PBE2PARAM),
                                                                   algorithm->parameter);
    if (!pbe2 || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2) return 1;
    const auto kdf = unpackParameter<PBKDF2PARAM, Pbkdf2ParamDeleter>(ASN1_ITEM_rptr(PBKDF2PARAM),
                                                                      pbe2->keyfunc->parameter);
    return kdf ? iterationCount(kdf->iter) : 1;
  }
  const auto pbe =
      unpackParameter<PBEPARAM, PbeParamDeleter>(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter);
  return pbe ? iterationCount(pbe->iter) : 1;
}

long shroudedKeyCost(const PKCS12_SAFEBAG* bag) {
  const X509_ALGOR* algorithm = nullptr;
  const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
  if (!shrouded) return 0;
  X509_SIG_get0(shrouded, &algorithm, nullptr);
  return derivationCost(algorithm);
}

long macCost(const PKCS12* pkcs12) {
  if (!PKCS12_mac_present(pkcs12)) return 0;
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, pkcs12);
  return iterationCount(iterations);
}

// Nested contents deeper than this are refused: a hostile file could recurse without end.
constexpr int kMaxNesting = 4;

// What reading `bags` will cost: every bag, nested ones too, and each shrouded key's
// derivation. False when they nest too deep.
bool addBagsCost(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth, Pkcs12Work& cost) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    cost.bags += 1;
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_pkcs8ShroudedKeyBag:
        cost.iterations += shroudedKeyCost(bag);
        break;
      case NID_safeContentsBag:
        if (depth >= kMaxNesting || !addBagsCost(PKCS12_SAFEBAG_get0_safes(bag), depth + 1, cost))
          return false;
        break;
      default:
        break;
    }
    if (cost.iterations > kMaxPfxIterations || cost.bags > kMaxPfxBags) return false;
  }
  return true;
}

// What can be seen of the file before any password is tried: its MAC, the derivation of each
// encrypted safe and the bags of the unencrypted ones. The bags of encrypted safes show only
// once they are decrypted.
bool visibleWithinBudget(const PKCS12* pkcs12) {
  Pkcs12Work cost{macCost(pkcs12), 0};
  AuthSafes safes(PKCS12_unpack_authsafes(pkcs12));
  for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_encrypted:
        if (safe->d.encrypted && safe->d.encrypted->enc_data) {
          cost.iterations += derivationCost(safe->d.encrypted->enc_data->algorithm);
        }
        break;
      case NID_pkcs7_data: {
        const SafeBags bags(PKCS12_unpack_p7data(safe));
        if (bags && !addBagsCost(bags.get(), 0, cost)) return false;
        break;
      }
      default:
        break;
    }
    if (cost.iterations > kMaxPfxIterations) return false;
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
              Pkcs12Contents& out);

bool readBag(const PKCS12_SAFEBAG* bag, const PasswordArgs& password, Pkcs12Contents& out) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
    case NID_pkcs8ShroudedKeyBag: {
      ossl::Ptr<PKCS8_PRIV_KEY_INFO> decrypted;
      const PKCS8_PRIV_KEY_INFO* info = nullptr;
      if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
        info = PKCS12_SAFEBAG_get0_p8inf(bag);
      } else {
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
    case NID_safeContentsBag:  // nested no deeper than their cost allowed
      return readBags(PKCS12_SAFEBAG_get0_safes(bag), password, out);
    default:
      return true;  // CRL and secret bags carry nothing for a certificate store
  }
}

bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const PasswordArgs& password,
              Pkcs12Contents& out) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    if (!readBag(sk_PKCS12_SAFEBAG_value(bags, i), password, out)) return false;
  }
  return true;
}

}  // namespace

std::optional<Pkcs12File> Pkcs12File::parse(std::span<const std::uint8_t> bytes) {
  const unsigned char* cursor = bytes.data();
  ossl::Ptr<PKCS12> pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  const bool accepted =
      pkcs12 && cursor == bytes.data() + bytes.size() && visibleWithinBudget(pkcs12.get());
  ERR_clear_error();
  if (!accepted) return std::nullopt;
  return Pkcs12File(std::move(pkcs12));
}

bool Pkcs12File::spend(const Pkcs12Work& work) const {
  spent_.iterations += work.iterations;
  spent_.bags += work.bags;
  overBudget_ = overBudget_ || spent_.iterations > kMaxPfxIterations || spent_.bags > kMaxPfxBags;
  return !overBudget_;
}

bool Pkcs12File::spendOnBags(const STACK_OF(PKCS12_SAFEBAG) * bags) const {
  Pkcs12Work cost;
  if (!addBagsCost(bags, 0, cost)) overBudget_ = true;
  return spend(cost);
}

bool Pkcs12File::verifyPassword(std::optional<std::string_view> password) const {
  if (!PKCS12_mac_present(pkcs12_.get())) return true;
  if (!spend({macCost(pkcs12_.get()), 0})) return false;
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
        if (safe->d.encrypted && safe->d.encrypted->enc_data &&
            !spend({derivationCost(safe->d.encrypted->enc_data->algorithm), 0})) {
          complete = false;
          continue;
        }
        bags.reset(PKCS12_unpack_p7encdata(safe, args.text, args.length));
        break;
      default:
        continue;  // public-key protected contents are not part of password files
    }
    complete = bags && spendOnBags(bags.get()) && readBags(bags.get(), args, contents);
  }
  ERR_clear_error();
  if (!complete) return std::nullopt;
  return contents;
}

}  // namespace capicomp
