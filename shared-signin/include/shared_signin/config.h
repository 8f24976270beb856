// What every operation of the sign-in library is given.
#pragma once

#include <chrono>
#include <filesystem>

#include "shared_signin/net.h"
#include "shared_signin/vault.h"

namespace korvo::signin {

// Built fresh by the caller for one operation; nothing in it is cached.
struct SharedSigninConfig {
  VaultSpec vault;                      // make_vault_spec()
  std::filesystem::path dir;            // resolve_signin_dir()
  std::chrono::milliseconds lock_wait;  // DEVICE_LOCK_WAIT
  HttpClient client;                    // build_http_client()
};

// The configuration of one operation on the sign-in directory `dir`.
SharedSigninConfig make_shared_signin_config(std::filesystem::path dir);

}  // namespace korvo::signin
