#include "capicomp/stores/cert_filter.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "platform/text.h"

namespace capicomp {
namespace {

constexpr std::string_view kAlternativeSeparator = "//";
// Four characters is the length of "S_C=", a prefix, a one-letter attribute and its equals sign.
constexpr std::size_t kShortestAlternative = 4;

// Works left to right and does not rescan its own output: replacing " =" by "=" in "CN  =x" leaves
// one blank. `from` must not be empty, or the loop would never advance.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos;
       at = text.find(from, start)) {
    result.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  return result.append(text.substr(start));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The size test matters for an empty value, which find would report even at the very end of the
// text.
bool containsFrom(std::string_view text, std::string_view value, std::size_t from) {
  return text.size() > from && text.find(value, from) != std::string_view::npos;
}

std::string withoutPercent(std::string_view text) {
  std::string value(text);
  std::erase(value, '%');
  return value;
}

// Passing both end iterators makes texts of different length unequal. The casts are needed because
// toupper is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

bool anyComponent(const std::vector<std::string>& components, auto&& matches) {
  return std::any_of(components.begin(), components.end(), matches);
}

// The attributes that the default mode requires a filter to name.
constexpr std::string_view kNamedAttributes[] = {"C=", "O=", "OU=", "CN="};

// The equals sign is part of each entry, so "CN=x" is not taken for "C=" nor "OU=x" for "O=",
// whatever the order.
std::string_view namedAttributeOf(std::string_view text) {
  for (const auto attribute : kNamedAttributes) {
    if (startsWith(text, attribute)) return attribute;
  }
  return {};
}

// Each C, O, OU and CN component of the name needs a matching condition. For C=DE,CN=Alice the
// condition C=DE alone fails, since nothing covers the CN; adding CN=Ali passes for a subject,
// where part of the common name is enough. Surplus conditions do no harm, and "%" is an ordinary
// character here.
bool defaultTestPasses(const std::vector<std::string>& conditions,
                       const std::vector<std::string>& components, bool isSubject) {
  if (conditions.empty()) return true;
  bool lastMatched = false;
  for (const auto& component : components) {
    const auto attribute = namedAttributeOf(component);
    if (attribute.empty()) continue;
    const bool partialCommonName = isSubject && attribute == "CN=";
    const bool matched = anyComponent(conditions, [&](const std::string& condition) {
      if (!startsWith(condition, attribute)) return false;
      if (partialCommonName) {
        return containsFrom(component, std::string_view(condition).substr(attribute.size()), 1);
      }
      return condition == component;
    });
    if (!matched) return false;
    lastMatched = true;
  }
  // Still false when the name has none of the four attributes, so existing conditions then fail.
  return lastMatched;
}

// nullopt: a condition of an attribute this mode does not test.
std::optional<bool> conditionMatches(const std::string& condition,
                                     const std::vector<std::string>& components) {
  if (startsWith(condition, "C=")) {
    return anyComponent(components, [&](const std::string& c) { return c == condition; });
  }
  for (const std::string_view attribute : {"O=", "OU="}) {
    if (!startsWith(condition, attribute)) continue;
    // Without "%" the whole component must be equal, including case.
    if (condition.find('%', 1) == std::string::npos) {
      return anyComponent(components, [&](const std::string& c) { return c == condition; });
    }
    // All percent signs are dropped and the rest is sought anywhere: "O=%Bank%" finds "O=My Bank
    // Ltd". "O=%" leaves an empty value, which matches any component containing "O=".
    const std::string value = withoutPercent(std::string_view(condition).substr(attribute.size()));
    return anyComponent(components, [&](const std::string& c) {
      return c.find(attribute) != std::string::npos && c.find(value) != std::string::npos;
    });
  }
  if (startsWith(condition, "CN=")) {
    // A common name is matched by part with or without "%", unlike O and OU.
    const std::string value = withoutPercent(std::string_view(condition).substr(3));
    return anyComponent(components, [&](const std::string& c) {
      return c.find("CN=") != std::string::npos && containsFrom(c, value, 1);
    });
  }
  if (startsWith(condition, "SN=")) {
    return anyComponent(components, [&](const std::string& c) {
      // Ignoring case lets SN=0a1b find the serial component SN=0A1B.
      return c.find("SN=") != std::string::npos && equalsIgnoringCase(c, condition);
    });
  }
  return std::nullopt;
}

bool eachConditionTestPasses(const std::vector<std::string>& conditions,
                             const std::vector<std::string>& components) {
  if (conditions.empty()) return true;
  bool lastMatched = false;
  for (const auto& condition : conditions) {
    const auto matched = conditionMatches(condition, components);
    // An untested attribute neither passes nor fails, but if all conditions are of that kind the
    // result stays false.
    if (!matched) continue;
    if (!*matched) return false;
    lastMatched = true;
  }
  return lastMatched;
}

}  // namespace

std::vector<std::string> splitComponents(std::string_view text) {
  std::string normalized(text);
  std::erase(normalized, '\r');
  normalized = replaceAll(replaceAll(replaceAll(normalized, " =", "="), "= ", "="), "\\n", "\n");
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find_first_of(",\n", start);
    if (end == std::string::npos) end = normalized.size();
    const std::string_view token = std::string_view(normalized).substr(start, end - start);
    start = end + 1;
    // Nothing between two separators (or after the last one, as in a filter ending in a line
    // break) is no piece of a value: joining it would end the value with a stray ",".
    if (token.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (token.find('=', 1) != std::string_view::npos) {
      components.emplace_back(token);
    } else if (!components.empty()) {
      components.back() += ',';
      components.back() += token;
    }
  }
  for (auto& component : components)
    component = std::string(platform::trim(component, platform::kBlanks));
  return components;
}

std::vector<FilterAlternative> parseCertFilter(std::string_view filter) {
  std::vector<FilterAlternative> alternatives;
  if (filter.size() <= 1) return alternatives;
  std::size_t start = 0;
  while (start <= filter.size()) {
    std::size_t end = filter.find(kAlternativeSeparator, start);
    if (end == std::string_view::npos) end = filter.size();
    const std::string_view text = filter.substr(start, end - start);
    start = end + kAlternativeSeparator.size();
    if (text.size() < kShortestAlternative) continue;
    FilterAlternative alternative;
    for (auto& component : splitComponents(text)) {
      // The prefix decides which list a condition joins; a component with neither prefix is left
      // out.
      if (startsWith(component, "S_")) alternative.subject.push_back(component.substr(2));
      if (startsWith(component, "I_")) alternative.issuer.push_back(component.substr(2));
    }
    alternatives.push_back(std::move(alternative));
  }
  return alternatives;
}

CertComponents certComponents(std::string_view subject, std::string_view issuer,
                              std::string_view serial) {
  CertComponents components{splitComponents(subject), splitComponents(issuer)};
  // Added after the splitting, so the serial is taken as it stands. Only the each-condition mode
  // looks at it.
  components.subject.push_back("SN=" + std::string(serial));
  return components;
}

bool alternativePasses(const FilterAlternative& alternative, const CertComponents& cert,
                       FilterMode mode) {
  if (mode == FilterMode::kEachCondition) {
    return eachConditionTestPasses(alternative.issuer, cert.issuer) &&
           eachConditionTestPasses(alternative.subject, cert.subject);
  }
  // The flag allows partial common names for the subject only; an issuer CN must be equal as a
  // whole.
  return defaultTestPasses(alternative.issuer, cert.issuer, false) &&
         defaultTestPasses(alternative.subject, cert.subject, true);
}

}  // namespace capicomp
