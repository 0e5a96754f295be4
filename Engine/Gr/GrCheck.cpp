/*
 * Sends one refusal both to the error log and to the thread's buffer.
 */
#include "Engine/Gr/GrCheck.h"

#include "Core/Basics/Str.h"

void GrRefuse(const char* function, const char* text) {
    LogWrite(LOG_TYPE_ERROR, "%s: %s", function, text);
    StrPrintf(g_grLastRefusal, sizeof(g_grLastRefusal), "%s: %s", function, text);
}
