// Makes a self-signed server certificate for "localhost" and its private key, as the agent
// makes its own (agent/identity):
//   nuvarel-makecert CERTIFICATE.der PRIVATE_KEY.der
// Both files are written readable by the user only.

#include <cstdio>
#include <stdexcept>

#include "agent/identity/localhost_certificate.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CERTIFICATE.der PRIVATE_KEY.der\n", argv[0]);
    return 2;
  }
  try {
    agent::writeLocalhostCertificate(agent::makeLocalhostCertificate(), argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  return 0;
}
