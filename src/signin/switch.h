// The shared sign-in switch.
#pragma once

namespace korvo::signin {

// False only when KORVO_SHARED_SIGNIN, trimmed of white space, is exactly
// "0". Read afresh at every call.
bool is_shared_signin_enabled();

}  // namespace korvo::signin
