// The application folder (where "Corvane.log" and "MemLeak.log" are written) and the
// data folder. Both start as the executable's folder with a trailing backslash.
#pragma once

#include "Core/Basics/Types.h"

void PlatformInitFolders();
void PlatformGetAppFolder(unsigned chars, wchar* buffer);
void PlatformGetDataFolder(unsigned chars, wchar* buffer);
// The full form of path becomes the folder when every directory along it exists or
// could be created; otherwise the folder stays as it was.
void PlatformSetAppFolder(const wchar* path);
void PlatformSetDataFolder(const wchar* path);
