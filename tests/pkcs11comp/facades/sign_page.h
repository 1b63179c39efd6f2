#pragma once
// sign_page.html in headless Chromium against a running agent: a page's whole signature from
// InitDLL to Logout, on a token or with a PFX file, and what its answers must say when the
// signature went through.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/browser_page.h"

namespace facades_test {

// The page's answers by function name. `mode` "token" logs in to the token with the PIN
// `secret`; "pfx" opens the PFX file `pfx` with the password `secret`.
inline std::map<std::string, std::string> runSignPage(int port, const std::string& mode,
                                                      const std::string& secret,
                                                      const std::string& text,
                                                      const std::filesystem::path& profile,
                                                      const std::string& pfx = {}) {
  using nuvarel::test_support::percentEncode;
  return nuvarel::test_support::runPageInChromium(
      "tests/pkcs11comp/facades/sign_page.html?port=" + std::to_string(port) + "&mode=" + mode +
          "&secret=" + percentEncode(secret) + "&pfx=" + percentEncode(pfx) +
          "&text=" + percentEncode(text),
      profile);
}

// Every call succeeded, GetCardStatus gave `cardStatus`, the selected certificate is
// `subject`, and the signature holds `contentBase64` both for VerifyPKCS7 and for openssl,
// which checks the signer with `opensslOptions` and keeps its files in `folder`.
inline void expectSignedThroughThePage(const std::map<std::string, std::string>& answers,
                                       const std::string& cardStatus, const std::string& subject,
                                       const std::string& contentBase64,
                                       const std::filesystem::path& folder,
                                       const std::string& opensslOptions = "-noverify") {
  for (const char* name :
       {"SetTokenType", "Login", "SelectCert", "SignPKCS7", "VerifyPKCS7", "Logout"}) {
    EXPECT_EQ(answers.count(name) ? answers.at(name) : "", "||0||0||")
        << name << "; last error "
        << (answers.count("GetErrorMsg") ? answers.at("GetErrorMsg") : "");
  }
  ASSERT_EQ(answers.count("GetPKCS7Data"), 1u) << "the page did not get through";
  EXPECT_EQ(answers.at("GetCardStatus"), "||0||" + cardStatus + "||");
  EXPECT_EQ(answers.at("InitDLL").substr(0, 5), "||0||");
  EXPECT_EQ(answers.at("GetSelectedCertSubject"), "||0||" + subject + "||");
  EXPECT_EQ(answers.at("GetVerifiedContent"), "||0||" + contentBase64 + "||");

  const std::string signature = answers.at("GetPKCS7Data");
  ASSERT_GT(signature.size(), 10u);
  EXPECT_EQ(nuvarel::test_support::contentVerifiedByOpenssl(
                folder, signature.substr(5, signature.size() - 7), opensslOptions),
            contentBase64);
}

}  // namespace facades_test
