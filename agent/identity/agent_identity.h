#pragma once
// The agent's own certificate and key, one pair per user, in the user's state folder
// ($XDG_STATE_HOME/nuvarel, default ~/.local/state/nuvarel): apart from the store in
// ~/.local/share/nuvarel, so that clearing the store leaves the browsers' trust alone. Used
// when the settings name no certificate of their own. The agent can always make the pair
// again, so one that is missing or cannot be used is made anew at start (and so at every
// restart) instead of ending the agent; the pair that earlier releases kept in
// ~/.local/share/nuvarel moves here, so that an upgrade keeps the trust the user gave it.

#include <string>

namespace agent {

inline constexpr char kOwnCertificateName[] = "localhost-cert.der";
inline constexpr char kOwnPrivateKeyName[] = "localhost-key.der";

struct OwnIdentity {
  enum class Change {
    none,    // the pair in the folder is used as it is
    moved,   // the former folder's pair moved into the folder
    made,    // there was none: a new pair
    remade,  // the pair in the folder could not be used: a new one in its place
  };
  std::string certificateFile;
  std::string privateKeyFile;
  std::string certificateDer;
  std::string privateKeyDer;  // the caller wipes it once used
  Change change = Change::none;
  std::string movedFrom;               // moved: the former folder
  std::string reason;                  // remade: why the old pair could not be used
  std::string replacedCertificateDer;  // remade: the old certificate, when it could be read
};

// The pair in `folder` (created when missing, with the private-folder checks), moved there
// from `formerFolder` or made as the above says. Throws std::runtime_error when the folder
// cannot be used or a new pair cannot be written.
OwnIdentity loadOwnIdentity(const std::string& folder, const std::string& formerFolder);

// Where earlier releases kept the pair: ~/.local/share/nuvarel.
std::string formerIdentityFolder();

}  // namespace agent
