#pragma once
// libgcrypt, set up once for the whole process: the updater's signature
// check, VNC Authentication's DES and the simulators' SHA-256 share it.

namespace qvl::platform {

// Safe to call from any thread, any number of times; every user of
// libgcrypt calls it before its first gcry_* call.
void init_gcrypt();

}  // namespace qvl::platform
