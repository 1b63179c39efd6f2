#pragma once
// The real agent beside the card stack: no module setting anywhere, so the token component
// finds OpenSC through its p11-kit registration, and OpenSC finds the stack's pcscd through
// PCSCLITE_CSOCK_NAME, which the agent inherits. What the card signs and enciphers is checked
// by openssl and by the card itself (pkcs11-tool).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/agent/server/agent_process.h"
#include "tests/card/card_suite.h"
#include "tests/support/browser_page.h"
#include "tests/support/temp_folder.h"

namespace card_test {

using nuvarel::test_support::percentEncode;

// "Sign me, 簽署" and the Base64 of its UTF-16LE bytes, which the component signs.
constexpr char kText[] = "Sign me, \xe7\xb0\xbd\xe7\xbd\xb2";
constexpr char kTextUtf16leBase64[] = "UwBpAGcAbgAgAG0AZQAsACAAPXxyfw==";

// The card's certificate subjects: what SelectCert 1 (signing) and 2 (encryption) choose.
inline std::string signingSubject(const CardFixture& card) {
  return "O=Nuvarel Test,CN=" + card.name() + " Signature";
}
inline std::string encryptionSubject(const CardFixture& card) {
  return "O=Nuvarel Test,CN=" + card.name() + " Encryption";
}

// One session of the token component, called as a page does, one request a call.
class TokenSession {
 public:
  TokenSession(const agent::testing::AgentProcess& agent) : agent_(agent) {
    token_ = agent::testing::AgentProcess::tokenOf(agent_.ask("InitDLL=ZovaPkcs11ATX.dll"));
  }
  // The call's result text ("||0||text||" -> "text"), or the whole answer when it is not code 0.
  std::string call(const std::string& name, std::initializer_list<std::string> params = {}) const {
    std::string query = "ExecMethod=" + name + "&DLLToken=" + token_;
    int number = 0;
    for (const std::string& param : params) {
      query += "&Param" + std::to_string(++number) + "=" + percentEncode(param);
    }
    const std::string answer = agent_.ask(query);
    if (answer.rfind("||0||", 0) != 0 || answer.size() < 7) return answer;
    return answer.substr(5, answer.size() - 7);
  }
  // SetTokenType 2 and GetCardStatus, the start of every card page.
  std::string findCard() const {
    const std::string type = call("SetTokenType", {"2"});
    if (type != "0") return "SetTokenType " + type;
    return call("GetCardStatus");
  }
  // Login and SelectCert `certType`: "0" or the first failure with its message.
  std::string loginAndSelect(const std::string& pin, int certType = 1) const {
    for (const auto& [name, param] : {std::pair<std::string, std::string>{"Login", pin},
                                      {"SelectCert", std::to_string(certType)}}) {
      const std::string result = call(name, {param});
      if (result != "0") return name + " " + result + ": " + call("GetErrorMsg");
    }
    return "0";
  }

 private:
  const agent::testing::AgentProcess& agent_;
  std::string token_;
};

class CardAgent : public CardSuite {
 protected:
  void SetUp() override {
    // What a user's machine has: no module named anywhere. SoftHSM2, registered beside
    // OpenSC, gets a token folder of its own without tokens, so it shows an uninitialised
    // slot and is passed over, whatever the machine's own SoftHSM2 folder holds.
    unsetenv("NUVAREL_PKCS11_MODULES");
    const std::string conf = softhsm_.file("softhsm2.conf");
    std::ofstream(conf) << "directories.tokendir = " << softhsm_.path() << "\n";
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
  }
  void TearDown() override {
    agent_.stop();
    if (stack_) {
      stack_->stop();
      EXPECT_TRUE(stack_->processes().empty()) << "the card stack left processes running";
    }
    unsetenv("SOFTHSM2_CONF");
  }

  // The stack with `cards` in its readers, then the agent.
  void start(const std::vector<const CardFixture*>& cards) {
    stack_.emplace(NUVAREL_VIRTUAL_CARD, cards);
    agent_.writeSettings();
    agent_.start({"--verbose"});  // the whole log, to check that the PIN never reaches it
    ASSERT_TRUE(agent_.waitUntilServing(agent_.basePort));
  }

  std::filesystem::path scratch() const { return agent_.agentDirectory().parent_path(); }

  // The content of a Base64 PKCS#7 signature, checked by openssl up to the card's CA.
  std::string verifiedContent(const std::string& signature, const CardFixture& card) const {
    return nuvarel::test_support::contentVerifiedByOpenssl(
        scratch(), signature, "-CAfile '" + card.file("ca.crt.pem") + "' -purpose any");
  }

  // openssl's verdict on a Base64 PKCS#1 signature (SHA-256) of the UTF-16LE bytes of kText by
  // the key of `certificate` (a PEM file).
  std::string pkcs1Verdict(const std::string& signature, const std::string& certificate) const {
    const std::string folder = scratch().string();
    std::ofstream(folder + "/pkcs1.b64") << signature << "\n";
    std::ofstream(folder + "/text.b64") << kTextUtf16leBase64 << "\n";
    return agent::testing::AgentProcess::run(
        "cd '" + folder + "' && openssl base64 -d -A -in pkcs1.b64 -out pkcs1.bin && " +
        "openssl base64 -d -A -in text.b64 -out text.bin && openssl x509 -pubkey -noout -in '" +
        certificate + "' >key.pem && openssl dgst -sha256 -verify key.pem -signature pkcs1.bin " +
        "text.bin");
  }

  // Opens a Base64 EnvelopedData with the card's own encryption key: the content key is
  // deciphered by the card (pkcs11-tool), the content by openssl. Returns the content in
  // Base64, empty when any step fails.
  std::string openedByTheCard(const std::string& envelope, const CardFixture& card) const {
    const std::string folder = scratch().string();
    std::ofstream(folder + "/envelope.b64") << envelope << "\n";
    const std::string listing = agent::testing::AgentProcess::run(
        "cd '" + folder + "' && openssl base64 -d -A -in envelope.b64 -out envelope.der && " +
        "openssl asn1parse -inform DER -in envelope.der");
    // The encrypted key is the one 256-byte OCTET STRING, the IV the one of 8 bytes, the
    // content the [0] IMPLICIT primitive at the end; asn1parse dumps the first two in hex.
    std::string keyHex, ivHex;
    long contentAt = -1, contentLength = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      const auto dump = line.find("[HEX DUMP]:");
      if (line.find("OCTET STRING") != std::string::npos && dump != std::string::npos) {
        const std::string hex = line.substr(dump + 11);
        if (hex.size() == 512) keyHex = hex;
        if (hex.size() == 16) ivHex = hex;
      } else if (line.find("prim: cont [ 0 ]") != std::string::npos) {
        const long offset = std::stol(line);
        const long header = std::stol(line.substr(line.find("hl=") + 3));
        contentLength = std::stol(line.substr(line.find(" l=") + 3));
        contentAt = offset + header;
      }
    }
    if (keyHex.empty() || ivHex.empty() || contentAt < 0) {
      ADD_FAILURE() << "not an envelope for a 2048-bit key:\n" << listing;
      return {};
    }
    std::ifstream der(folder + "/envelope.der", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(der)),
                            std::istreambuf_iterator<char>());
    std::ofstream(folder + "/content.enc", std::ios::binary) << bytes.substr(
        static_cast<std::size_t>(contentAt), static_cast<std::size_t>(contentLength));
    return agent::testing::AgentProcess::run(
        "cd '" + folder + "' && echo '" + keyHex + "' | xxd -r -p >key.enc && " +
        stack_->environment() + "pkcs11-tool --login --pin '" + card.pin() +
        "' --decrypt -m RSA-PKCS --id 0003 -i key.enc -o key.bin >/dev/null && " +
        "openssl enc -d -des-ede3-cbc -K $(xxd -p -c 256 key.bin) -iv " + ivHex +
        " -in content.enc | openssl base64 -A");
  }

  void expectPinNotLogged() const {
    const std::string log = agent_.standardError();
    EXPECT_NE(log.find("ExecMethod"), std::string::npos) << "the agent logged no request";
    EXPECT_EQ(log.find(kPin), std::string::npos) << log;
    EXPECT_EQ(log.find(percentEncode(kPin)), std::string::npos) << log;
  }

  nuvarel::test_support::TempFolder softhsm_;
  std::optional<CardStack> stack_;
  agent::testing::AgentProcess agent_;
};

}  // namespace card_test
