#include "Core/Platform/Linux/Standalone/Folders.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Core/Platform/Linux/Common/File.h"

namespace {

wchar s_appFolder[MAX_PATH_CHARS];
wchar s_dataFolder[MAX_PATH_CHARS];

void SetFolder(wchar* folder, const wchar* path) {
    wchar full[MAX_PATH_CHARS];
    if (!ASSERT(path) || !EnvGetFullPath(path, arrsize(full), full))
        return;
    if (PlatformCreateDirectoryPath(full, 0) != PLATFORM_DIR_OK)
        return;
    StrCopy(folder, full, MAX_PATH_CHARS);
}

}  // namespace

void PlatformInitFolders() {
    wchar module[MAX_PATH_CHARS];
    EnvGetModulePath(arrsize(module), module);
    PathGetDir(s_appFolder, module, arrsize(s_appFolder));
    StrCopy(s_dataFolder, s_appFolder, arrsize(s_dataFolder));
}

// A buffer without room for even the terminator can only be a caller's mistake, and its
// caller would go on with a folder it never received: both getters assert on it.
void PlatformGetAppFolder(unsigned chars, wchar* buffer) {
    if (ASSERT(buffer) && ASSERT(chars))
        StrCopy(buffer, s_appFolder, chars);
}

void PlatformGetDataFolder(unsigned chars, wchar* buffer) {
    if (ASSERT(buffer) && ASSERT(chars))
        StrCopy(buffer, s_dataFolder, chars);
}

void PlatformSetAppFolder(const wchar* path) { SetFolder(s_appFolder, path); }
void PlatformSetDataFolder(const wchar* path) { SetFolder(s_dataFolder, path); }
