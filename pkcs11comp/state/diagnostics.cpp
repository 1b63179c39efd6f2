/*
 * Sends each line to the installed sink, or to standard error while there is none.
 */
#include "pkcs11comp/state/diagnostics.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace pkcs11comp {
namespace {

std::mutex sinkMutex;
DiagnosticSink currentSink = nullptr;
void* currentContext = nullptr;

}  // namespace

void setDiagnosticSink(DiagnosticSink sink, void* context) {
  const std::lock_guard lock(sinkMutex);
  currentSink = sink;
  currentContext = context;
}

void diagnose(std::string_view line) {
  const std::string text(line);
  // Held during the sink call too: a change of sink waits for it, and a sink must not call
  // diagnose itself.
  const std::lock_guard lock(sinkMutex);
  if (currentSink) {
    currentSink(currentContext, text.c_str());
  } else {
    std::fprintf(stderr, "ZovaPkcs11ATX: %s\n", text.c_str());
  }
}

}  // namespace pkcs11comp
