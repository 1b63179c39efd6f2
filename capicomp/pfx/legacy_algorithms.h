#pragma once
// PFX files of older exports protect their certificates with RC2 and need OpenSSL's "legacy"
// provider. Loading it alone would stop "default" from loading by itself, so both are loaded
// explicitly, once per process, and released when the library is unloaded.

namespace capicomp {

// Safe to call from every operation; a missing legacy module leaves modern files working.
void loadLegacyAlgorithms();

}  // namespace capicomp
