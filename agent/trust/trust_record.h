#pragma once
// The certificates the agent ever wrote Firefox exceptions for, by fingerprint, one a line in
// a file of the user's state folder: --untrust-browsers takes out the lines of every one of
// them, also of certificates the agent no longer has (an earlier build's, a replaced one).

#include <string>
#include <vector>

namespace agent {

// The state folder's record file.
std::string trustRecordFile();

// The fingerprints in the record; empty when there is none. The record is read as a settings
// file is (platform/owned_file.h): one another account could have written is not used, and
// std::runtime_error names it and why. The two below throw the same, leaving it as it is.
std::vector<std::string> recordedFingerprints(const std::string& recordFile);
// Adds `fingerprint` unless it is there. False when the file could not be written.
bool recordFingerprint(const std::string& recordFile, const std::string& fingerprint);
// Takes `fingerprints` out of the record (the file goes once it is empty).
void forgetFingerprints(const std::string& recordFile,
                        const std::vector<std::string>& fingerprints);

}  // namespace agent
