#pragma once
// Whether vendor modules run in module hosts here (module_host.h), or in this process.

#include <string>

namespace pkcs11comp::token {

// p11-kit's RPC client, which starts the host.
inline constexpr char kClientLibrary[] = NUVAREL_P11_MODULE_PATH "/p11-kit-client.so";

// Whether modules run in hosts: the host program (beside the running executable, else beside
// this library), p11-kit's client and the client's server address are there. The address is
// P11_KIT_SERVER_ADDRESS = "|" + host program, read by the client from the environment: a
// program with threads must have set it before starting them, since setting the environment
// races with every thread reading it; a program that has not and is still single-threaded
// gets it set here. Decided once; when false, diagnose() said why once.
bool moduleHostAvailable();
// The host program to use instead of the search (tests of the linked logic). Call before
// moduleHostAvailable() is first asked.
void setModuleHostProgram(std::string path);

}  // namespace pkcs11comp::token
