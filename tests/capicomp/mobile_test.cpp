/*
 * Decodes exported mobile key records independently and compares them with the key and certificate
 * they came from. decodeRecord turns the Base64 text into encrypted bytes, derives a triple DES
 * key from the password, decrypts, and lets Reader walk the plain bytes in order; expectRecordOf
 * then checks the fields against what OpenSSL reads from the suite's own files. The tests reach
 * the key by two paths, a PFX file and the personal store, and check the error code that each
 * refusal leaves in the component. The files are made once for the suite, and each test gets its
 * own home, component and time zone.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capicomp/dialogs/component_dialogs.h"
#include "capicomp/mobile/mobile_export.h"
#include "capicomp/stores/cert_search.h"
#include "platform/store/certificate_store.h"
#include "platform/store/key_container.h"
#include "platform/ui/current_user_interface.h"
#include "platform/ui/scripted_user_interface.h"
#include "test_support.h"
#include "tests/support/time_zone.h"

namespace capicomp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A mobile key record read back from its Base64 text, written from the record's layout and
// OpenSSL's primitives only.
struct DecodedRecord {
  // The bit count comes first in the record because it gives the sizes of the number fields, which
  // carry no length of their own.
  std::uint32_t bits = 0, exponent = 0;
  Bytes modulus, prime1, prime2, exponent1, exponent2, coefficient, privateExponent;
  // Offset just after the private exponent. For 2048 bits it is 4 + 4 + 4 + 256 + 5 * 128 + 256 =
  // 1164.
  std::size_t keyPartBytes = 0;
  std::string commonName;
  Bytes serial, thumbprint;
  std::string notBefore, notAfter;
  Bytes certificate;
};

// A cursor that only moves forward. It keeps a reference to the bytes, so they must outlive the
// reader.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  Bytes take(std::size_t n) {
    // Checked before any iterator is formed. decodeRecord does not catch this, so a record that is
    // cut short fails the test by an exception, not by an empty result.
    if (at_ + n > bytes_.size()) throw std::out_of_range("record too short");
    Bytes part(bytes_.begin() + at_, bytes_.begin() + at_ + n);
    at_ += n;
    return part;
  }
  std::uint32_t number() {
    const Bytes b = take(4);
    // Big-endian: 00 00 08 00 gives 2048. The cast on the first byte makes the shift unsigned,
    // since a byte of 0x80 or more shifted by 24 does not fit a signed int.
    return static_cast<std::uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
  }
  // A field of variable length: a four-byte count, then that many bytes.
  Bytes counted() { return take(number()); }
  std::size_t at() const { return at_; }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

std::string text(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Gives no value when the Base64, the decryption, the leading mark or the total length does not
// fit the layout.
std::optional<DecodedRecord> decodeRecord(const std::string& base64, const std::string& password) {
  Bytes encrypted(base64.size());
  const int decoded =
      EVP_DecodeBlock(encrypted.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                      static_cast<int>(base64.size()));
  if (decoded < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding characters as zero bytes, so they have to come off again.
  // "QQ==" decodes to 3 bytes, and taking 2 away leaves the single real one. Left in place, they
  // would break the block length for the decryption.
  encrypted.resize(static_cast<std::size_t>(decoded) - (base64.ends_with("==")  ? 2
                                                        : base64.ends_with("=") ? 1
                                                                                : 0));
  unsigned char key[24];
  // The SHA-1 digest fills the first 20 of the 24 key bytes, and the literal below fills the last
  // four.
  SHA1(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key);
  std::memcpy(key + 20, "QZEP", 4);
  // Replaces the low bit of each byte so that the byte has odd parity. 0x06 has two bits set and
  // becomes 0x07; 0x03 loses its low bit, has one bit left and becomes 0x02.
  for (unsigned char& b : key)
    b = static_cast<unsigned char>((b & 0xFE) | !__builtin_parity(b & 0xFE));
  const unsigned char iv[8] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // One spare block of 8 bytes, as EVP_DecryptUpdate may need room for a block more than its
  // input.
  Bytes plain(encrypted.size() + 8);
  int length = 0, last = 0;
  const bool ok = EVP_DecryptInit_ex(context, EVP_des_ede3_cbc(), nullptr, key, iv) == 1 &&
                  EVP_DecryptUpdate(context, plain.data(), &length, encrypted.data(),
                                    static_cast<int>(encrypted.size())) == 1 &&
                  EVP_DecryptFinal_ex(context, plain.data() + length, &last) == 1;
  // Freed before the result is looked at, so the failing path releases the context too.
  EVP_CIPHER_CTX_free(context);
  // A wrong password mostly ends here, at the padding check of the last block; the mark checked
  // below catches garbage whose padding happens to look right.
  if (!ok) return std::nullopt;
  plain.resize(static_cast<std::size_t>(length + last));

  Reader in(plain);
  if (text(in.take(4)) != "MERO") return std::nullopt;
  DecodedRecord record;
  record.bits = in.number();
  record.exponent = in.number();
  // The modulus and the private exponent take the full key length, the five other numbers half of
  // it: 256 and 128 bytes for 2048 bits.
  const std::size_t whole = record.bits / 8, half = record.bits / 16;
  record.modulus = in.take(whole);
  record.prime1 = in.take(half);
  record.prime2 = in.take(half);
  record.exponent1 = in.take(half);
  record.exponent2 = in.take(half);
  record.coefficient = in.take(half);
  record.privateExponent = in.take(whole);
  record.keyPartBytes = in.at();
  record.commonName = text(in.counted());
  record.serial = in.counted();
  record.thumbprint = in.take(20);
  record.notBefore = text(in.take(14));
  record.notAfter = text(in.take(14));
  record.certificate = in.counted();
  // Bytes left over mean that the layout differs from the one read here, even if every field could
  // be filled.
  if (!in.done()) return std::nullopt;
  return record;
}

// An RSA parameter of the key, big-endian over `length` bytes.
Bytes keyNumber(EVP_PKEY* key, const char* name, std::size_t length) {
  // Starting from null makes OpenSSL allocate the number, which is why it is freed below.
  BIGNUM* number = nullptr;
  EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &number), 1) << name;
  Bytes out(length);
  // Pads with zeros on the left, so a number with leading zero bytes still compares equal to the
  // record's field of fixed size.
  BN_bn2binpad(number, out.data(), static_cast<int>(length));
  BN_free(number);
  return out;
}

// Null when the file cannot be opened or holds no readable key; callers assert on the result
// before using it.
ossl::Ptr<EVP_PKEY> readKey(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return nullptr;
  ossl::Ptr<EVP_PKEY> key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return key;
}

class MobileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    files_ = new test::TempDir;
    // Issued by a CA: the store search passes over self-signed certificates.
    test::makeCert(*files_, test::kRootCa);
    test::makeCert(*files_,
                   {.name = "ca-issued", .subject = "/C=DE/O=Org/CN=keyless", .issuer = "ca"});
    // Alice's serial has its top bit set and so gets a leading zero byte in DER, while Bob's does
    // not. The two cover both forms of the serial field.
    for (const auto& [name, serial] : {std::pair{"alice", "0x00C1"}, std::pair{"bob", "0x0B0B"}}) {
      test::makeCert(*files_, {.name = name,
                               .subject = std::string("/C=DE/O=Org/CN=") + name,
                               .serial = serial,
                               .notBefore = "20240101000000Z",
                               .notAfter = "20340101000000Z",
                               .issuer = "ca"});
      test::run("openssl pkcs12 -export -inkey " + files_->file(std::string(name) + ".key") +
                " -in " + files_->file(std::string(name) + ".pem") + " -passout pass:pw1234 -out " +
                files_->file(std::string(name) + ".pfx"));
    }
  }
  static void TearDownTestSuite() { delete files_; }
  void SetUp() override { zone_.emplace("CST-8"); }  // UTC+8 without zone files
  void TearDown() override { zone_.reset(); }
  std::optional<nuvarel::test_support::ScopedTimeZone> zone_;

  // The certificate in the personal store with its key, exportable or not.
  void storeWithKey(const std::string& name, std::uint32_t flags) {
    const auto key = readKey(files_->file(name + ".key"));
    ASSERT_TRUE(key);
    const char* provider = "Microsoft Enhanced Cryptographic Provider v1.0";
    // The container's name, provider, provider type and key spec have to agree with the provider
    // info stored beside the certificate below, since that info is the only link from the entry to
    // its key.
    platform::createKeyContainer(provider, 1, name + "-keys")
        ->importPrivateKey(platform::AT_KEYEXCHANGE, *key, flags);
    platform::openSystemStore("MY")->add(
        {test::readBytes(files_->file(name + ".der")),
         platform::KeyProviderInfo{name + "-keys", provider, 1, 0, platform::AT_KEYEXCHANGE},
         std::nullopt},
        platform::AddDisposition::Always);
  }

  // The record matches the PFX's key and certificate field by field.
  void expectRecordOf(const std::string& base64, const std::string& password,
                      const std::string& name, const Bytes& serial) {
    // Both ASSERT lines leave just this helper when they fail; the calling test goes on.
    const auto record = decodeRecord(base64, password);
    ASSERT_TRUE(record) << "the record does not decode";
    const auto key = readKey(files_->file(name + ".key"));
    ASSERT_TRUE(key);
    EXPECT_EQ(record->bits, 2048u);
    EXPECT_EQ(record->exponent, 65537u);
    EXPECT_EQ(record->keyPartBytes, 1164u);
    EXPECT_EQ(record->modulus, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_N, 256));
    EXPECT_EQ(record->prime1, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, 128));
    EXPECT_EQ(record->prime2, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, 128));
    EXPECT_EQ(record->exponent1, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, 128));
    EXPECT_EQ(record->exponent2, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, 128));
    EXPECT_EQ(record->coefficient, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 128));
    EXPECT_EQ(record->privateExponent, keyNumber(key.get(), OSSL_PKEY_PARAM_RSA_D, 256));
    EXPECT_EQ(record->commonName, name);
    EXPECT_EQ(record->serial, serial);
    const Bytes der = test::readBytes(files_->file(name + ".der"));
    // The expected thumbprint is the SHA-1 digest of the whole DER certificate.
    Bytes thumbprint(20);
    SHA1(der.data(), der.size(), thumbprint.data());
    EXPECT_EQ(record->thumbprint, thumbprint);
    // Midnight UTC in the certificate, written in the record as local time, eight hours later.
    EXPECT_EQ(record->notBefore, "20240101080000");
    EXPECT_EQ(record->notAfter, "20340101080000");
    EXPECT_EQ(record->certificate, der);
  }

  static test::TempDir* files_;
  test::TempDir home_;
  test::PrivateHome privateHome_{home_};
  Component component_{kPrimaryBuild};
};

test::TempDir* MobileTest::files_ = nullptr;

TEST_F(MobileTest, PfxKeyExportsAsTheSameRecordOnEveryCall) {
  // The record depends only on the key, the certificate and the password, so a second call must
  // give the same text. The second call also asks for key usage bits that Alice's certificate
  // satisfies.
  const std::string record =
      ExportMobileFromPfx(component_, files_->path(), "alice.pfx", "pw1234", 0, 0);
  ASSERT_EQ(component_.errorCode, 0);
  expectRecordOf(record, "pw1234", "alice", {0x00, 0xC1});
  EXPECT_EQ(component_.exportedPfxFilePath, files_->path());
  EXPECT_EQ(component_.exportedPfxFileName, "alice.pfx");
  EXPECT_EQ(ExportMobileFromPfx(component_, files_->path(), "alice.pfx", "pw1234", 0, 0x80 | 0x40),
            record);
  EXPECT_TRUE(platform::keyContainerNames().empty());  // the imported key is gone again
}

TEST_F(MobileTest, NonExportableStoreKeyRefusesWhileItsPfxExports) {
  // Without CRYPT_EXPORTABLE in the flags the stored key may be used but not read out, which is
  // what the 5205 below reports.
  storeWithKey("alice", 0);
  // A name left from earlier shows that the failing call clears it.
  component_.exportedPfxFileName = "earlier.pfx";
  EXPECT_EQ(ExportMobileFromIE(component_, "", "pw", kSelectPreferredOnly, 0), "");
  EXPECT_EQ(component_.errorCode, 5205);
  EXPECT_EQ(component_.exportedPfxFileName, "");
  const std::string fromPfx =
      ExportMobileFromPfx(component_, files_->path(), "alice.pfx", "pw1234", 0, 0);
  EXPECT_EQ(component_.errorCode, 0);
  expectRecordOf(fromPfx, "pw1234", "alice", {0x00, 0xC1});
}

TEST_F(MobileTest, StoreKeyExportsUnderTheTypedPassword) {
  storeWithKey("alice", 0);
  storeWithKey("bob", platform::CRYPT_EXPORTABLE);
  platform::ui::ScriptedUserInterface ui;
  const platform::ui::UserInterfaceOverride scripted(ui);
  // Two candidates: dialog 204 picks Bob, dialog 205 asks for the password.
  ui.answerForm([](platform::ui::ScriptedForm& form) {
    EXPECT_EQ(form.form().id, dialogs::kSelectCertificateDialog);
    // The list counts from 0, so 1 is Bob, who was stored second.
    form.select(dialogs::kControl301, 1);
    form.press(dialogs::kOk);
  });
  ui.answerForm([](platform::ui::ScriptedForm& form) {
    EXPECT_EQ(form.form().id, dialogs::kPfxPasswordDialog);
    form.type(dialogs::kControl303, "typed");
    form.press(dialogs::kOk);
  });
  const std::string record = ExportMobileFromIE(component_, "", "", 0, 0);
  EXPECT_EQ(component_.errorCode, 0);
  // The password typed into the dialog is the one that encrypts the record.
  expectRecordOf(record, "typed", "bob", {0x0B, 0x0B});
  EXPECT_EQ(component_.exportedPfxFilePath, "");

  // One match by the filter: no selection dialog; the password given.
  EXPECT_EQ(ExportMobileFromIE(component_, "S_C=DE,S_O=Org,S_CN=bob", "typed", 0, 0), record);
  // The filter above matched one certificate and got by without an answer, so this answer is still
  // waiting for the call with mode 1.
  ui.answerForm([](platform::ui::ScriptedForm& form) { form.press(dialogs::kCancel); });
  EXPECT_EQ(ExportMobileFromIE(component_, "", "pw", 1, 0), "");  // mode 1: always the dialog
  EXPECT_EQ(component_.errorCode, 5070);
  EXPECT_EQ(ExportMobileFromIE(component_, "S_C=DE,S_O=Org,S_CN=carol", "pw", 0, 0), "");
  EXPECT_EQ(component_.errorCode, 5010);

  // A certificate without its key.
  platform::openSystemStore("MY")->add(
      {test::readBytes(files_->file("ca-issued.der")), std::nullopt, std::nullopt},
      platform::AddDisposition::Always);
  EXPECT_EQ(ExportMobileFromIE(component_, "S_C=DE,S_O=Org,S_CN=keyless", "pw", 0, 0), "");
  EXPECT_EQ(component_.errorCode, 5204);
}

// The counterpart of readKey for certificates, with the same null result when nothing can be read.
ossl::Ptr<X509> readCertificate(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return nullptr;
  ossl::Ptr<X509> certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return certificate;
}

TEST_F(MobileTest, PfxCertificateWithoutKeyIsPassedOver) {
  // The CA's certificate first, without a key; then Alice's, whose key the file carries.
  const auto key = readKey(files_->file("alice.key"));
  // The order of pushing is the order in the file, so the certificate without a key is met first.
  ossl::X509Stack certificates(sk_X509_new_null());
  for (const char* name : {"ca.pem", "alice.pem"}) {
    // release() gives the certificate up to the stack; keeping it in the smart pointer as well
    // would free it twice.
    sk_X509_push(certificates.get(), readCertificate(files_->file(name)).release());
  }
  // No certificate is passed as the key's own, so the file holds no local key id that ties the key
  // to Alice; her certificate has to be found by matching the key. The zeros choose OpenSSL's
  // default algorithms and iteration counts.
  const ossl::Ptr<PKCS12> pfx(
      PKCS12_create("pw1234", nullptr, key.get(), nullptr, certificates.get(), 0, 0, 0, 0, 0));
  ASSERT_TRUE(pfx);
  test::TempDir dir;
  FILE* out = std::fopen(dir.file("ca-first.pfx").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  i2d_PKCS12_fp(out, pfx.get());
  std::fclose(out);
  const std::string record =
      ExportMobileFromPfx(component_, dir.path(), "ca-first.pfx", "pw1234", 0, 0);
  EXPECT_EQ(component_.errorCode, 0);
  expectRecordOf(record, "pw1234", "alice", {0x00, 0xC1});
}

TEST_F(MobileTest, PfxExportCodes) {
  struct Case {
    const char* what;
    std::string file, password;
    std::int32_t keyUsage, code;
  };
  // The last case opens properly and fails only at the key usage filter, so its code differs from
  // those for a file or password problem.
  const Case cases[] = {
      {"no such file", "none.pfx", "pw1234", 0, 5902},
      {"wrong password", "alice.pfx", "wrong", 0, 5208},
      {"key usage lacks key encipherment", "alice.pfx", "pw1234", 0x20, 5017},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExportMobileFromPfx(component_, files_->path(), c.file, c.password, 0, c.keyUsage),
              "")
        << c.what;
    EXPECT_EQ(component_.errorCode, c.code) << c.what;
    EXPECT_EQ(component_.exportedPfxFileName, "") << c.what;
  }
  test::TempDir other;
  // A file that exists but does not parse gives 5207, apart from 5902 for a missing file and 5208
  // for a wrong password.
  test::writeText(other.file("not.pfx"), "not a PFX file");
  EXPECT_EQ(ExportMobileFromPfx(component_, other.path(), "not.pfx", "pw", 0, 0), "");
  EXPECT_EQ(component_.errorCode, 5207);
  // The same arguments succeed in other tests, so the refusal comes from the mode alone.
  component_.ieProtectedMode = true;
  EXPECT_EQ(ExportMobileFromPfx(component_, files_->path(), "alice.pfx", "pw1234", 0, 0), "");
  EXPECT_EQ(component_.errorCode, 1500);
}

TEST_F(MobileTest, MissingPfxValuesComeFromDialog207OrTheSigner) {
  platform::ui::ScriptedUserInterface ui;
  const platform::ui::UserInterfaceOverride scripted(ui);
  ui.answerForm([](platform::ui::ScriptedForm& form) {
    EXPECT_EQ(form.form().id, dialogs::kMobilePfxDialog);
    // Only the password is typed here; the folder and the file name come from the call's
    // arguments.
    form.type(dialogs::kControl303, "pw1234");
    form.press(dialogs::kOk);
  });
  const std::string record = ExportMobileFromPfx(component_, files_->path(), "bob.pfx", "", 0, 0);
  EXPECT_EQ(component_.errorCode, 0);
  expectRecordOf(record, "pw1234", "bob", {0x0B, 0x0B});
  ui.answerForm([](platform::ui::ScriptedForm& form) { form.press(dialogs::kCancel); });
  EXPECT_EQ(ExportMobileFromPfx(component_, files_->path(), "bob.pfx", "", 0, 0), "");
  EXPECT_EQ(component_.errorCode, 5070);

  // A signer from a PFX file takes the place of the arguments with 0x4000.
  component_.signerMedia = 2;
  // The arguments of the call below name a folder and file that are not there, so getting Bob's
  // record again proves that the signer's values were used.
  component_.signerCertFilePath = files_->path();
  component_.signerCertFileName = "bob.pfx";
  component_.signerCertPasswd = "pw1234";
  EXPECT_EQ(ExportMobileFromPfx(component_, "/nowhere", "x.pfx", "pw", kUseSignerPfx, 0), record);
  EXPECT_EQ(component_.exportedPfxFileName, "bob.pfx");
}

}  // namespace
}  // namespace capicomp
