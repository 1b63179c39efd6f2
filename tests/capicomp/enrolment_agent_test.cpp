// Enrolment as a page does it, through the real agent over HTTPS: a request from
// ZovaCapiATL.dll, the certificate issued by an openssl test CA, the bundle installed, and a
// signature made with the new key.

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "tests/agent/server/agent_process.h"
#include "tests/support/browser_page.h"

namespace {

using agent::testing::AgentProcess;
using capicomp::test::makeCert;
using capicomp::test::run;
using capicomp::test::TempDir;
using capicomp::test::writeText;
using nuvarel::test_support::percentEncode;

std::string readText(const std::string& path) {
  const auto bytes = capicomp::test::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The text of the answer "||0||text||"; fails the test for another code.
std::string answer(const AgentProcess& agent, const std::string& query) {
  const std::string body = agent.ask(query);
  EXPECT_EQ(body.rfind("||0||", 0), 0u) << query.substr(0, 60) << ": " << body;
  return body.size() > 7 ? body.substr(5, body.size() - 7) : std::string();
}

TEST(EnrolmentThroughTheAgent, RequestIssueAndInstall) {
  AgentProcess agent;
  agent.writeSettings();
  agent.start();
  ASSERT_TRUE(agent.waitUntilServing(agent.basePort)) << agent.standardError();
  const std::string token = answer(agent, "InitDLL=ZovaCapiATL.dll");
  const auto call = [&](const std::string& function, const std::string& params = "") {
    return answer(agent, "ExecMethod=" + function + "&DLLToken=" + token + params);
  };

  EXPECT_EQ(call("SetProviderName",
                 "&Param1=" + percentEncode("Microsoft Enhanced Cryptographic Provider v1.0")),
            "0");
  const std::string csr =
      call("CreatePKCS10", "&Param1=" + percentEncode("Agent User 測試") + "&Param2=1024&Param3=1");
  ASSERT_FALSE(csr.empty()) << call("GetErrorMsg");
  EXPECT_EQ(call("GetCsrForSign"), csr);

  TempDir ca;
  makeCert(
      ca,
      {.name = "root", .subject = "/CN=Agent Test Root", .keyUsage = "keyCertSign", .ca = true});
  writeText(ca.file("user.csr"), "-----BEGIN CERTIFICATE REQUEST-----\n" + csr +
                                     "\n-----END CERTIFICATE REQUEST-----\n");
  run("openssl x509 -req -in " + ca.file("user.csr") + " -CA " + ca.file("root.pem") + " -CAkey " +
      ca.file("root.key") + " -set_serial 7 -days 2 -out " + ca.file("user.pem"));
  run("openssl crl2pkcs7 -nocrl -certfile " + ca.file("root.pem") + " -certfile " +
      ca.file("user.pem") + " -out " + ca.file("bundle.p7b"));
  const std::string bundle = readText(ca.file("bundle.p7b"));
  EXPECT_EQ(call("AcceptPKCS7", "&Param1=" + percentEncode(bundle)), "0");
  EXPECT_EQ(call("GetErrorCode"), "0");

  // The installed certificate is the signer, and its generated key signs.
  EXPECT_EQ(call("SelectSigner",
                 "&Param1=" + percentEncode("S_CN=Agent User 測試") + "&Param2=0&Param3=0"),
            "0");
  const std::string signature =
      call("SignPkcs7", "&Param1=" + percentEncode("enrolled") + "&Param2=" +
                            std::to_string(0x2000 | 0x800 | 0x400));  // attributes, bytes, detached
  writeText(ca.file("content.txt"), "enrolled");
  writeText(ca.file("signature.b64"), signature);
  run("openssl base64 -d -A -in " + ca.file("signature.b64") + " -out " + ca.file("signature.p7"));
  EXPECT_TRUE(run("openssl cms -verify -binary -inform DER -in " + ca.file("signature.p7") +
                  " -content " + ca.file("content.txt") + " -CAfile " + ca.file("root.pem") +
                  " -purpose any -out /dev/null"));
  // The root alone: an authority certificate and no user certificate.
  EXPECT_EQ(call("AcceptPKCS7", "&Param1=" + percentEncode(readText(ca.file("root.pem")))), "5010");
}

}  // namespace
