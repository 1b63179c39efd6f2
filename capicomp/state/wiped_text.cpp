/*
 * Overwrites the secret through OPENSSL_cleanse, which is not optimised away, before the string
 * member releases its buffer.
 */
#include "capicomp/state/wiped_text.h"

#include <openssl/crypto.h>

namespace capicomp {

WipedText::~WipedText() { OPENSSL_cleanse(text.data(), text.size()); }

}  // namespace capicomp
