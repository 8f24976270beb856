/*
 * Assembles the settings of one operation from other modules' defaults; the process stops if no
 * HTTPS client can be built.
 */
#include "shared_signin/config.h"

#include <utility>

#include "shared_signin/lock.h"

namespace korvo::signin {

SharedSigninConfig make_shared_signin_config(std::filesystem::path dir) {
  return SharedSigninConfig{make_vault_spec(), std::move(dir), DEVICE_LOCK_WAIT,
                            build_http_client()};
}

}  // namespace korvo::signin
