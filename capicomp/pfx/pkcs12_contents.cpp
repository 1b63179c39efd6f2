/*
 * Parses a PKCS#12 structure and extracts its certificates and keys, charging each costly step to
 * a running budget. parse() yields the object, verifyPassword() tests the MAC, and contents()
 * unpacks each safe, decrypts it where needed and walks its bags through readBags() and readBag(),
 * which call each other for nested bags. spent_ and overBudget_ are shared by all calls on one
 * object, so repeated password attempts add up. The OpenSSL error queue is cleared before results
 * are returned, so that a refused file leaves no stale errors behind.
 */
#include "capicomp/pfx/pkcs12_contents.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/ossl.h"
#include "platform/pkcs12_stacks.h"
#include "platform/pkcs12_work.h"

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
  // Keeps the two empty forms apart: "" gives a non-null pointer with length 0, nullopt a null
  // pointer. OpenSSL derives different keys from them, because "" still contributes a two-byte
  // terminator.
  explicit PasswordCopy(std::optional<std::string_view> password) {
    if (password) text_.emplace(*password);
  }
  ~PasswordCopy() {
    // OPENSSL_cleanse is not optimised away as a plain memset before destruction could be.
    if (text_) OPENSSL_cleanse(text_->data(), text_->size());
  }
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  // The pointer refers to this object's own text, so the PasswordCopy must outlive every use of
  // the result.
  PasswordArgs args() const {
    if (!text_) return {nullptr, 0};
    return {text_->c_str(), static_cast<int>(text_->size())};
  }

 private:
  std::optional<std::string> text_;
};

// Empty when the attribute is absent or not an octet string, which callers treat as having no id.
std::vector<std::uint8_t> localKeyId(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* attribute = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (!attribute || attribute->type != V_ASN1_OCTET_STRING) return {};
  const ASN1_OCTET_STRING* id = attribute->value.octet_string;
  const auto* data = ASN1_STRING_get0_data(id);
  return {data, data + ASN1_STRING_length(id)};
}

bool readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const PasswordArgs& password,
              Pkcs12Contents& out);

// Appends what the bag holds to `out`. False means damage or a failed decryption; a bag of a kind
// not needed here is skipped and counts as success.
bool readBag(const PKCS12_SAFEBAG* bag, const PasswordArgs& password, Pkcs12Contents& out) {
  switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
    case NID_pkcs8ShroudedKeyBag: {
      // Owns the decrypted form only. The info of an unencrypted key bag is borrowed from the bag
      // and must not be freed.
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
      // OpenSSL returns a newly allocated string, hence the owning wrapper; the cast is needed
      // because the function takes a non-const bag.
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
  // Stops at the first bag that fails, leaving the earlier ones in `out`; contents() discards such
  // a partial result.
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    if (!readBag(sk_PKCS12_SAFEBAG_value(bags, i), password, out)) return false;
  }
  return true;
}

}  // namespace

std::optional<Pkcs12File> Pkcs12File::parse(std::span<const std::uint8_t> bytes) {
  const unsigned char* cursor = bytes.data();
  ossl::Ptr<PKCS12> pkcs12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(bytes.size())));
  // The cursor must end exactly at the end of the input: a valid structure followed by a single
  // extra byte is refused.
  const bool accepted = pkcs12 && cursor == bytes.data() + bytes.size() &&
                        platform::pkcs12::visibleWithinBudget(pkcs12.get());
  ERR_clear_error();
  if (!accepted) return std::nullopt;
  return Pkcs12File(std::move(pkcs12));
}

// Totals only grow and overBudget_ is never reset, so after one refusal each later paid step of
// this object fails too.
bool Pkcs12File::spend(const platform::pkcs12::Work& work) const {
  spent_.iterations += work.iterations;
  spent_.bags += work.bags;
  overBudget_ = overBudget_ || !spent_.withinBudget();
  return !overBudget_;
}

bool Pkcs12File::spendOnBags(const STACK_OF(PKCS12_SAFEBAG) * bags) const {
  platform::pkcs12::Work cost;
  // Bags whose cost cannot be added up count as over budget, which makes the spend() below return
  // false.
  if (!platform::pkcs12::addBagsCost(bags, cost)) overBudget_ = true;
  return spend(cost);
}

bool Pkcs12File::verifyPassword(std::optional<std::string_view> password) const {
  if (!PKCS12_mac_present(pkcs12_.get())) return true;
  // Paid on every attempt: trying the empty and then the absent password costs the MAC derivation
  // twice.
  if (!spend({platform::pkcs12::macCost(pkcs12_.get()), 0})) return false;
  const PasswordCopy copy(password);
  const auto args = copy.args();
  const bool verified = PKCS12_verify_mac(pkcs12_.get(), args.text, args.length) == 1;
  ERR_clear_error();
  return verified;
}

std::optional<Pkcs12Contents> Pkcs12File::contents(std::optional<std::string_view> password) const {
  const PasswordCopy copy(password);
  const auto args = copy.args();
  platform::pkcs12::AuthSafes safes(PKCS12_unpack_authsafes(pkcs12_.get()));
  Pkcs12Contents contents;
  bool complete = static_cast<bool>(safes);
  for (int i = 0; complete && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    platform::pkcs12::SafeBags bags;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
      case NID_pkcs7_encrypted:
        // The key derivation is paid for before the unpacking that runs it, as its iteration count
        // comes from the file.
        if (safe->d.encrypted && safe->d.encrypted->enc_data &&
            !spend({platform::pkcs12::derivationCost(safe->d.encrypted->enc_data->algorithm), 0})) {
          complete = false;
          // Goes back to the loop condition, which sees `complete` false and ends the loop.
          continue;
        }
        bags.reset(PKCS12_unpack_p7encdata(safe, args.text, args.length));
        break;
      default:
        continue;  // public-key protected contents are not part of password files
    }
    // The order matters: null bags mean that unpacking or decryption failed, and the cost of the
    // bags is paid before readBags() decrypts any shrouded key.
    complete = bags && spendOnBags(bags.get()) && readBags(bags.get(), args, contents);
  }
  ERR_clear_error();
  if (!complete) return std::nullopt;
  return contents;
}

}  // namespace capicomp
