#pragma once
// Which pages may open component sessions. Any web page on any origin can reach the agent on
// 127.0.0.1, so opening a session is checked against the page's Origin header; calls within
// an open session are not checked again.
//
//   any   every request may open a session (the agent without a user interface)
//   list  only the origins in allowedOrigins may
//   ask   an origin in allowedOrigins may; the first time another one tries, the user is
//         asked through an OriginPrompt (Allow, Always allow, Deny), and the answer holds for
//         the origin for the rest of the run; "Always allow" also adds the origin to
//         allowedOrigins and saves the list. A prompt nobody answers ends as Deny.
//
// In ask mode pages are counted by site (siteOfOrigin), since one site has as many origins
// as it makes up subdomains. A Deny makes the rest of its site wait before it may prompt
// again: one minute, doubled with every further Deny of the site, up to an hour. One prompt
// is open at a time; a page that tries meanwhile is refused at once, and its site takes a
// place in line (one place per site, kept while the site keeps trying): when the prompt
// closes, the site first in line is the next one asked. So a site that makes up origins
// holds one place and, once denied, none, however fast it tries.
//
// A request without an Origin header comes from a local program, not from a page, and is
// always allowed; a page's request that a browser sent without one is marked
// kPageWithoutOrigin by the parser and never admitted. "null" is what pages opened from a
// file send, and sandboxed frames of any site too: it is an origin like any other, admitted
// when listed (or allowed in the prompt, which says so). Single-threaded: call from the
// agent's loop only.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace agent {

enum class OriginPolicyMode { ask, list, any };

// "ask", "list" or "any"; nullopt for anything else.
std::optional<OriginPolicyMode> parseOriginPolicyMode(std::string_view text);
// The items of a comma-separated list, blanks around each trimmed, empty items dropped.
std::vector<std::string> parseOriginList(std::string_view text);
// The list as the settings file holds it: items joined by ", ".
std::string formatOriginList(const std::vector<std::string>& origins);

// An allowedOrigins entry as a browser sends origins: "scheme://host[:port]" in lower case,
// without a trailing "/" or the scheme's default port, or "null". `problem` is empty when the
// entry can match a page's Origin; otherwise it says why it never can, and `origin` is the
// entry as written.
struct CheckedOrigin {
  std::string origin;
  std::string problem;
};
CheckedOrigin checkOriginEntry(std::string_view entry);
// Every entry checked: each normalised, and `warn` told each that can never match (kept as
// written, so that the user sees and removes it).
std::vector<std::string> checkOriginList(
    const std::vector<std::string>& entries,
    const std::function<void(const std::string& entry, const std::string& problem)>& warn);

enum class OriginDecision { allow, alwaysAllow, deny };

// Asks the user whether a page's origin may use the agent. Implementations: the desktop's
// dialog, and HeadlessOriginPrompt where nothing can be shown.
class OriginPrompt {
 public:
  // A prompt left unanswered this long ends as deny.
  static constexpr unsigned kUnansweredSeconds = 60;

  // Told the answer once, on the agent's loop.
  using Answered = std::function<void(OriginDecision)>;

  virtual ~OriginPrompt() = default;
  // Puts the question and returns; the loop serves requests while the user thinks, and
  // `answered` hears the answer, before this returns when none can be asked. `origin` is the
  // header's value as sent, `question` the text to show (originPromptText). A dialog closed
  // without a button is deny; a prompt that goes while its question is open never answers it.
  virtual void askOrigin(const std::string& origin, const std::string& question,
                         Answered answered) = 0;
};

// The question the prompt puts to the user about `origin` of `site`, saying how long a Deny
// keeps the site from asking again; for "null" it says who sends that origin.
std::string originPromptText(std::string_view origin, std::string_view site,
                             std::uint32_t denyPauseMs);

// No dialog can be shown: an origin that is not listed is denied.
class HeadlessOriginPrompt final : public OriginPrompt {
 public:
  void askOrigin(const std::string&, const std::string&, Answered answered) override {
    answered(OriginDecision::deny);
  }
};

class OriginPolicy {
 public:
  // Told the whole list after "Always allow" added to it or removeAllowedOrigin took from it;
  // keeps it (in the settings file). A failure to keep it is the callee's to report: the
  // change holds for this run all the same.
  using SaveAllowedOrigins = std::function<void(const std::vector<std::string>&)>;
  // Monotonic milliseconds, truncated to 32 bits (compared by difference).
  using TickSource = std::function<std::uint32_t()>;

  // The wait after a site's first Deny; each further Deny doubles it, up to kLongestPauseMs.
  static constexpr std::uint32_t kFirstPauseMs = 60 * 1000;
  static constexpr std::uint32_t kLongestPauseMs = 60 * 60 * 1000;
  // A site in line that has not tried for this long has given up its place.
  static constexpr std::uint32_t kPlaceKeptMs = 15 * 1000;
  // Sites in line at most; one more is refused without a place until a place is free.
  static constexpr std::size_t kLineLength = 1024;

  OriginPolicy(OriginPolicyMode mode, std::vector<std::string> allowedOrigins, OriginPrompt& prompt,
               SaveAllowedOrigins save = {}, TickSource ticks = {});
  OriginPolicy(const OriginPolicy&) = delete;
  OriginPolicy& operator=(const OriginPolicy&) = delete;

  // Told whether the request may open its session, once, on the agent's loop.
  using Admitted = std::function<void(bool admitted)>;

  // Tells `admitted` whether a request whose Origin header is `origin` (nullopt: none sent)
  // may open a session: before this returns, unless in ask mode the prompt asks the user;
  // then once the user has answered. An answer that comes after the policy has gone is
  // dropped.
  void admits(const std::optional<std::string>& origin, Admitted admitted);

  OriginPolicyMode mode() const { return mode_; }
  void setMode(OriginPolicyMode mode) { mode_ = mode; }
  // In the order they were listed or added.
  const std::vector<std::string>& allowedOrigins() const { return allowed_; }
  // Takes `origin` off the list (and the answers of this run) and saves the list; the next
  // session it opens is checked afresh.
  void removeAllowedOrigin(std::string_view origin);

 private:
  struct Denials {
    unsigned count = 0;
    std::uint32_t lastAt = 0;  // when the last one was answered
  };
  struct PlaceInLine {
    std::string site;
    std::uint32_t lastTry;
  };

  bool listed(std::string_view origin) const;
  void askFor(const std::string& origin, Admitted& admitted);
  // What the user's answer about `origin` of `site` leaves; whether it admits.
  bool decided(const std::string& origin, const std::string& site, OriginDecision decision);
  // How long the site waits after its next Deny, with `count` Denies so far.
  static std::uint32_t pauseAfter(unsigned count);
  bool pausing(const std::string& site, std::uint32_t now) const;
  // Whether `site` may prompt now that no prompt is open: it is first in line, or the line
  // is empty. Takes out places given up on the way.
  bool firstInLine(const std::string& site, std::uint32_t now);
  void takePlace(const std::string& site, std::uint32_t now);
  void leaveLine(const std::string& site);

  OriginPolicyMode mode_;
  std::vector<std::string> allowed_;
  OriginPrompt& prompt_;
  SaveAllowedOrigins save_;
  TickSource ticks_;
  std::set<std::string> allowedThisRun_;
  std::set<std::string> deniedThisRun_;
  std::map<std::string, Denials> denials_;  // per site
  std::deque<PlaceInLine> line_;            // sites waiting for a prompt, first come first
  bool prompting_ = false;  // a question is open; the loop serves other requests meanwhile
  // What the prompt's answer holds weakly: it comes later, maybe after the policy has gone.
  std::shared_ptr<OriginPolicy*> self_ = std::make_shared<OriginPolicy*>(this);
};

}  // namespace agent
