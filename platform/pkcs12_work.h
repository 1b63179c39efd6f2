#pragma once
// The work a PKCS#12 (PFX) file asks of its reader, and the budget a file must stay within:
// every key derivation costs its iterations, every bag one. A file is hostile input (a page
// can put one on the disk with an ordinary download), and its reader decrypts with the
// iteration counts the file itself names.
//
// The budget, over every password tried on one file in one operation. What writers make by
// default stays far below it: OpenSSL derives with 2,048 iterations, Windows with 2,000 to
// 10,000, NSS and GnuTLS with 600,000 for the MAC and each encryption, and GnuTLS encrypts
// every certificate on its own, so a chain of ten certificates with its key costs it 12
// derivations, 7.2 million iterations (about four seconds). A file asking for more, such as
// twenty copies of one costly shrouded key, is malformed. Every bag counts, nested and
// certificate bags too: a chain of ten with its key is 11 bags, a whole personal store exported
// together a few dozen.

#include <openssl/pkcs12.h>

namespace platform::pkcs12 {

inline constexpr long kMaxIterations = 10'000'000;
inline constexpr long kMaxBags = 64;

struct Work {
  long iterations = 0;
  long bags = 0;

  bool withinBudget() const { return iterations <= kMaxIterations && bags <= kMaxBags; }
};

// The iterations of a password-based encryption's key derivation; a count that cannot be
// read as one costs more than the budget. Parameters that do not parse cost one (the
// decryption refuses them), and so does scrypt, which OpenSSL bounds by its memory limit.
long derivationCost(const X509_ALGOR* algorithm);
// The MAC's iterations; 0 without a MAC.
long macCost(const PKCS12* file);
// Adds what reading `bags` costs, nested bags too, to `work`; false when they nest too deep
// or `work` goes past the budget.
bool addBagsCost(const STACK_OF(PKCS12_SAFEBAG) * bags, Work& work);

// Whether what is visible of the file without a password (its MAC, the encryption of its
// safes, the bags of unencrypted safes) stays within the budget.
bool visibleWithinBudget(const PKCS12* file);
// Whether the whole file stays within the budget, for a reader that does all its work in one
// call (PKCS12_parse): the encrypted safes are decrypted with `password` (null: the absent
// one) to see their bags, and that work is counted too. Safes the password does not decrypt
// are left for the reader to refuse.
bool wholeWithinBudget(const PKCS12* file, const char* password, int length);

}  // namespace platform::pkcs12
