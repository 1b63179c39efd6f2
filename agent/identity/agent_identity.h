#pragma once
// The agent's own certificate and key, one pair per user, in the user's state folder
// ($XDG_STATE_HOME/nuvarel, default ~/.local/state/nuvarel): apart from the store in
// ~/.local/share/nuvarel, so that clearing the store leaves the browsers' trust alone. Used
// when the settings name no certificate of their own. The agent can always make the pair
// again, so one that is missing or cannot be used is made anew at start (and so at every
// restart) instead of ending the agent; the pair that earlier releases kept in
// ~/.local/share/nuvarel moves here, so that an upgrade keeps the trust the user gave it.
// Every file is read as a settings file is (platform/owned_file.h): one that another account
// could have written or placed is not used. A folder that cannot be used (another account's,
// writable by others) is left alone: the pair is made for this run only, in memory.

#include <string>

namespace agent {

inline constexpr char kOwnCertificateName[] = "localhost-cert.der";
inline constexpr char kOwnPrivateKeyName[] = "localhost-key.der";

struct OwnIdentity {
  enum class Change {
    none,       // the pair in the folder is used as it is
    moved,      // the former folder's pair moved into the folder
    made,       // there was none: a new pair
    remade,     // the pair in the folder could not be used: a new one in its place
    temporary,  // the folder could not be used: a new pair in memory, lost when the agent ends
  };
  std::string certificateFile;  // empty when temporary
  std::string privateKeyFile;   // empty when temporary
  std::string certificateDer;
  std::string privateKeyDer;  // the caller wipes it once used
  Change change = Change::none;
  std::string movedFrom;  // moved: the former folder
  std::string reason;     // remade: why the old pair could not be used; temporary: the folder
  std::string replacedCertificateDer;  // remade: the old certificate, when it could be read
};

// The pair in the state folder (platform::userStateDirectory(), created when missing), moved
// there from formerIdentityFolder() or made as the above says. Throws std::runtime_error when
// a new pair cannot be made or written.
OwnIdentity loadOwnIdentity();

// Where earlier releases kept the pair: ~/.local/share/nuvarel.
std::string formerIdentityFolder();

}  // namespace agent
