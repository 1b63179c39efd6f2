#pragma once

namespace pkcs11host {

// Confines every thread of the process (the module's own ones too) to the system calls a
// PKCS#11 module needs to reach its token: files, local sockets (pcscd, a TPM resource
// manager, opencryptoki's slot daemon), memory, threads, time. Running programs, new
// processes, network sockets, tracing, signals to other processes and the terminal's input
// queue are refused with EPERM. False when the filter could not be installed.
bool confine();

}  // namespace pkcs11host
