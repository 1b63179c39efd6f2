#include "platform/pkcs12_work.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

#include "platform/pkcs12_stacks.h"

namespace platform::pkcs12 {
namespace {

struct Pbe2ParamDeleter {
  void operator()(PBE2PARAM* p) const noexcept { PBE2PARAM_free(p); }
};
struct Pbkdf2ParamDeleter {
  void operator()(PBKDF2PARAM* p) const noexcept { PBKDF2PARAM_free(p); }
};
struct PbeParamDeleter {
  void operator()(PBEPARAM* p) const noexcept { PBEPARAM_free(p); }
};

// Nested contents deeper than this are refused: a hostile file could recurse without end.
constexpr int kMaxNesting = 4;

// An absent count means one iteration. Counts past the budget (a negative one, one beyond
// long) come out as just past it, so that adding them up never overflows.
long iterationCount(const ASN1_INTEGER* iterations) {
  if (!iterations) return 1;
  const long count = ASN1_INTEGER_get(iterations);  // -1 also for a count beyond long
  return count >= 0 && count <= kMaxIterations ? count : kMaxIterations + 1;
}

template <typename Param, typename Deleter>
std::unique_ptr<Param, Deleter> unpackParameter(const ASN1_ITEM* item, const ASN1_TYPE* type) {
  return std::unique_ptr<Param, Deleter>(
      type ? static_cast<Param*>(ASN1_TYPE_unpack_sequence(item, type)) : nullptr);
}

long shroudedKeyCost(const PKCS12_SAFEBAG* bag) {
  const X509_ALGOR* algorithm = nullptr;
  const X509_SIG* shrouded = PKCS12_SAFEBAG_get0_pkcs8(bag);
  if (!shrouded) return 0;
  X509_SIG_get0(shrouded, &algorithm, nullptr);
  return derivationCost(algorithm);
}

bool addNestedBagsCost(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth, Work& work) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    work.bags += 1;
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_pkcs8ShroudedKeyBag:
        work.iterations += shroudedKeyCost(bag);
        break;
      case NID_safeContentsBag:
        if (depth >= kMaxNesting ||
            !addNestedBagsCost(PKCS12_SAFEBAG_get0_safes(bag), depth + 1, work)) {
          return false;
        }
        break;
      default:
        break;
    }
    if (!work.withinBudget()) return false;
  }
  return true;
}

const X509_ALGOR* safeEncryption(const PKCS7* safe) {
  return safe->d.encrypted && safe->d.encrypted->enc_data ? safe->d.encrypted->enc_data->algorithm
                                                          : nullptr;
}

// The work of the whole file; encrypted safes are opened with the password when given.
bool fileWithinBudget(const PKCS12* file, bool decrypt, const char* password, int length) {
  Work work{macCost(file), 0};
  AuthSafes safes(PKCS12_unpack_authsafes(file));
  for (int i = 0; safes && i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    SafeBags bags;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_encrypted:
        if (const X509_ALGOR* algorithm = safeEncryption(safe)) {
          // What the file asks for; opening the safe here to see its bags costs as much
          // again, so a reader of the whole file does at most twice the budget's work.
          work.iterations += derivationCost(algorithm);
          if (!work.withinBudget()) return false;
          if (decrypt) bags.reset(PKCS12_unpack_p7encdata(safe, password, length));
        }
        break;
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        break;
      default:
        break;
    }
    if (bags && !addBagsCost(bags.get(), work)) return false;
    if (!work.withinBudget()) return false;
  }
  ERR_clear_error();
  return true;
}

}  // namespace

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

long macCost(const PKCS12* file) {
  if (!PKCS12_mac_present(file)) return 0;
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, file);
  return iterationCount(iterations);
}

bool addBagsCost(const STACK_OF(PKCS12_SAFEBAG) * bags, Work& work) {
  return addNestedBagsCost(bags, 0, work);
}

bool visibleWithinBudget(const PKCS12* file) { return fileWithinBudget(file, false, nullptr, 0); }

bool wholeWithinBudget(const PKCS12* file, const char* password, int length) {
  return fileWithinBudget(file, true, password, length);
}

}  // namespace platform::pkcs12
