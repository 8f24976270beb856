#include "src/signin/handoff.h"

namespace korvo::signin {

std::string StartupHandoff(const std::string& start_address) { return start_address; }

}  // namespace korvo::signin
