#include "src/signin/cli_modes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "shared_signin/config.h"
#include "shared_signin/directory.h"
#include "shared_signin/net.h"
#include "shared_signin/record.h"
#include "src/signin/browsing_data.h"

namespace korvo::signin {

namespace {

[[noreturn]] void finish(std::FILE* stream, const std::string& line, int code) {
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
  std::exit(code);
}

[[noreturn]] void run_state_mode() {
  bool signed_in = false;
  {
    const SharedSigninConfig config = make_shared_signin_config(resolve_signin_dir());
    auto record = read_shared_record(config);
    signed_in = record && record.value().has_value();
  }
  finish(stdout, std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n",
         0);
}

[[noreturn]] void run_signout_mode() {
  std::optional<Result<bool, SigninError>> outcome;
  {
    const SharedSigninConfig config = make_shared_signin_config(resolve_signin_dir());
    const std::int64_t before = read_signed_out_at(config.dir);
    outcome.emplace(sign_out_everywhere(config));
    // The other shells learn of the sign-out only from a raised marker; one
    // that cannot be written is a failure of its directory, as for the lock.
    if (*outcome && read_signed_out_at(config.dir) <= before) outcome.emplace(SigninError::busy());
  }
  // The shells that run clear their own data when they see the marker; what
  // the others left on disk goes now.
  if (*outcome) forget_stored_website_data();
  if (!*outcome) {
    finish(stderr,
           "shared sign-in: sign-out failed (" + std::string(outcome->error().word()) + ")\n", 2);
  }
  finish(stdout,
         std::string("shared sign-in: signed out (") +
             (outcome->value() ? "record removed" : "no record") + ")\n",
         0);
}

}  // namespace

void run_cli_modes(const std::vector<std::string>& args) {
  auto given = [&](const char* flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
  };
  if (given(SIGNIN_STATE_SWITCH)) run_state_mode();
  if (given(SIGNOUT_SWITCH)) run_signout_mode();
}

}  // namespace korvo::signin
