#include "agent/trust/trust_record.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "platform/file_contents.h"
#include "platform/owned_file.h"
#include "platform/paths.h"

namespace agent {
namespace {

std::string joined(const std::vector<std::string>& fingerprints) {
  std::string text;
  for (const std::string& fingerprint : fingerprints) text.append(fingerprint).append("\n");
  return text;
}

}  // namespace

std::string trustRecordFile() { return platform::userStateDirectory() + "/firefox-exceptions"; }

std::vector<std::string> recordedFingerprints(const std::string& recordFile) {
  std::vector<std::string> fingerprints;
  platform::OwnedFileText read = platform::readOwnedFile(recordFile);
  if (!read.refusal.empty()) throw std::runtime_error(read.refusal);
  const std::string text = read.text.value_or(std::string());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    if (end > at) fingerprints.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return fingerprints;
}

bool recordFingerprint(const std::string& recordFile, const std::string& fingerprint) {
  std::vector<std::string> fingerprints = recordedFingerprints(recordFile);
  // Matching is by exact text, so a different letter case counts as another fingerprint.
  if (std::find(fingerprints.begin(), fingerprints.end(), fingerprint) != fingerprints.end()) {
    return true;
  }
  fingerprints.push_back(fingerprint);
  return platform::replaceFile(recordFile, joined(fingerprints));
}

void forgetFingerprints(const std::string& recordFile,
                        const std::vector<std::string>& fingerprints) {
  std::vector<std::string> kept = recordedFingerprints(recordFile);
  std::erase_if(kept, [&](const std::string& fingerprint) {
    return std::find(fingerprints.begin(), fingerprints.end(), fingerprint) != fingerprints.end();
  });
  // Also reached when there was no record, where unlink merely fails.
  if (kept.empty()) {
    ::unlink(recordFile.c_str());
  } else {
    platform::replaceFile(recordFile, joined(kept));
  }
}

}  // namespace agent
