/*
 * Tests key generation and certificate requests, from the consistency check, flags and provider
 * names up to whole requests. A finished request is taken apart with OpenSSL, command-line tools
 * or DER built by hand, then compared with the key in its container and with its registry record;
 * the container's name is also the record's name, which links the two. Other tests make a request
 * fail at successive stages and demand that no container and no record remain. Since many checks
 * expect exactly one record, loops that make several requests in one home delete the container and
 * record after each round.
 */
#include <gtest/gtest.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "capicomp/keys/certificate_request.h"
#include "capicomp/keys/enrolment.h"
#include "capicomp/keys/key_consistency.h"
#include "capicomp/keys/key_flags.h"
#include "capicomp/keys/provider_choice.h"
#include "capicomp/state/base64.h"
#include "capicomp/state/last_error.h"
#include "capicomp/state/result_codes.h"
#include "enrolment_fixture.h"
#include "platform/store/key_blob.h"
#include "platform/store/key_container.h"
#include "platform/store/key_provider.h"
#include "platform/store/sqlite.h"
#include "platform/store/status.h"
#include "platform/text.h"
#include "tests/support/der_builder.h"

namespace capicomp {
namespace {

using test::capture;
using test::EnrolmentTest;

// A failed decoding is reported here, and the caller goes on with an empty vector, which then
// fails its own checks instead of throwing.
std::vector<std::uint8_t> decoded(const std::string& base64) {
  auto bytes = base64Decode(base64);
  EXPECT_TRUE(bytes);
  return bytes.value_or(std::vector<std::uint8_t>{});
}

ossl::Ptr<X509_REQ> parseRequest(const std::string& base64) {
  const auto der = decoded(base64);
  // d2i_X509_REQ moves the pointer it is given past the bytes it has read, so it gets a copy. It
  // returns null for malformed input, which callers that use the fields check first.
  const unsigned char* p = der.data();
  return ossl::Ptr<X509_REQ>(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
}

// A value that is not four bytes long gives 0. None of the expected numbers (1, 2 and 24) is 0, so
// a malformed value fails the comparison.
std::uint32_t dwordOf(const platform::RegistryValue& value) {
  std::uint32_t out = 0;
  if (value.data.size() == 4) std::memcpy(&out, value.data.data(), 4);
  return out;
}

// Takes every stored byte, so a terminating NUL kept in the registry would make the string one
// longer and fail the comparison.
std::string textOf(const platform::RegistryValue& value) {
  return std::string(value.data.begin(), value.data.end());
}

// One element as `openssl asn1parse` reports it: where it starts, its header and contents
// lengths, its depth and its type.
struct Asn1Element {
  std::size_t offset = 0, header = 0, length = 0;
  int depth = 0;
  std::string type;
  // One past the element's last byte; for a constructed element that includes its children. Offset
  // 4, header 3 and length 200 give 207.
  std::size_t end() const { return offset + header + length; }
};

// The elements come in file order, each parent before its children, which is what lets a test
// address them by position.
std::vector<Asn1Element> asn1Elements(const std::string& derPath) {
  const auto parsed = capture("openssl asn1parse -inform DER -in " + derPath);
  EXPECT_EQ(parsed.status, 0) << parsed.text;
  // Matches lines such as "4:d=1  hl=3 l= 200 cons: SEQUENCE". The groups are offset, depth,
  // header length, contents length and the first word of the type, so a BIT STRING is reported as
  // "BIT".
  static const std::regex line(R"(^ *(\d+):d=(\d+) +hl=(\d+) +l= *(\d+) +(?:prim|cons): +(\S+))");
  std::vector<Asn1Element> elements;
  std::istringstream lines(parsed.text);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    // Other output, such as messages from standard error, is passed over.
    if (!std::regex_search(text, m, line)) continue;
    // The groups are reordered to the struct's fields: depth is the second number in the text but
    // the fourth member.
    elements.push_back(
        {std::stoul(m[1]), std::stoul(m[3]), std::stoul(m[4]), std::stoi(m[2]), m[5]});
  }
  return elements;
}

void writeBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  test::writeText(path, std::string(bytes.begin(), bytes.end()));
}

// "%4d/%02d/%02d %02d:%02d:%02d" of `when` in the local time zone.
std::string localRecordTime(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
  return text;
}

TEST(KeyConsistency, RealKeysPassAndEveryBrokenRelationFails) {
  // The key length is read as a variadic size_t, so a plain int literal would have the wrong type.
  ossl::Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
  ASSERT_TRUE(key);
  const auto blob = platform::privateKeyBlob(*key, platform::CALG_RSA_KEYX);
  EXPECT_TRUE(keyConsistencyCheck(blob));

  // Offsets for 1024 bits: n at 20 (128 bytes), p, q, dp, dq, qInv (64 each), d (128).
  const struct {
    const char* what;
    // The exponent lies at 16 because an 8-byte header, the 4-byte "RSA1" and the 4-byte bit
    // length come before it. From the modulus on the fields simply add up: 20 + 128 = 148, 148 +
    // 64 = 212, and so on to 468. Numbers are stored least significant byte first, so each offset
    // hits the lowest byte.
    std::size_t offset;
  } corruptions[] = {{"exponent", 16}, {"modulus", 20}, {"prime p", 148}, {"prime q", 212},
                     {"dp", 276},      {"dq", 340},     {"qInv", 404},    {"d", 468}};
  for (const auto& c : corruptions) {
    auto broken = blob;
    // Changes the number by 2 and keeps it odd or even as it was, so a look at parity alone would
    // not notice. The exponent 65537, for example, becomes 65539.
    broken[c.offset] ^= 0x02;
    EXPECT_FALSE(keyConsistencyCheck(broken)) << c.what;
  }
  auto shortBlob = blob;
  shortBlob.pop_back();
  EXPECT_FALSE(keyConsistencyCheck(shortBlob));
  auto noBits = blob;
  // Clears the bit length, from which the sizes of all the later fields follow, and leaves the
  // blob's real size as it was.
  std::fill(noBits.begin() + 12, noBits.begin() + 16, 0);
  EXPECT_FALSE(keyConsistencyCheck(noBits));
  // Eight bytes are the header alone. The check has to refuse them before it reads the bit length
  // at offset 12.
  EXPECT_FALSE(keyConsistencyCheck(std::vector<std::uint8_t>(8)));
}

BIGNUM* keyNumber(const EVP_PKEY& key, const char* name) {
  // Starts as null so that OpenSSL allocates the number. The caller owns it, and null comes back
  // when the key has no such parameter.
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(&key, name, &bn);
  return bn;
}

// The key of `p`, `q` and `e` with the private exponent `d` (any d ≡ e⁻¹ modulo λ).
ossl::Ptr<EVP_PKEY> rsaKeyFrom(const BIGNUM* p, const BIGNUM* q, const BIGNUM* e, const BIGNUM* d) {
  ossl::Ptr<BN_CTX> ctx(BN_CTX_new());
  ossl::Ptr<BIGNUM> n(BN_new()), dp(BN_new()), dq(BN_new()), qInv(BN_new()), p1(BN_new()),
      q1(BN_new());
  BN_mul(n.get(), p, q, ctx.get());
  BN_sub(p1.get(), p, BN_value_one());
  BN_sub(q1.get(), q, BN_value_one());
  // dp and dq are derived from whatever `d` is passed in, so they agree with it even when it is no
  // inverse of `e`. The test with a wrong exponent depends on this: only the relation between `d`
  // and `e` is broken there.
  BN_mod(dp.get(), d, p1.get(), ctx.get());
  BN_mod(dq.get(), d, q1.get(), ctx.get());
  BN_mod_inverse(qInv.get(), q, p, ctx.get());
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(build, "n", n.get());
  OSSL_PARAM_BLD_push_BN(build, "e", e);
  OSSL_PARAM_BLD_push_BN(build, "d", d);
  OSSL_PARAM_BLD_push_BN(build, "rsa-factor1", p);
  OSSL_PARAM_BLD_push_BN(build, "rsa-factor2", q);
  OSSL_PARAM_BLD_push_BN(build, "rsa-exponent1", dp.get());
  OSSL_PARAM_BLD_push_BN(build, "rsa-exponent2", dq.get());
  OSSL_PARAM_BLD_push_BN(build, "rsa-coefficient1", qInv.get());
  // The builder only refers to the pushed numbers until this call copies them out, so the local
  // BIGNUMs have to live at least this long.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
  ossl::Ptr<EVP_PKEY_CTX> from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  EVP_PKEY_fromdata_init(from.get());
  EVP_PKEY_fromdata(from.get(), &key, EVP_PKEY_KEYPAIR, params);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(build);
  return ossl::Ptr<EVP_PKEY>(key);
}

// Primes and exponent of a fresh key with both private exponents: e⁻¹ mod (p−1)(q−1) and the
// smaller e⁻¹ mod lcm(p−1, q−1). They differ unless the first happens to be below λ, so keys
// are drawn until they do.
struct TwoExponents {
  ossl::Ptr<BIGNUM> p, q, e, dPhi, dLambda;
};
TwoExponents drawTwoExponents() {
  ossl::Ptr<BN_CTX> ctx(BN_CTX_new());
  for (;;) {
    ossl::Ptr<EVP_PKEY> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{1024}));
    TwoExponents out{ossl::Ptr<BIGNUM>(keyNumber(*key, "rsa-factor1")),
                     ossl::Ptr<BIGNUM>(keyNumber(*key, "rsa-factor2")),
                     ossl::Ptr<BIGNUM>(keyNumber(*key, "e")), ossl::Ptr<BIGNUM>(BN_new()),
                     ossl::Ptr<BIGNUM>(BN_new())};
    ossl::Ptr<BIGNUM> p1(BN_new()), q1(BN_new()), phi(BN_new()), g(BN_new()), lambda(BN_new());
    BN_sub(p1.get(), out.p.get(), BN_value_one());
    BN_sub(q1.get(), out.q.get(), BN_value_one());
    BN_mul(phi.get(), p1.get(), q1.get(), ctx.get());
    BN_gcd(g.get(), p1.get(), q1.get(), ctx.get());
    // λ is φ divided by the common divisor. With p = 11 and q = 7, φ is 60, the divisor 2 and λ
    // 30: e = 7 gives 43 and 13, which differ, while e = 11 gives 11 both times and would mean
    // another draw. Both p−1 and q−1 are even, so λ is at most half of φ.
    BN_div(lambda.get(), nullptr, phi.get(), g.get(), ctx.get());
    BN_mod_inverse(out.dPhi.get(), out.e.get(), phi.get(), ctx.get());
    BN_mod_inverse(out.dLambda.get(), out.e.get(), lambda.get(), ctx.get());
    if (BN_cmp(out.dPhi.get(), out.dLambda.get()) != 0) return out;
  }
}

TEST(KeyConsistency, EitherSoundPrivateExponentPasses) {
  const auto numbers = drawTwoExponents();
  const BIGNUM *p = numbers.p.get(), *q = numbers.q.get(), *e = numbers.e.get();
  // The two exponents are congruent modulo p−1 and modulo q−1, so both keys have the same dp and
  // dq and differ in `d` alone.
  for (const BIGNUM* d : {numbers.dPhi.get(), numbers.dLambda.get()}) {
    const auto sound = rsaKeyFrom(p, q, e, d);
    ASSERT_TRUE(sound);
    EXPECT_TRUE(keyConsistencyCheck(platform::privateKeyBlob(*sound, platform::CALG_RSA_KEYX)));
  }
  // d + 1 is no inverse of e, although dp and dq match it.
  ossl::Ptr<BIGNUM> wrong(BN_dup(numbers.dLambda.get()));
  BN_add(wrong.get(), wrong.get(), BN_value_one());
  const auto weak = rsaKeyFrom(p, q, e, wrong.get());
  ASSERT_TRUE(weak);
  EXPECT_FALSE(keyConsistencyCheck(platform::privateKeyBlob(*weak, platform::CALG_RSA_KEYX)));
}

TEST(KeyFlags, ModesAndProviders) {
  using platform::CRYPT_ARCHIVABLE, platform::CRYPT_EXPORTABLE, platform::CRYPT_USER_PROTECTED;
  // In the modes 0 to 3 the lowest bit chooses exportable over archivable and the next one adds
  // user protection. 7 and -1 count as 1 and are not cut down to their low bits: 7 & 3 would be 3
  // and bring protection with it. The token provider gets no flags in any case, even for mode 3.
  const struct {
    std::int32_t genKeyFlags;
    const char* provider;
    std::uint32_t expected;
  } cases[] = {
      {0, kEnhancedProviderName, CRYPT_ARCHIVABLE},
      {1, kEnhancedProviderName, CRYPT_EXPORTABLE},
      {2, kAesProviderName, CRYPT_ARCHIVABLE | CRYPT_USER_PROTECTED},
      {3, kAesProviderName, CRYPT_EXPORTABLE | CRYPT_USER_PROTECTED},
      {7, kAesProviderName, CRYPT_EXPORTABLE},
      {-1, kAesProviderName, CRYPT_EXPORTABLE},
      {3, platform::kSoftwareTokenProviderName, 0},
  };
  for (const auto& c : cases) {
    // The key length travels in the upper 16 bits and the flags in the lower ones: 2048 << 16 is
    // 0x08000000.
    EXPECT_EQ(keyGenerationFlags(c.provider, 2048, normaliseGenKeyFlags(c.genKeyFlags)),
              (2048u << 16) | c.expected)
        << c.genKeyFlags << " " << c.provider;
  }
}

TEST(ProviderChoice, NamesTypesAndRefusals) {
  // The rows show three rules. The "(Prototype)" spelling is accepted and stored under the plain
  // name, the second build turns the AES names into its enhanced provider of type 1, and the
  // comparison respects case, so the lower-case spelling of a valid name is refused with 5046.
  const struct {
    const BuildProfile* build;
    const char* name;
    std::int32_t result;
    const char* provider;
    std::uint32_t type;
  } cases[] = {
      {&kPrimaryBuild, "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 0,
       kAesProviderName, 24},
      {&kSecondBuild, "Microsoft Enhanced RSA and AES Cryptographic Provider (Prototype)", 0,
       kEnhancedProviderName, 1},
      {&kSecondBuild, kAesProviderName, 0, kEnhancedProviderName, 1},
      {&kPrimaryBuild, kEnhancedProviderName, 0, kEnhancedProviderName, 1},
      {&kPrimaryBuild, platform::kSoftwareTokenProviderName, 0,
       platform::kSoftwareTokenProviderName, 1},
      {&kPrimaryBuild, "microsoft enhanced cryptographic provider v1.0", 5046, kAesProviderName,
       24},
      {&kPrimaryBuild, "", 5005, kAesProviderName, 24},
  };
  for (const auto& c : cases) {
    // A new component for each row, so that a refused name is seen to leave the build's default
    // and not the choice of the row before.
    Component component(*c.build);
    EXPECT_EQ(SetProviderName(component, c.name), c.result) << c.name;
    EXPECT_EQ(component.errorCode, c.result);
    // A refused name leaves the build's default.
    EXPECT_EQ(component.keyRequest.providerName, c.provider) << c.name;
    EXPECT_EQ(component.keyRequest.providerType, c.type) << c.name;
  }
}

TEST_F(EnrolmentTest, RequestVerifiesWithBmpSubjectAndItsKeyRecord) {
  Component component(kPrimaryBuild);
  const std::u16string name = u"王小明 Wang";
  // The clock is read on both sides of the call, because the second may change while the key is
  // made, and the record's time may then equal either reading.
  const std::time_t before = std::time(nullptr);
  const std::string csr = CreatePKCS10(component, name, 2048, 7);
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(component.errorCode, 0) << component.capiErrorCode;
  // The request is bare Base64 on one line. The dash, which is no Base64 character here, would
  // give away PEM markers.
  EXPECT_EQ(csr.find_first_of("\r\n-"), std::string::npos);
  EXPECT_EQ(GetCsrForSign(component), csr);
  EXPECT_EQ(GetCsrForEncrypt(component), "");

  const std::string path = requestFile("single", csr);
  const auto verified = capture("openssl req -verify -noout -in " + path);
  EXPECT_EQ(verified.status, 0) << verified.text;
  const auto parsed = capture("openssl asn1parse -in " + path);
  EXPECT_NE(parsed.text.find("BMPSTRING"), std::string::npos) << parsed.text;
  EXPECT_NE(parsed.text.find("sha256WithRSAEncryption"), std::string::npos);
  // Only the key's rsaEncryption identifier carries a NULL parameter.
  std::size_t nulls = 0;
  for (std::size_t at = parsed.text.find("NULL"); at != std::string::npos;
       at = parsed.text.find("NULL", at + 1)) {
    ++nulls;
  }
  EXPECT_EQ(nulls, 1u) << parsed.text;
  const auto subject =
      capture("openssl req -noout -subject -nameopt utf8,sep_multiline -in " + path);
  EXPECT_NE(subject.text.find("CN=王小明 Wang"), std::string::npos) << subject.text;

  const auto request = parseRequest(csr);
  ASSERT_TRUE(request);
  EXPECT_EQ(X509_REQ_get_version(request.get()), 0);
  EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 0);
  const X509_NAME* subjectName = X509_REQ_get_subject_name(request.get());
  ASSERT_EQ(X509_NAME_entry_count(subjectName), 1);
  const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subjectName, 0));
  EXPECT_EQ(ASN1_STRING_type(cn), V_ASN1_BMPSTRING);
  // Two bytes for each UTF-16 unit: the eight units of this name make 16 bytes. The loop below
  // reads them high byte first, so 0x73 0x8B is 王 (U+738B).
  ASSERT_EQ(ASN1_STRING_length(cn), static_cast<int>(name.size() * 2));
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto* bytes = ASN1_STRING_get0_data(cn);
    EXPECT_EQ(char16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]), name[i]);
  }

  const auto records = recordNames();
  ASSERT_EQ(records.size(), 1u);
  const std::string& container = records[0];
  // Containers and records carry the same names, which is how the tests get from a record to its
  // key.
  EXPECT_EQ(platform::keyContainerNames(), records);
  const struct {
    const char* value;
    platform::RegistryType type;
  } types[] = {{"ProviderName", platform::RegistryType::REG_SZ},
               {"ProviderType", platform::RegistryType::REG_DWORD},
               {"KeySpec", platform::RegistryType::REG_DWORD},
               {"PublicKey", platform::RegistryType::REG_BINARY},
               {"DateTime", platform::RegistryType::REG_SZ},
               {"CommonName", platform::RegistryType::REG_SZ}};
  for (const auto& t : types) EXPECT_EQ(recordValue(container, t.value).type, t.type) << t.value;
  EXPECT_EQ(textOf(recordValue(container, "ProviderName")), kAesProviderName);
  EXPECT_EQ(dwordOf(recordValue(container, "ProviderType")), 24u);
  EXPECT_EQ(dwordOf(recordValue(container, "KeySpec")), 1u);
  EXPECT_EQ(textOf(recordValue(container, "CommonName")), "王小明 Wang");
  const std::string dateTime = textOf(recordValue(container, "DateTime"));
  EXPECT_TRUE(dateTime == localRecordTime(before) || dateTime == localRecordTime(after))
      << dateTime << " is not the local time " << localRecordTime(before);
  const auto key = platform::openKeyContainer(kAesProviderName, 24, container);
  // genKeyFlags 7 counts as 1: exportable, not protected.
  EXPECT_EQ(key->keyInfo(1)->flags, platform::CRYPT_EXPORTABLE);
  EXPECT_EQ(key->keyInfo(1)->bits, 2048u);
  ossl::Ptr<EVP_PKEY> requestKey(X509_REQ_get_pubkey(request.get()));
  // EVP_PKEY_eq returns 1 for equal keys and zero or a negative number otherwise, so the result is
  // compared with 1 and not merely tested for being nonzero.
  EXPECT_EQ(EVP_PKEY_eq(requestKey.get(), key->publicKey(1).get()), 1);

  // The record's PUBLICKEYBLOB field by field, against the request's key as OpenSSL reads it:
  // BLOBHEADER { 06, 02, 0000, CALG_RSA_KEYX 0x0000A400 }, "RSA1", bit length, exponent, and
  // the modulus least significant byte first.
  const auto blob = recordValue(container, "PublicKey").data;
  // 2048 bits make a modulus of 256 bytes after the 20 fixed ones. In those, 00 08 00 00 is the
  // bit length 2048 and 01 00 01 00 the exponent 65537, both least significant byte first.
  ASSERT_EQ(blob.size(), 20u + 256u);
  EXPECT_EQ(
      std::vector(blob.begin(), blob.begin() + 20),
      (std::vector<std::uint8_t>{0x06, 0x02, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x00, 'R',  'S',
                                 'A',  '1',  0x00, 0x08, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00}));
  BIGNUM* modulus = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(requestKey.get(), "n", &modulus), 1);
  std::vector<std::uint8_t> littleEndian(256);
  // Pads to the full 256 bytes, so the comparison does not depend on how many bytes the number
  // itself needs.
  BN_bn2lebinpad(modulus, littleEndian.data(), 256);
  BN_free(modulus);
  EXPECT_EQ(std::vector(blob.begin() + 20, blob.end()), littleEndian);
}

// The request byte for byte against one built here from its fields: the key as OpenSSL
// encodes the container's exported key, the common name as UTF-16BE units, and the signature
// made by OpenSSL with that key (PKCS#1 v1.5 signatures are deterministic). Each provider
// type signs with its own digest, under an algorithm identifier without parameters.
TEST_F(EnrolmentTest, RequestIsTheExactRecordOfItsFields) {
  using namespace nuvarel::test_support::der;
  const struct {
    const char* provider;
    std::uint32_t type;
    std::uint8_t signatureArc;  // 1.2.840.113549.1.1.n
    const EVP_MD* digest;
  } rows[] = {
      {kAesProviderName, 24, 0x0B, EVP_sha256()},    // sha256WithRSAEncryption
      {kEnhancedProviderName, 1, 0x05, EVP_sha1()},  // sha1WithRSAEncryption
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.provider);
    Component component(kPrimaryBuild);
    ASSERT_EQ(SetProviderName(component, row.provider), 0);
    const auto request = decoded(CreatePKCS10(component, u"Ann 王", 1024, 1));
    ASSERT_EQ(component.errorCode, 0) << component.capiErrorCode;
    const auto records = recordNames();
    ASSERT_EQ(records.size(), 1u);
    const auto key = platform::openKeyContainer(row.provider, row.type, records[0])
                         ->exportPrivateKey(platform::AT_KEYEXCHANGE);
    ASSERT_TRUE(key);

    const Bytes commonName = {0x00, 'A', 0x00, 'n', 0x00, 'n', 0x00, ' ', 0x73, 0x8B};
    // The part of the request that is signed: version 0, the subject with one common name as a
    // BMPString (tag 0x1E), the public key and an empty attribute field. The same bytes go into
    // the signature below and into the expected request, so one wrong byte here would show up in
    // both places.
    const Bytes info = sequence({
        {0x02, 0x01, 0x00},
        sequence({set({sequence({oid({0x55, 0x04, 0x03}), tlv(0x1E, commonName)})})}),
        encoded(i2d_PUBKEY, key.get()),
        {0xA0, 0x00},
    });
    ossl::Ptr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    std::size_t length = 0;
    ASSERT_EQ(EVP_DigestSignInit(context.get(), nullptr, row.digest, nullptr, key.get()), 1);
    // The first call, without a buffer, only asks for the signature's size. For a 1024-bit key
    // that is 128, and the buffer becomes 129 bytes.
    ASSERT_EQ(EVP_DigestSign(context.get(), nullptr, &length, info.data(), info.size()), 1);
    Bytes signature(length + 1, 0x00);  // the BIT STRING's count of unused bits first
    ASSERT_EQ(
        EVP_DigestSign(context.get(), signature.data() + 1, &length, info.data(), info.size()), 1);
    const Bytes expected =
        sequence({info, sequence({pkcsOid({0x01, row.signatureArc})}), tlv(0x03, signature)});
    EXPECT_EQ(hex(request), hex(expected));

    // The next row expects exactly one record again, so this row's container and record have to
    // go.
    platform::deleteKeyContainer(row.provider, row.type, records[0]);
    platform::openCurrentUserRegistry()->deleteKey("Software\\MERO\\QrbVurmoATL\\" + records[0]);
  }
}

TEST_F(EnrolmentTest, TypeOneProviderSignsWithSha1AndKeepsModeZeroKeysInside) {
  Component component(kPrimaryBuild);
  ASSERT_EQ(SetProviderName(component, kEnhancedProviderName), 0);
  const std::string csr = CreatePKCS10(component, u"Alice", 1024, 0);
  ASSERT_EQ(component.errorCode, 0);
  const std::string path = requestFile("sha1", csr);
  EXPECT_EQ(capture("openssl req -verify -noout -in " + path).status, 0);
  EXPECT_NE(capture("openssl asn1parse -in " + path).text.find("sha1WithRSAEncryption"),
            std::string::npos);
  const auto records = recordNames();
  ASSERT_EQ(records.size(), 1u);
  const auto key = platform::openKeyContainer(kEnhancedProviderName, 1, records[0]);
  // The flag table above gives CRYPT_ARCHIVABLE for mode 0, yet the stored key shows no flag at
  // all: it is neither exportable nor protected.
  EXPECT_EQ(key->keyInfo(1)->flags, 0u);
  EXPECT_EQ(dwordOf(recordValue(records[0], "ProviderType")), 1u);
}

TEST_F(EnrolmentTest, PairHasTwoKeysAndTwoRecords) {
  Component component(kPrimaryBuild);
  ASSERT_EQ(CreatePKCS10Pair(component, u"Bob", 1024, 3), 0);
  const std::string sign = GetCsrForSign(component), encrypt = GetCsrForEncrypt(component);
  ASSERT_FALSE(sign.empty());
  ASSERT_FALSE(encrypt.empty());
  EXPECT_EQ(component.keyRequest.signRequest, sign);
  EXPECT_EQ(component.keyRequest.encryptRequest, encrypt);
  for (const auto& [name, csr] : {std::pair{"sign", sign}, std::pair{"encrypt", encrypt}}) {
    EXPECT_EQ(capture("openssl req -verify -noout -in " + requestFile(name, csr)).status, 0);
  }
  // X509_REQ_get_pubkey hands out a reference of its own, so the key stays valid after the
  // temporary request is freed at the end of the statement.
  ossl::Ptr<EVP_PKEY> signKey(X509_REQ_get_pubkey(parseRequest(sign).get()));
  ossl::Ptr<EVP_PKEY> encryptKey(X509_REQ_get_pubkey(parseRequest(encrypt).get()));
  EXPECT_NE(EVP_PKEY_eq(signKey.get(), encryptKey.get()), 1);

  const auto records = recordNames();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0], records[1]);
  // The signing key's record is listed first and has key spec 2; the encryption key's record
  // follows with key spec 1. The checks below rely on that order.
  EXPECT_EQ(dwordOf(recordValue(records[0], "KeySpec")), 2u);
  EXPECT_EQ(dwordOf(recordValue(records[1], "KeySpec")), 1u);
  EXPECT_EQ(recordValue(records[0], "PublicKey").data[4], 0x00);  // CALG_RSA_SIGN 0x2400
  EXPECT_EQ(recordValue(records[0], "PublicKey").data[5], 0x24);
  EXPECT_EQ(textOf(recordValue(records[0], "CommonName")), "Bob");
  EXPECT_EQ(textOf(recordValue(records[1], "CommonName")), "Bob");
  const auto signContainer = platform::openKeyContainer(kAesProviderName, 24, records[0]);
  EXPECT_EQ(signContainer->keyInfo(2)->flags,
            platform::CRYPT_EXPORTABLE | platform::CRYPT_USER_PROTECTED);
  // No key exchange key in this container: the two keys of a pair do not share one.
  EXPECT_FALSE(signContainer->keyInfo(1));

  // A later single request replaces both.
  CreatePKCS10(component, u"Carol", 1024, 1);
  EXPECT_NE(GetCsrForSign(component), sign);
  EXPECT_EQ(GetCsrForEncrypt(component), "");
}

TEST_F(EnrolmentTest, RefusalsLeaveNothingBehind) {
  Component component(kPrimaryBuild);
  // A leftover from an earlier request, to show that a refused one clears it as well and does not
  // leave it for the caller to pick up.
  component.csrForEncrypt = "earlier";
  const struct {
    const char* what;
    std::u16string name;
    std::int32_t bits;
    std::int32_t result;
  } cases[] = {{"3072 bits", u"Alice", 3072, 5301},
               {"512 bits", u"Alice", 512, 5301},
               {"empty name", u"", 2048, 5005}};
  for (const auto& c : cases) {
    EXPECT_EQ(CreatePKCS10(component, c.name, c.bits, 1), "") << c.what;
    EXPECT_EQ(component.errorCode, c.result) << c.what;
    EXPECT_EQ(component.csrForEncrypt, "");
    // The pair operation returns its code directly, whereas the single one returns an empty string
    // and leaves the code in the component.
    EXPECT_EQ(CreatePKCS10Pair(component, c.name, c.bits, 1), c.result) << c.what;
  }
  EXPECT_EQ(component.keyRequest.keyBits, 2048);
  EXPECT_TRUE(platform::keyContainerNames().empty());
  EXPECT_TRUE(recordNames().empty());
}

TEST_F(EnrolmentTest, ProviderOrKeyStoreThatCannotMakeTheContainer) {
  const struct {
    const char* what;
    const char* provider;
    std::uint32_t type;
    bool breakKeyStore;
    std::int32_t result;
    std::uint32_t capi;
  } cases[] = {
      {"type not the provider's", kEnhancedProviderName, 24, false, 5047,
       platform::NTE_BAD_PROV_TYPE},
      {"provider not installed", "Other CSP", 1, false, 5047, platform::NTE_KEYSET_NOT_DEF},
      {"key store unusable", kEnhancedProviderName, 1, true, 5203, platform::ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // A folder in the place of the database file makes the store impossible to open. Nothing
    // removes it again, so this row has to be the last, and the path must still be free when it
    // comes.
    if (c.breakKeyStore) {
      std::filesystem::create_directories(home_.file("data/nuvarel/certstore.db"));
    }
    Component component(kPrimaryBuild);
    // Set directly, because SetProviderName refuses names it does not know and picks the type
    // itself, so these combinations could not be reached through it.
    component.keyRequest.providerName = c.provider;
    component.keyRequest.providerType = c.type;
    EXPECT_EQ(CreatePKCS10(component, u"Alice", 1024, 1), "") << c.what;
    EXPECT_EQ(component.errorCode, c.result) << c.what;
    EXPECT_EQ(component.capiErrorCode, c.capi) << c.what;
    EXPECT_TRUE(recordNames().empty()) << c.what;
  }
}

// The registry is tried before a key is generated, so both operations stop with 5906 and the key
// store stays empty. The system status is only required to be nonzero.
TEST_F(EnrolmentTest, UnwritableRegistryStopsBeforeAnyKey) {
  breakRegistry();
  Component component(kPrimaryBuild);
  EXPECT_EQ(CreatePKCS10(component, u"Alice", 1024, 1), "");
  EXPECT_EQ(component.errorCode, 5906);
  EXPECT_NE(component.capiErrorCode, 0u);
  EXPECT_EQ(CreatePKCS10Pair(component, u"Alice", 1024, 1), 5906);
  EXPECT_TRUE(platform::keyContainerNames().empty());
}

TEST_F(EnrolmentTest, ProviderThatWillNotExportFailsTheCheckTwentyTimes) {
  Component component(kPrimaryBuild);
  // Keys of this provider are made without an export flag, and the consistency check needs the
  // private key blob. Each generated key therefore counts as weak, and the request ends in 1501.
  // The test looks at this outcome and at what is left behind; it does not count the attempts.
  ASSERT_EQ(SetProviderName(component, platform::kSoftwareTokenProviderName), 0);
  EXPECT_EQ(CreatePKCS10(component, u"Alice", 1024, 1), "");
  EXPECT_EQ(component.errorCode, 1501);
  EXPECT_EQ(component.capiErrorCode, platform::NTE_BAD_KEY_STATE);
  EXPECT_TRUE(platform::keyContainerNames().empty());
  EXPECT_TRUE(recordNames().empty());
}

// Names outside the Basic Multilingual Plane (an Extension B ideograph of Taiwanese personal
// names, an emoji) travel as their UTF-16 units, surrogate pairs included. OpenSSL's name
// parser refuses surrogates, so the request cannot be loaded by `openssl req`: its parts are
// cut out at the offsets `openssl asn1parse` reports and the signature is checked by
// `openssl dgst` over the signed bytes with the request's own public key; GnuTLS's certtool
// reads the whole request.
TEST_F(EnrolmentTest, NamesOutsideTheBasicPlaneKeepTheirSurrogateUnits) {
  const std::u16string names[] = {u"林\U00020000明", u"\U0001F600", u"Ann \U0001F600 王"};
  for (const auto& name : names) {
    SCOPED_TRACE(platform::toUtf8(name));
    Component component(kPrimaryBuild);
    const std::string csr = CreatePKCS10(component, name, 1024, 1);
    ASSERT_EQ(component.errorCode, 0) << component.capiErrorCode;
    const auto der = decoded(csr);
    const std::string path = home_.file("astral.der");
    writeBytes(path, der);

    // request { info { version, subject { set { attribute { oid, value } } }, key, [0] },
    //           algorithm { oid }, signature }
    const auto elements = asn1Elements(path);
    // Counting parents before children, 0 is the request, 1 the info, 2 the version, 3 the
    // subject, 4 the set, 5 the attribute, 6 its identifier and 7 the value. The depths checked
    // below confirm that the positions still mean this.
    ASSERT_GE(elements.size(), 13u);
    const Asn1Element& info = elements[1];
    const Asn1Element& subject = elements[3];
    const Asn1Element& value = elements[7];
    EXPECT_EQ(info.depth, 1);
    EXPECT_EQ(subject.depth, 2);
    EXPECT_EQ(value.type, "BMPSTRING");
    EXPECT_EQ(value.depth, 5);
    std::vector<std::uint8_t> units;
    for (const char16_t unit : name) {
      units.push_back(static_cast<std::uint8_t>(unit >> 8));
      units.push_back(static_cast<std::uint8_t>(unit));
    }
    // Each wrapper adds its own header to the length inside it: the value takes n + 2 and the
    // identifier 5, so the attribute holds n + 7, the set n + 9 and the subject n + 11. The first
    // name has four units, so n is 8 and the lengths are 15, 17 and 19. One length byte is enough
    // only below 128, which these short names respect.
    const std::uint8_t n = static_cast<std::uint8_t>(units.size());
    std::vector<std::uint8_t> expected{0x30, std::uint8_t(n + 11),
                                       0x31, std::uint8_t(n + 9),
                                       0x30, std::uint8_t(n + 7),
                                       0x06, 0x03,
                                       0x55, 0x04,
                                       0x03, 0x1E,
                                       n};
    expected.insert(expected.end(), units.begin(), units.end());
    // The offsets come from a tool's text output, so they are checked against the buffer before
    // iterators are made from them.
    ASSERT_LE(subject.end(), der.size());
    EXPECT_EQ(std::vector<std::uint8_t>(der.begin() + subject.offset, der.begin() + subject.end()),
              expected);

    // The subject ends with the value at position 7, so the next element at depth 2 is its
    // sibling, the public key.
    const auto key = std::find_if(elements.begin() + 8, elements.end(),
                                  [](const Asn1Element& e) { return e.depth == 2; });
    ASSERT_NE(key, elements.end());
    const Asn1Element& signature = elements.back();
    ASSERT_EQ(signature.type, "BIT");                           // BIT STRING
    ASSERT_EQ(der[signature.offset + signature.header], 0x00);  // no unused bits
    const auto cut = [&](std::size_t from, std::size_t to, const char* file) {
      writeBytes(home_.file(file), std::span(der).subspan(from, to - from));
      return home_.file(file);
    };
    // Starts at the element's offset and not at its contents, because the signature covers the
    // info's own tag and length too.
    const std::string tbs = cut(info.offset, info.end(), "astral.tbs");
    const std::string publicKey = cut(key->offset, key->end(), "astral.pub");
    // The extra 1 skips the BIT STRING's count of unused bits, so the file holds just the
    // signature.
    const std::string signatureFile =
        cut(signature.offset + signature.header + 1, signature.end(), "astral.sig");
    const auto verified = capture("openssl dgst -sha256 -verify " + publicKey +
                                  " -keyform DER -signature " + signatureFile + " " + tbs);
    EXPECT_EQ(verified.status, 0) << verified.text;
    EXPECT_NE(verified.text.find("Verified OK"), std::string::npos) << verified.text;
    // GnuTLS reads the name and checks the self-signature on its own.
    const auto gnutls = capture("certtool --crq-info --inder --infile " + path);
    // The line feed after the name pins its end, so a name with something appended would not
    // match.
    EXPECT_NE(gnutls.text.find("Subject: CN=" + platform::toUtf8(name) + "\n"), std::string::npos)
        << gnutls.text;
    EXPECT_NE(gnutls.text.find("Self signature: verified"), std::string::npos) << gnutls.text;

    const auto records = recordNames();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(textOf(recordValue(records[0], "CommonName")), platform::toUtf8(name));
    platform::deleteKeyContainer(kAesProviderName, 24, records[0]);
    platform::openCurrentUserRegistry()->deleteKey("Software\\MERO\\QrbVurmoATL\\" + records[0]);
  }
}

// Whatever step fails, neither operation leaves a container or a key record behind, and each
// step's failure has its own result and system status.
TEST_F(EnrolmentTest, FailedRequestsLeaveNoContainerOrRecord) {
  // Static because the build profile keeps only a pointer to the characters, which every component
  // made from it then uses. The last part has 256 characters, one more than a Windows registry key
  // name may have. The failure appears as 5 and not as 5906, so it happens at the record and not
  // at the earlier trial write.
  static const std::string overlongPath = "Software\\MERO\\" + std::string(256, 'k');
  BuildProfile unwritableRecords = kPrimaryBuild;
  unwritableRecords.keyInfoRegistryPath = overlongPath.c_str();
  const struct {
    const char* what;
    const BuildProfile* build;
    const char* provider;
    std::uint32_t type;
    // Another writer holds the key store's write lock: the container is made, but its first
    // key cannot be stored.
    bool keyStoreLocked;
    std::int32_t result;
    std::uint32_t capi;
    const char* text;
  } cases[] = {
      {"provider not installed", &kPrimaryBuild, "Other CSP", 1, false, 5047,
       platform::NTE_KEYSET_NOT_DEF, "CSP Name does not support(5047)"},
      {"type not the provider's", &kPrimaryBuild, kEnhancedProviderName, 24, false, 5047,
       platform::NTE_BAD_PROV_TYPE, "CSP Name does not support(5047)"},
      {"every key fails its check", &kPrimaryBuild, platform::kSoftwareTokenProviderName, 1, false,
       1501, platform::NTE_BAD_KEY_STATE, "The generated RSA key is weak, can not be used(1501)"},
      {"key record cannot be made", &unwritableRecords, kAesProviderName, 24, false, 5,
       platform::ERROR_INVALID_PARAMETER, "Undefined(5) "},
      {"key cannot be stored", &kPrimaryBuild, kAesProviderName, 24, true, 5302,
       platform::ERROR_BUSY, "Key generation failed(5302)"},
  };
  for (const auto& c : cases) {
    for (const bool pair : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (pair ? " (pair)" : ""));
      // Empty unless the row needs the lock. Being optional, it can also be released in the middle
      // of the round, after the request has failed and before the test looks at what is left.
      std::optional<platform::sqlite::Database> otherWriter;
      if (c.keyStoreLocked) {
        ASSERT_TRUE(platform::keyContainerNames().empty());  // the store and its tables exist
        otherWriter.emplace(home_.file("data/nuvarel/certstore.db"));
        otherWriter->exec("BEGIN IMMEDIATE");
      }
      Component component(*c.build);
      component.keyRequest.providerName = c.provider;
      component.keyRequest.providerType = c.type;
      if (pair) {
        EXPECT_EQ(CreatePKCS10Pair(component, u"Alice", 1024, 1), c.result);
        EXPECT_EQ(GetCsrForEncrypt(component), "");
      } else {
        EXPECT_EQ(CreatePKCS10(component, u"Alice", 1024, 1), "");
      }
      EXPECT_EQ(GetCsrForSign(component), "");
      EXPECT_EQ(component.errorCode, c.result);
      EXPECT_EQ(component.capiErrorCode, c.capi);
      EXPECT_EQ(errorMessage(component), c.text);
      otherWriter.reset();
      EXPECT_TRUE(platform::keyContainerNames().empty());
      EXPECT_TRUE(recordNames().empty());
    }
  }
}

// The user's hive filled to the brim, then given room step by step, so that requests meet its
// quota at each of their registry writes in turn.
class FullHiveTest : public EnrolmentTest {
 protected:
  // Takes a request back completely. Deleting the record also returns its bytes to the hive's
  // quota, which the pair test needs in order to have the same room again.
  void forget(const std::string& container) {
    platform::deleteKeyContainer(kAesProviderName, 24, container);
    platform::openCurrentUserRegistry()->deleteKey("Software\\MERO\\QrbVurmoATL\\" + container);
  }

  // The first request that fits, the room growing 32 bytes at a time from none. Each one
  // refused on the way has the quota as its cause, the code of the write it could not make
  // (the probe's value 5906, then the record's key or one of its values 5), and leaves no
  // container and no record. Empty when not even one record fits.
  std::string requestInTheLeastRoom(Component& component) {
    // One request first, so that whatever a request leaves for good (the probe's key) is there.
    EXPECT_NE(CreatePKCS10(component, u"Alice", 1024, 1), "");
    forget(recordNames().at(0));

    const auto hive = platform::openCurrentUserRegistry();
    // Writes a filler value of the given size and tells whether the quota allowed it. Writing a
    // name again replaces its value, so a smaller size for "last" makes room. A refusal for any
    // reason other than the quota is a test failure.
    const auto fits = [&](const char* name, std::size_t bytes) {
      try {
        hive->writeValue("Software\\Filler", name,
                         platform::RegistryValue::binary(std::vector<std::uint8_t>(bytes, 0xF1)));
        return true;
      } catch (const platform::PlatformError& e) {
        EXPECT_EQ(e.status(), platform::ERROR_NOT_ENOUGH_QUOTA);
        return false;
      }
    };
    hive->createKey("Software\\Filler");
    // Fills the hive in steps of 16 KiB until one is refused, so what remains is small enough for
    // the search below to cover.
    for (int i = 0; fits(("full" + std::to_string(i)).c_str(), 16 * 1024); ++i) {
    }
    std::size_t low = 0, high = 16 * 1024;  // the last value: the most that still fits
    while (low < high) {
      // Rounded up, so that `low = middle` always moves forward. With low 5 and high 6 the middle
      // is 6; rounded down it would be 5, and the loop would not end when 5 fits.
      const std::size_t middle = (low + high + 1) / 2;
      if (fits("last", middle))
        low = middle;
      else
        high = middle - 1;
    }

    // Rewrites "last" in each round, starting from exactly `low`, since the search may have left
    // another size behind. With low 100 the sizes are 100, 68, 36 and 4. The loop's condition also
    // keeps the unsigned subtraction from wrapping.
    for (std::size_t freed = 0; freed <= low; freed += 32) {
      EXPECT_TRUE(fits("last", low - freed));
      std::string request = CreatePKCS10(component, u"Alice", 1024, 1);
      // The successful request keeps its container and record, which the callers inspect or
      // forget.
      if (!request.empty()) return request;
      SCOPED_TRACE("room freed: " + std::to_string(freed));
      EXPECT_TRUE(component.errorCode == 5906 || component.errorCode == 5) << component.errorCode;
      EXPECT_EQ(errorMessage(component),
                component.errorCode == 5906 ? "Permission denied(5906)" : "Undefined(5) ");
      EXPECT_EQ(component.capiErrorCode, platform::ERROR_NOT_ENOUGH_QUOTA);
      EXPECT_TRUE(platform::keyContainerNames().empty());
      EXPECT_TRUE(recordNames().empty());
      // Stops at the first failed check, because otherwise the same failure could repeat through
      // some five hundred rounds.
      if (HasFailure()) break;
    }
    return {};
  }
};

// A record whose key fits but not all of its values is a failed request, not a record without
// the public key by which its certificate is found: the first request that fits holds the
// whole record.
TEST_F(FullHiveTest, ARequestIsKeptOnlyWithItsWholeRecord) {
  Component component(kPrimaryBuild);
  ASSERT_NE(requestInTheLeastRoom(component), "") << "no room for one record";
  const auto records = recordNames();
  ASSERT_EQ(records.size(), 1u);
  for (const char* value :
       {"ProviderName", "ProviderType", "KeySpec", "PublicKey", "DateTime", "CommonName"}) {
    EXPECT_FALSE(recordValue(records[0], value).data.empty()) << value;
  }
  const auto key = platform::openKeyContainer(kAesProviderName, 24, records[0]);
  // The stored blob has to be the container's own public key, complete and unchanged, because the
  // certificate is matched by it later.
  EXPECT_EQ(recordValue(records[0], "PublicKey").data,
            key->exportPublicKeyBlob(platform::AT_KEYEXCHANGE));
}

// A pair whose second key record cannot be made because the registry's quota is used up, the
// first one having been made: both keys and the first record go again.
TEST_F(FullHiveTest, APairWhoseSecondRecordFindsTheHiveFullLeavesNothing) {
  Component component(kPrimaryBuild);
  ASSERT_NE(requestInTheLeastRoom(component), "") << "no room for one record";
  forget(recordNames().at(0));

  // The room fits one record, and a request with 32 bytes less was refused, so the pair's first
  // record goes in and the second does not. The code 5, and not 5906, shows that the trial write
  // passed and a record write failed.
  EXPECT_EQ(CreatePKCS10Pair(component, u"Alice", 1024, 1), 5);
  EXPECT_EQ(component.capiErrorCode, platform::ERROR_NOT_ENOUGH_QUOTA);
  EXPECT_EQ(GetCsrForSign(component), "");
  EXPECT_EQ(GetCsrForEncrypt(component), "");
  EXPECT_TRUE(platform::keyContainerNames().empty());
  EXPECT_TRUE(recordNames().empty());
  // The first record's room is free again.
  EXPECT_NE(CreatePKCS10(component, u"Alice", 1024, 1), "");
}

TEST_F(EnrolmentTest, LongNamesAndTheSecondBuildsRecordPath) {
  Component component(kSecondBuild);
  // Ten thousand characters make 20000 bytes of BMPString, so the lengths in the request need
  // DER's long form, and neither the request nor the record may shorten the name.
  const std::u16string longName(10000, u'x');
  const std::string csr = CreatePKCS10(component, longName, 1024, 1);
  ASSERT_EQ(component.errorCode, 0);
  EXPECT_EQ(capture("openssl req -verify -noout -in " + requestFile("long", csr)).status, 0);
  EXPECT_NE(capture("openssl asn1parse -in " + requestFile("long", csr))
                .text.find("sha1WithRSAEncryption"),
            std::string::npos);
  // The second build keeps its records under its own path, so nothing may appear under the primary
  // build's.
  EXPECT_TRUE(recordNames().empty());
  const auto records = recordNames("Software\\MERO\\TalviscoATL");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(textOf(recordValue(records[0], "CommonName", "Software\\MERO\\TalviscoATL")),
            std::string(10000, 'x'));
  EXPECT_EQ(textOf(recordValue(records[0], "ProviderName", "Software\\MERO\\TalviscoATL")),
            kEnhancedProviderName);
}

}  // namespace
}  // namespace capicomp
