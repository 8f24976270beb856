#include "src/signin/cli_modes.h"

namespace korvo::signin {

void run_cli_modes(const std::vector<std::string>& /*args*/) {}

}  // namespace korvo::signin
