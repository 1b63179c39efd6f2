#include "agent/bridge/origin_policy.h"

#include <algorithm>

namespace agent {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Erases its origin from a set once the prompt for it is answered, however that ends.
class AskingGuard {
 public:
  AskingGuard(std::set<std::string>& asking, const std::string& origin)
      : asking_(asking), at_(asking.insert(origin).first) {}
  ~AskingGuard() { asking_.erase(at_); }
  AskingGuard(const AskingGuard&) = delete;
  AskingGuard& operator=(const AskingGuard&) = delete;

 private:
  std::set<std::string>& asking_;
  std::set<std::string>::iterator at_;
};

}  // namespace

std::optional<OriginPolicyMode> parseOriginPolicyMode(std::string_view text) {
  if (text == "ask") return OriginPolicyMode::ask;
  if (text == "list") return OriginPolicyMode::list;
  if (text == "any") return OriginPolicyMode::any;
  return std::nullopt;
}

std::vector<std::string> parseOriginList(std::string_view text) {
  std::vector<std::string> origins;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = trim(text.substr(0, comma));
    if (!item.empty()) origins.emplace_back(item);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return origins;
}

std::string formatOriginList(const std::vector<std::string>& origins) {
  std::string text;
  for (const std::string& origin : origins) {
    if (!text.empty()) text.append(", ");
    text.append(origin);
  }
  return text;
}

std::string originPromptText(std::string_view origin) {
  return std::string(origin) + " wants to use your certificates and cards";
}

OriginPolicy::OriginPolicy(OriginPolicyMode mode, std::vector<std::string> allowedOrigins,
                           OriginPrompt& prompt, SaveAllowedOrigins save)
    : mode_(mode), allowed_(std::move(allowedOrigins)), prompt_(prompt), save_(std::move(save)) {}

bool OriginPolicy::admits(const std::optional<std::string>& origin) {
  if (!origin || mode_ == OriginPolicyMode::any || listed(*origin)) return true;
  if (mode_ == OriginPolicyMode::list) return false;
  if (allowedThisRun_.contains(*origin)) return true;
  // A second request of an origin whose prompt is still open is not asked twice.
  if (deniedThisRun_.contains(*origin) || asking_.contains(*origin)) return false;

  OriginDecision decision;
  {
    const AskingGuard guard(asking_, *origin);
    decision = prompt_.askOrigin(*origin);
  }
  switch (decision) {
    case OriginDecision::alwaysAllow:
      allowed_.push_back(*origin);
      if (save_) save_(allowed_);
      return true;
    case OriginDecision::allow:
      allowedThisRun_.insert(*origin);
      return true;
    case OriginDecision::deny:
      break;
  }
  deniedThisRun_.insert(*origin);
  return false;
}

void OriginPolicy::removeAllowedOrigin(std::string_view origin) {
  const auto removed = std::remove(allowed_.begin(), allowed_.end(), origin);
  const bool wasListed = removed != allowed_.end();
  allowed_.erase(removed, allowed_.end());
  allowedThisRun_.erase(std::string(origin));
  deniedThisRun_.erase(std::string(origin));
  if (wasListed && save_) save_(allowed_);
}

// Origins are compared as the browser serialises them (lower-case scheme and host), exactly.
bool OriginPolicy::listed(std::string_view origin) const {
  return std::find(allowed_.begin(), allowed_.end(), origin) != allowed_.end();
}

}  // namespace agent
