// The input-method manager's table served by the X input method (see Platform/User/UserXim.h).
#pragma once

#include "Platform/Ime/Imm.h"

namespace Platform {

// Null unless the window system opened an X input method.
const ImmFunctions* ImmXimFunctions();
// Forgets the windows' contexts (tests).
void ImmXimReset();

}  // namespace Platform
