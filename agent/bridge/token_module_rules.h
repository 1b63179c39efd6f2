#pragma once
// How the agent sees the token component's use of a PKCS#11 module, which every private copy
// of the component loads as the same library: the first session whose GetCardStatus
// initialises it holds it until its Logout, and another session's C_Initialize fails meanwhile
// (GetCardStatus answers 1, GetErrorCode 36866). The agent keeps module calls of different
// sessions apart, and can free a module that an idle session holds by logging it out.

#include <string_view>

#include "agent/bridge/component_session.h"

namespace agent {

// The token component's export that initialises a module (answering "0" once it holds one),
// the one that releases it, and how a failed initialisation is told.
inline constexpr std::string_view kTakesTokenModule = "GetCardStatus";
inline constexpr std::string_view kReleasesTokenModule = "Logout";
inline constexpr std::string_view kReadsErrorCode = "GetErrorCode";
inline constexpr std::string_view kModuleInUseCode = "36866";
// For the agent's log: which module, slot and token a successful GetCardStatus chose.
inline constexpr std::string_view kDescribesTokenInUse = "NuvarelTokenInUse";

// Whether a call of `function` in `session` may run code of a PKCS#11 module: every call of
// a session that holds one, and those that load and initialise modules.
bool entersTokenModule(const ComponentSession& session, std::string_view function);

// Notes what a completed call did to the session's hold: `text` is the export's result.
void noteTokenModuleUse(ComponentSession& session, std::string_view function,
                        std::string_view text);

}  // namespace agent
