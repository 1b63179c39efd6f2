/*
 * Checks how certificate filters are parsed and how they decide, mostly through one table of
 * filter strings. A table case runs through passes(), which parses the filter, breaks the
 * certificate's names and serial into components and accepts the certificate as soon as one
 * alternative does. The last test looks at the parsed lists in between, so a failure there points
 * at the parser rather than at the matching. The two modes differ in direction: the default one
 * wants the certificate's C, O and CN covered by the filter, the other wants the filter's own
 * conditions met.
 */
#include "capicomp/stores/cert_filter.h"

#include <gtest/gtest.h>

namespace capicomp {
namespace {

constexpr const char* kAlice = "C=DE, O=Org, CN=Alice Wang";
constexpr const char* kRoot = "C=DE, O=Org, CN=Root CA";

// One row of the table. Subject and serial come last and have defaults, so a row that stops after
// the expected result is tested against Alice with serial 0A1B. The issuer can't be varied:
// passes() uses kRoot for each row.
struct FilterCase {
  const char* name;
  const char* filter;
  FilterMode mode;
  bool passes;
  const char* subject = kAlice;
  const char* serial = "0A1B";
};

bool passes(const FilterCase& c) {
  const auto alternatives = parseCertFilter(c.filter);
  // A filter that leaves no alternatives restricts nothing. That is how the single character "x"
  // passes: it is too short to be kept, so the list is empty.
  if (alternatives.empty()) return true;
  const auto cert = certComponents(c.subject, kRoot, c.serial);
  // Alternatives are joined by "or". For "S_CN=Bob//S_CN=Alice" the first fails on Alice Wang, the
  // second matches part of her CN, and the certificate passes.
  for (const auto& alternative : alternatives) {
    if (alternativePasses(alternative, cert, c.mode)) return true;
  }
  return false;
}

constexpr auto kDefault = FilterMode::kDefault;
constexpr auto kEach = FilterMode::kEachCondition;

TEST(CertFilter, DecidesLikeItsRules) {
  // Neighbouring rows often differ in one detail, which shows the rule. "S_O=Bank%" finds "First
  // Bank Ltd" because the percent sign asks for a partial match, while "S_O=Bank" must equal the
  // whole value and fails. "S_CN=Bob//abc" fails since "abc" is dropped and just Bob remains, but
  // the fourth character in "abcd" keeps that alternative and lets the certificate through.
  const FilterCase cases[] = {
      {"default names every C O CN", "S_C=DE,S_O=Org,S_CN=Alice", kDefault, true},
      {"default misses C and O", "S_CN=Alice Wang", kDefault, false},
      {"default CN is partial in the subject", "S_C=DE,S_O=Org,S_CN=Wang", kDefault, true},
      {"default wrong C", "S_C=FR,S_O=Org,S_CN=Alice", kDefault, false},
      {"default skips E", "S_C=DE,S_O=Org,S_CN=Alice", kDefault, true,
       "C=DE, O=Org, CN=Alice Wang, E=alice@example.org"},
      {"default SN plays no part", "S_C=DE,S_O=Org,S_CN=Alice,S_SN=FFFF", kDefault, true},
      {"default issuer needs C O CN", "I_CN=Root CA", kDefault, false},
      {"default issuer CN is exact", "I_C=DE,I_O=Org,I_CN=Root", kDefault, false},
      {"default issuer and subject", "I_C=DE,I_O=Org,I_CN=Root CA,S_C=DE,S_O=Org,S_CN=Ali",
       kDefault, true},
      {"each CN part", "S_CN=Alice", kEach, true},
      {"each CN whole", "S_CN=Alice Wang", kEach, true},
      {"each CN other", "S_CN=Bob", kEach, false},
      {"each CN with percent", "S_CN=%Wa%", kEach, true},
      {"each C exact", "S_C=D", kEach, false},
      {"each issuer CN", "I_CN=Root CA", kEach, true},
      {"each serial ignores case", "S_SN=0a1b", kEach, true},
      {"each serial differs", "S_SN=0a1c", kEach, false},
      {"each only other attributes", "S_L=Berlin", kEach, false},
      {"each skips other attributes", "S_L=Berlin,S_CN=Alice", kEach, true},
      {"each O with percent", "S_O=Bank%", kEach, true, "C=TW, O=First Bank Ltd, CN=Dan"},
      {"each O without percent", "S_O=Bank", kEach, false, "C=TW, O=First Bank Ltd, CN=Dan"},
      {"each OU with percent", "S_OU=IT%", kEach, true, "C=TW, OU=IT Dept, CN=Dan"},
      {"each O with percent needs an O", "S_O=Dan%", kEach, false, "C=TW, CN=Dan"},
      {"each OU with percent needs an OU", "S_OU=Dan%", kEach, false, "C=TW, O=Org, CN=Dan"},
      {"value with a comma", "S_C=US,S_O=Bank, Inc.,S_CN=Carol", kDefault, true,
       "C=US, O=Bank, Inc., CN=Carol"},
      {"value with a comma differs", "S_C=US,S_O=Bank,S_CN=Carol", kDefault, false,
       "C=US, O=Bank, Inc., CN=Carol"},
      {"blanks around = and literal \\n", "S_C = DE\\nS_O= Org , S_CN =Alice", kDefault, true},
      {"CR LF separators", "S_C=DE\r\nS_O=Org\r\nS_CN=Alice", kDefault, true},
      {"line break after the last component", "S_C=DE\r\nS_O=Org\r\nS_CN=Alice\r\n", kDefault,
       true},
      {"separators with nothing between them", "S_C=DE,,S_O=Org, ,S_CN=Alice,", kDefault, true},
      {"trailing separator in each-condition mode", "S_CN=Alice Wang\\n", kEach, true},
      {"no S_ or I_ passes everything", "CN=Bob", kEach, true},
      {"prefixes are case-sensitive", "s_CN=Bob", kEach, true},
      {"second alternative passes", "S_CN=Bob//S_CN=Alice", kEach, true},
      {"short alternatives are dropped", "S_CN=Bob//abc", kEach, false},
      // Without conditions of its own, a kept alternative passes every certificate.
      {"four-character alternatives are kept", "S_CN=Bob//abcd", kEach, true},
      {"one character filter", "x", kEach, true},
  };
  for (const auto& c : cases) EXPECT_EQ(passes(c), c.passes) << c.name;
}

TEST(CertFilter, ParsesAlternativesAndComponents) {
  // Two slashes separate alternatives. The comma inside "Bank, Inc." stays in the value, while the
  // one before I_CN ends the component. The S_ or I_ prefix picks the list and is then removed.
  const auto alternatives = parseCertFilter("S_C=DE,S_O=Bank, Inc.,I_CN=Root CA//S_SN=0A1B");
  ASSERT_EQ(alternatives.size(), 2u);
  EXPECT_EQ(alternatives[0].subject, (std::vector<std::string>{"C=DE", "O=Bank, Inc."}));
  EXPECT_EQ(alternatives[0].issuer, (std::vector<std::string>{"CN=Root CA"}));
  EXPECT_EQ(alternatives[1].subject, (std::vector<std::string>{"SN=0A1B"}));
  // Both parts have three characters, one short of the length that is kept, so nothing remains and
  // the result equals that of an empty filter.
  EXPECT_TRUE(parseCertFilter("abc//S_C").empty());
  EXPECT_TRUE(parseCertFilter("").empty());
}

}  // namespace
}  // namespace capicomp
