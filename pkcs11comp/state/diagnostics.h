#pragma once
// Lines for the person reading the agent's log, never for the page: what a module said on
// standard error, why a module was refused (its path, its return value), a PIN counter's
// flags. The agent hands the component a sink once, right after loading it (the export
// SetDiagnosticSink); until then, and in a program that never sets one, lines go to standard
// error. The sink may be called from any thread of the component, until the library is
// unloaded. Never pass a secret.

#include <string_view>

namespace pkcs11comp {

// `line` is UTF-8 without a line end; `context` is what was given with the sink.
using DiagnosticSink = void (*)(void* context, const char* line);

// Null `sink` goes back to standard error.
void setDiagnosticSink(DiagnosticSink sink, void* context);
void diagnose(std::string_view line);

}  // namespace pkcs11comp
