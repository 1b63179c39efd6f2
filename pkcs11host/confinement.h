#pragma once

namespace pkcs11host {

// Confines every thread of the process (the module's own ones too) to the system calls a
// PKCS#11 module needs to reach its token: files, local sockets (pcscd, a TPM resource
// manager, opencryptoki's slot daemon), memory, threads, time. Running programs, new
// processes, network sockets, tracing, signals to other processes and the terminal's input
// queue are refused with EPERM. Installs the filter prepareConfinement() built; false when it
// was not asked for, could not be built or could not be installed.
bool confine();
// Starts building confine()'s filter on a thread of its own, so that it is ready by the time
// the module has loaded. Once, before confine().
void prepareConfinement();

}  // namespace pkcs11host
