/*
 * Reports a compartment change to the engine by reading the current value and passing it to
 * TsfPostState, which drops it while text services are disabled.
 */
#include "Engine/Input/IME/CtfCompartment.h"

#include "Engine/Input/IME/Ctf.h"

using namespace Platform;

void CtfCompartmentChanged(TsfCompartment compartment) {
    const TsfFunctions* tsf = TsfLoad();
    if (!tsf || !tsf->GetCurrentLanguage || !tsf->GetCompartmentValue)
        return;
    u32 language = tsf->GetCurrentLanguage();
    u32 value = 0;
    if ((language & 0x3FF) == 0x12) {
        // For Korean only the conversion compartment says whether input is open.
        if (compartment != TSF_COMPARTMENT_KOREAN)
            return;
        TsfPostState(tsf->GetCompartmentValue(compartment, &value) && value == 1, language);
        return;
    }
    // Read whichever compartment changed, since outside Korean the open/close value alone is
    // reported.
    tsf->GetCompartmentValue(TSF_COMPARTMENT_OPENCLOSE, &value);
    TsfPostState(value, language);
}
