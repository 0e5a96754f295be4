#include "App/AppMain.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Standalone/Error.h"
#include "Services/Cmd/Cmd.h"

namespace {

// Written once before the first event context exists, only read afterwards.
wchar s_scriptPath[MAX_PATH_CHARS];

// Records nothing: with both behaviours 0 every assertion, fatal error and unhandled
// fault ends the process with exit code 1 right after the report.
int AppErrorReportHandler(const IErrorReportInfo&) { return 0; }

}  // namespace

int AppParseCommandLine(const wchar* text) {
    CCmdParserSimple parser(1, 0, nullptr);
    if (!parser.Parse(text))
        return 0;
    StrCopy(s_scriptPath, parser.GetString(1u), MAX_PATH_CHARS);
    // The script and what it opens by relative names are found from its own folder.
    wchar dir[MAX_PATH_CHARS];
    PathGetDir(dir, s_scriptPath, MAX_PATH_CHARS);
    if (dir[0])
        EnvSetCurrentDir(dir);
    return 1;
}

const wchar* AppGetScriptPath() { return s_scriptPath; }

int AppMain() {
    ErrorSetHandler(AppErrorReportHandler, ERROR_ASSERT_TERMINATE, ERROR_EXCEPT_TERMINATE);
    AppParseCommandLine(nullptr);
    return 0;
}
