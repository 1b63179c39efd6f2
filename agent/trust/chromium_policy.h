#pragma once
// Chromium's Local Network Access prompt ("... wants to access other apps and services on this
// device") stands before every public site's first call to the agent on 127.0.0.1. An
// administrator can grant it to the sites the agent serves with a managed policy file, which
// --trust-browsers writes when run as root with originPolicy = list and --untrust-browsers
// removes. Only that one file is ever written or removed.

#include <string>
#include <string_view>
#include <vector>

namespace agent {

// Where Debian's Chromium reads an administrator's policies.
inline constexpr char kChromiumPolicyFolder[] = "/etc/chromium/policies/managed";
inline constexpr char kChromiumPolicyFileName[] = "nuvarel-local-network.json";

// The policy that grants the prompt for a Chromium major version: LoopbackNetworkAllowedForUrls
// from 146 on (loopback only), LocalNetworkAccessAllowedForUrls before (which also opens the
// local network, so it is not written for the releases that know the narrower one). 0, an
// unknown version, is taken as a current release.
std::string_view localNetworkPolicyName(int chromiumMajor);

// The major version `chromium --version` reports; 0 when it cannot be told.
int installedChromiumMajor();

// The policy file's text: `policyName` listing each of `origins` that is a page's origin
// (scheme://host[:port]); "null" and entries that can never match a page are left out.
std::string chromiumPolicyText(std::string_view policyName,
                               const std::vector<std::string>& origins);

// Writes the policy file into `folder` (made when missing), readable by every user as
// Chromium needs, replacing the one written before. Returns the file's path. Throws
// std::runtime_error when it cannot be written.
std::string writeChromiumPolicy(const std::string& folder, std::string_view policyName,
                                const std::vector<std::string>& origins);

// What --trust-browsers (`trust`) or --untrust-browsers does with the policy in `folder`: as
// root, with originPolicy = list (`listPolicy`), trust writes it for `allowedOrigins` (or
// removes it when none of them can be granted), untrust removes it; otherwise it is left
// alone. Returns the line that tells the user what was done, empty when there is nothing to
// tell. Throws std::runtime_error when the file cannot be written or removed.
std::string applyChromiumPolicy(bool trust, bool listPolicy,
                                const std::vector<std::string>& allowedOrigins,
                                const std::string& folder = kChromiumPolicyFolder);

// Removes the policy file from `folder`. Returns its path when there was one, else empty.
// Throws std::runtime_error when it is there and cannot be removed.
std::string removeChromiumPolicy(const std::string& folder);

}  // namespace agent
