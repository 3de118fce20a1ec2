#include "platform/gcrypt.hpp"

#include <gcrypt.h>

#include <mutex>

namespace qvl::platform {

void init_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    // Nothing here keeps long-term secrets: no locked secure memory.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace qvl::platform
