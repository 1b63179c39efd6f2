#pragma once
// How the agent sees the token component's use of a card. A session whose GetCardStatus
// answers "0" holds the card it chose (module file, slot and token, as NuvarelTokenInUse
// describes it) until its Logout, its next GetCardStatus (but one in the PFX mode, which
// answers 2 and touches no card) or its end; one card has one holder.
// Before a search, the component is told the cards other sessions hold (NuvarelAvoidTokens,
// one description a line), passes them over and, when it finds no other card, answers as for
// a module in use: GetCardStatus 1, GetErrorCode 36866. A component where sessions share one
// instance of a module (the module in-process) answers that by itself. The agent can free a
// card that an idle session holds by logging that session out.

#include <string_view>

namespace agent {

inline constexpr std::string_view kTakesTokenModule = "GetCardStatus";
inline constexpr std::string_view kReleasesTokenModule = "Logout";
inline constexpr std::string_view kReadsErrorCode = "GetErrorCode";
inline constexpr std::string_view kModuleInUseCode = "36866";
inline constexpr char kDescribesTokenInUse[] = "NuvarelTokenInUse";
inline constexpr char kAvoidsTokens[] = "NuvarelAvoidTokens";

}  // namespace agent
