#pragma once
// Certificate filters: "//"-separated alternatives of subject ("S_") and issuer ("I_")
// conditions such as S_C=DE,S_O=Bank, Inc.,I_CN=Root CA//S_SN=0A1B, and the two ways a
// certificate's names are tested against them.

#include <string>
#include <string_view>
#include <vector>

namespace capicomp {

struct FilterAlternative {
  std::vector<std::string> subject;  // conditions such as "CN=Alice", prefix removed
  std::vector<std::string> issuer;
};

// The alternatives of a filter. None (every certificate passes) for a filter of 0 or 1
// characters, or when each alternative is 3 characters or fewer.
std::vector<FilterAlternative> parseCertFilter(std::string_view filter);

// A name text or a filter alternative as components: split at ",", line feeds and the two
// characters "\n"; a piece without "=" after its first character joins the one before it
// (values may contain commas); empty or blank pieces are dropped; blanks around components are
// trimmed.
std::vector<std::string> splitComponents(std::string_view text);

enum class FilterMode {
  kDefault,        // the conditions must name every C, O, OU and CN value of the name
  kEachCondition,  // every typed condition must find a matching component
};

// The certificate's components: those of its subject text plus "SN=" and its serial form,
// and those of its issuer text.
struct CertComponents {
  std::vector<std::string> subject;
  std::vector<std::string> issuer;
};

CertComponents certComponents(std::string_view subject, std::string_view issuer,
                              std::string_view serial);

bool alternativePasses(const FilterAlternative& alternative, const CertComponents& cert,
                       FilterMode mode);

}  // namespace capicomp
