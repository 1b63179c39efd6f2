// What the GPKI user data read from a card comes back as: the padding scan and the Base64
// text getGPKIUserData gives for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pkcs11comp/certs/select_cert.h"
#include "pkcs11comp/state/component_state.h"

namespace pkcs11comp {
namespace {

// `data` then `padding` bytes 0xFF, as the card delivers them.
std::vector<unsigned char> delivered(const std::string& data, std::size_t padding) {
  std::vector<unsigned char> bytes(data.begin(), data.end());
  bytes.insert(bytes.end(), padding, 0xFF);
  return bytes;
}

TEST(GpkiUserData, KeptLengthAndText) {
  const std::size_t full = 4096;  // the card vendor's user-data buffer
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    std::size_t kept;
    const char* text;
  } const cases[] = {
      {"AB padded to the capacity", delivered("AB", full - 2), 2, "QUI="},
      {"ABC, three bytes without padding", delivered("ABC", 0), 0, ""},
      {"a whole buffer without padding", delivered(std::string(full, 'x'), 0), 0, ""},
      {"data whose last byte is not 0xFF, with an 0xFF inside",
       delivered("AB\xFF"
                 "CD",
                 0),
       2, "QUI="},
      {"an 0xFF inside the data ends it",
       delivered("ABC\xFF"
                 "DE",
                 10),
       3, "QUJD"},
      {"one data byte before the padding keeps one 0xFF", delivered("A", 10), 2, "Qf8="},
      {"0xFF at index 1 counts as data",
       delivered("A\xFF"
                 "B",
                 5),
       3, "Qf9C"},
      {"padding only", delivered("", 8), 2, "//8="},
      {"two bytes: index 1 is never scanned", delivered("A", 1), 0, ""},
      {"first byte 0: no text", delivered(std::string("\0B", 2), 5), 2, ""},
      {"nothing delivered", {}, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpkiKeptLength(c.bytes), c.kept) << c.name;
    componentState() = ComponentState{};
    componentState().cardType = 1;
    std::copy(c.bytes.begin(), c.bytes.end(), componentState().gpkiUserData.begin());
    componentState().gpkiUserDataLength = gpkiKeptLength(c.bytes);
    EXPECT_EQ(getGPKIUserData(), c.text) << c.name;
  }
  // The length a failed or missing read leaves, and a card of another family.
  componentState() = ComponentState{};
  componentState().cardType = 1;
  componentState().gpkiUserData[0] = 'A';
  EXPECT_EQ(getGPKIUserData(), "");
  componentState().cardType = 2;
  componentState().gpkiUserDataLength = 1;
  EXPECT_EQ(getGPKIUserData(), "");
}

}  // namespace
}  // namespace pkcs11comp
