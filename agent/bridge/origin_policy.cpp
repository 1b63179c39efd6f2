/*
 * Normalises allowed-origin entries and decides whether a page's origin may open a session. admits
 * settles what the mode, the list and this run's answers can settle, and passes the rest to
 * askFor. That refuses at once while the site is pausing, a prompt is open or another site is
 * ahead in line, and otherwise puts the question. The answer goes through decided, which updates
 * the list, the run's sets and the site's denials that later calls read.
 */
#include "agent/bridge/origin_policy.h"

#include <algorithm>
#include <string>

#include "agent/bridge/origin_parts.h"
#include "agent/bridge/origin_site.h"
#include "agent/request/bridge_request.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace agent {
namespace {

using platform::trim;

// Changes ASCII letters only, whatever the locale; other bytes stay as they are.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Whether `c` is in the host or the port of `parts`.
bool inAuthority(const OriginParts& parts, char c) {
  return parts.host.find(c) != std::string_view::npos ||
         (parts.port && parts.port->find(c) != std::string_view::npos);
}

// Why the parts of a lower-cased entry can never be a browser's origin; empty when they can
// be.
std::string originProblem(const OriginParts& parts) {
  if (parts.scheme.empty() ||
      parts.scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") !=
          std::string_view::npos) {
    return "the scheme is not one";
  }
  if (!parts.path.empty() && parts.path != "/") return "an origin has no path";
  if (inAuthority(parts, '*')) return "wildcards match nothing: list each origin";
  if (inAuthority(parts, '@')) return "an origin has no user name";
  if (parts.host.empty()) return "there is no host";
  if (!parts.port) return {};
  const std::string_view port = *parts.port;
  // The length and digit tests come first, so std::stoul gets one to five digits and cannot throw.
  // "65536" passes them and fails the range test.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos ||
      std::stoul(std::string(port)) > 65535) {
    return "the port is not a number from 0 to 65535";
  }
  return {};
}

// The origin as a browser sends it: without a trailing "/" and without the scheme's own port.
std::string serialised(const OriginParts& parts) {
  std::string origin = std::string(parts.scheme) + "://" + std::string(parts.host);
  const bool ownPort = (parts.scheme == "https" && parts.port == "443") ||
                       (parts.scheme == "http" && parts.port == "80");
  if (parts.port && !ownPort) origin.append(":").append(*parts.port);
  return origin;
}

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

CheckedOrigin checkOriginEntry(std::string_view entry) {
  std::string lower = lowerCase(entry);
  // Taken before the split, which would reject "null" for having no "://".
  if (lower == "null") return {lower, {}};
  if (entry == "*") return {std::string(entry), "wildcards match nothing: list each origin"};
  // The parts view `lower`, so it must stay unchanged until serialised has copied them.
  const std::optional<OriginParts> parts = splitOrigin(lower);
  if (!parts) return {std::string(entry), "no scheme: an origin reads like https://" + lower};
  std::string problem = originProblem(*parts);
  if (!problem.empty()) return {std::string(entry), std::move(problem)};
  return {serialised(*parts), {}};
}

std::vector<std::string> checkOriginList(
    const std::vector<std::string>& entries,
    const std::function<void(const std::string& entry, const std::string& problem)>& warn) {
  std::vector<std::string> checked;
  for (const std::string& entry : entries) {
    CheckedOrigin origin = checkOriginEntry(entry);
    if (!origin.problem.empty() && warn) warn(entry, origin.problem);
    if (std::find(checked.begin(), checked.end(), origin.origin) == checked.end()) {
      checked.push_back(std::move(origin.origin));
    }
  }
  return checked;
}

std::string originPromptText(std::string_view origin, std::string_view site,
                             std::uint32_t denyPauseMs) {
  // Whole minutes, rounded down but at least one: 150000 ms reads "2 minutes".
  const std::uint32_t minutes = std::max<std::uint32_t>(1, denyPauseMs / 60000);
  const std::string pause = std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  if (origin == "null") {
    return "A page opened from a file (null) wants to use your certificates and cards.\n\n"
           "Sandboxed frames of any site send the same origin: your answer holds for pages "
           "opened from a file, and sandboxed frames of any site. Deny keeps them from "
           "asking again for " +
           pause + ".";
  }
  return std::string(origin) + " wants to use your certificates and cards.\n\nDeny keeps " +
         std::string(site) + " and its other pages from asking again for " + pause + ".";
}

// The prompt is held by reference and must outlive its use here. The list is taken as given, and
// listed compares exactly, so entries must already be in the form checkOriginList produces.
OriginPolicy::OriginPolicy(OriginPolicyMode mode, std::vector<std::string> allowedOrigins,
                           OriginPrompt& prompt, SaveAllowedOrigins save, TickSource ticks)
    : mode_(mode),
      allowed_(std::move(allowedOrigins)),
      prompt_(prompt),
      save_(std::move(save)),
      ticks_(ticks ? std::move(ticks) : TickSource(platform::tickCount)) {}

void OriginPolicy::admits(const std::optional<std::string>& origin, Admitted admitted) {
  if (!origin) return admitted(true);
  // A browser's request without an Origin (an image, a link) is a page's, of an unknown
  // site: no policy admits it, and none can ask about it.
  if (*origin == kPageWithoutOrigin) return admitted(false);
  if (mode_ == OriginPolicyMode::any || listed(*origin)) return admitted(true);
  if (mode_ == OriginPolicyMode::list) return admitted(false);
  if (allowedThisRun_.contains(*origin)) return admitted(true);
  // Outlasts the site's pause: a denied origin stays refused for the run, while the pause holds
  // back the site's other origins.
  if (deniedThisRun_.contains(*origin)) return admitted(false);
  askFor(*origin, admitted);
}

void OriginPolicy::askFor(const std::string& origin, Admitted& admitted) {
  const std::string site = siteOfOrigin(origin);
  const std::uint32_t now = ticks_();
  // Tested before a place can be taken, so a site in its pause does not enter the line.
  if (pausing(site, now)) return admitted(false);
  // Refused now, not answered: the site's place in line brings its prompt after this one.
  if (prompting_ || !firstInLine(site, now)) {
    takePlace(site, now);
    return admitted(false);
  }
  leaveLine(site);

  const auto known = denials_.find(site);
  const std::string question =
      originPromptText(origin, site, pauseAfter(known == denials_.end() ? 0 : known->second.count));
  // Set before the call because the prompt may answer before it returns, as HeadlessOriginPrompt
  // does. Set afterwards, the flag would stay on and block later prompts.
  prompting_ = true;
  try {
    prompt_.askOrigin(origin, question,
                      [self = std::weak_ptr<OriginPolicy*>(self_), origin, site,
                       admitted = std::move(admitted)](OriginDecision decision) {
                        const auto policy = self.lock();
                        if (!policy) return;
                        (*policy)->prompting_ = false;
                        // The flag is cleared and the answer recorded before the caller hears it,
                        // so a callback that calls admits again meets the new state.
                        admitted((*policy)->decided(origin, site, decision));
                      });
  } catch (...) {
    // Left set, the flag would have askFor refuse every later question.
    prompting_ = false;
    throw;
  }
}

bool OriginPolicy::decided(const std::string& origin, const std::string& site,
                           OriginDecision decision) {
  // The site's own tries while it was being asked keep no place.
  leaveLine(site);
  switch (decision) {
    case OriginDecision::alwaysAllow:
      allowed_.push_back(origin);
      if (save_) save_(allowed_);
      return true;
    case OriginDecision::allow:
      allowedThisRun_.insert(origin);
      return true;
    case OriginDecision::deny:
      break;
  }
  deniedThisRun_.insert(origin);
  Denials& denials = denials_[site];
  ++denials.count;
  // Taken when the answer arrives, so the time the prompt stood open does not shorten the pause.
  denials.lastAt = ticks_();
  return false;
}

std::uint32_t OriginPolicy::pauseAfter(unsigned count) {
  std::uint32_t pause = kFirstPauseMs;
  // Counts 0, 1 and 5 give 1, 2 and 32 minutes; 6 reaches 64 and is cut to 60. Stopping at the
  // limit also keeps a large count from overflowing the product.
  for (unsigned i = 0; i < count && pause < kLongestPauseMs; ++i) pause *= 2;
  return std::min(pause, kLongestPauseMs);
}

// An entry exists only once decided has counted a Deny, so count - 1 does not go below zero, and
// one Deny gives the first pause. The unsigned difference survives the tick wrap: from 4294960000
// to 5000 is 12296 ms.
bool OriginPolicy::pausing(const std::string& site, std::uint32_t now) const {
  const auto denials = denials_.find(site);
  return denials != denials_.end() &&
         now - denials->second.lastAt < pauseAfter(denials->second.count - 1);
}

bool OriginPolicy::firstInLine(const std::string& site, std::uint32_t now) {
  // Only stale places ahead of `site` go. With A last trying 20 s ago and B 3 s ago, a call for C
  // removes A and returns false, since B still leads.
  while (!line_.empty() && line_.front().site != site &&
         now - line_.front().lastTry >= kPlaceKeptMs) {
    line_.pop_front();
  }
  return line_.empty() || line_.front().site == site;
}

void OriginPolicy::takePlace(const std::string& site, std::uint32_t now) {
  const auto place = std::find_if(line_.begin(), line_.end(),
                                  [&](const PlaceInLine& p) { return p.site == site; });
  if (place != line_.end()) {
    // Trying again renews the place without moving it, so frequent tries gain no ground.
    place->lastTry = now;
    return;
  }
  // Places given up behind the first make room before the line counts as full.
  std::erase_if(line_, [&](const PlaceInLine& p) { return now - p.lastTry >= kPlaceKeptMs; });
  if (line_.size() < kLineLength) line_.push_back({site, now});
}

void OriginPolicy::leaveLine(const std::string& site) {
  std::erase_if(line_, [&](const PlaceInLine& p) { return p.site == site; });
}

// The site's count of Denies stays, so a pause already running still holds for this origin. The
// list is saved only if the origin was on it, not when just an answer of this run was dropped.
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
