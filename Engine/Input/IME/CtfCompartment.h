// The compartment event sink's engine side: the keyboard's open state and the Korean
// conversion state reach the engine as state records.
#pragma once

#include "Core/Basics/Types.h"
#include "Platform/Ime/Tsf.h"

// A watched compartment changed its value.
void CtfCompartmentChanged(Platform::TsfCompartment compartment);
