// The agent's names in the user's NSS database: one per certificate, and the listing that
// --untrust-browsers reads them from.

#include "agent/trust/nss_database.h"

#include <gtest/gtest.h>

#include "agent/trust/firefox_overrides.h"

namespace agent {
namespace {

TEST(NssDatabase, EachCertificateHasANicknameOfItsOwn) {
  const std::string first = "certificate one";
  const std::string second = "certificate two";
  const std::string fingerprint = certificateFingerprint(first);
  EXPECT_EQ(nssNickname(first), "Nuvarel local agent " + fingerprint.substr(0, 2) +
                                    fingerprint.substr(3, 2) + fingerprint.substr(6, 2) +
                                    fingerprint.substr(9, 2));
  EXPECT_NE(nssNickname(first), nssNickname(second));
  EXPECT_EQ(nssNickname(first).find(':'), std::string::npos) << "NSS reads token:name";
}

TEST(NssDatabase, TheAgentsNicknamesAreReadFromTheListing) {
  // As certutil -L prints it: the nickname padded to a column, then the trust flags.
  const std::string listing =
      "\n"
      "Certificate Nickname                                         Trust Attributes\n"
      "                                                             SSL,S/MIME,JAR/XPI\n"
      "\n"
      "Nuvarel local agent 1A2B3C4D                                 P,,  \n"
      "Someone else                                                 P,,  \n"
      "Nuvarel local agent                                          P,,  \n"
      "Nuvarel local agentX                                         P,,  \n"
      "Nuvarel local agent 99AA00FF                                 P,,  \n"
      "Nuvarel local agent 1A2B3C4D                                 P,,  \n";
  EXPECT_EQ(agentNicknamesIn(listing),
            (std::vector<std::string>{"Nuvarel local agent 1A2B3C4D", "Nuvarel local agent",
                                      "Nuvarel local agent 99AA00FF"}));
  EXPECT_TRUE(agentNicknamesIn("").empty());
}

}  // namespace
}  // namespace agent
