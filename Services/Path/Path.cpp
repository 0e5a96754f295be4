/*
 * Puts argument checks and fixed result rules around the platform's environment, file and
 * directory calls. The functions that fill a buffer assert its pointer and size, then leave the
 * path work to the Env calls. A listing runs through a callback: PathFindFiles wraps the caller's
 * array in a FileFindNotify, and FileFindFiles reports each match to FileFound, which appends it.
 * No state is kept here between calls, but PathSetCurrentDirToModule changes the directory of the
 * whole process.
 */
#include "Services/Path/Path.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Linux/Common/Env.h"

void FileFindNotify::FileFound(u32 kind, u64 size, u64 writeTime, const wchar* path) {
    FileFindEntry* entry = m_entries->Extend(1);
    entry->kind = kind;
    entry->size = size;
    entry->writeTime = writeTime;
    StrCopy(entry->name, path, arrsize(entry->name));
}

void PathGetModulePath(wchar* dst, unsigned dstChars) {
    if (!ASSERT(dst) || !ASSERT(dstChars))
        return;
    EnvGetModulePath(dstChars, dst);
}

void PathGetModuleDir(wchar* dst, unsigned dstChars) {
    if (!ASSERT(dst) || !ASSERT(dstChars))
        return;
    EnvGetModulePath(dstChars, dst);
    PathGetDir(dst, dst, dstChars);
}

void PathSetCurrentDirToModule() {
    wchar dir[MAX_PATH_CHARS];
    PathGetModuleDir(dir, arrsize(dir));
    EnvSetCurrentDir(dir);
}

bool PathGetFullPath(wchar* dst, const wchar* path, unsigned dstChars) {
    if (!ASSERT(dst) || !ASSERT(dstChars))
        return false;
    return EnvGetFullPath(path, dstChars, dst) != 0;
}

bool PathGetFullPathFrom(unsigned dstChars, const wchar* baseDir, const wchar* path, wchar* dst) {
    if (!ASSERT(dst) || !ASSERT(dstChars))
        return false;
    return EnvGetFullPathFrom(path, dstChars, dst, baseDir) != 0;
}

bool PathIsFile(const wchar* path) { return PlatformFileExists(path) != 0; }

int PathMakeDirectory(const wchar* path, unsigned flags) {
    int reportExisting = (flags & PATH_MAKE_DIR_REPORT_EXISTING) ? 1 : 0;
    int result = (flags & PATH_MAKE_DIR_PARENTS) ? PlatformCreateDirectoryPath(path, reportExisting)
                                                 : PlatformCreateDirectory(path, reportExisting);
    // The range test relies on the order of the platform's result values: whatever lies outside
    // PLATFORM_DIR_OK to PLATFORM_DIR_EXISTS is reported as PLATFORM_DIR_FAILED.
    return result >= PLATFORM_DIR_OK && result <= PLATFORM_DIR_EXISTS ? result : PLATFORM_DIR_FAILED;
}

void PathRemoveDirectory(const wchar* path, unsigned flags) {
    wchar full[MAX_PATH_CHARS];
    // The chain climbs the full path, so for a relative path it can go on to parents that the
    // caller's text does not name.
    if (!EnvGetFullPath(path, arrsize(full), full))
        return;
    unsigned length = StrLen(full);
    // The removal comes before the flag test, so the named directory is tried in either case. The
    // first refusal, such as a directory with content, ends the chain.
    while (PlatformRemoveDirectory(full) && (flags & PATH_REMOVE_DIR_PARENTS)) {
        // Cut the last component and the separators around it.
        unsigned cut = length;
        while (cut && IsSlash(full[cut - 1]))
            --cut;
        while (cut && !IsSlash(full[cut - 1]))
            --cut;
        while (cut && IsSlash(full[cut - 1]))
            --cut;
        if (!cut || cut >= length)
            return;
        full[cut] = 0;
        length = cut;
    }
}

void PathFindFiles(TFArray<FileFindEntry>* entries, const wchar* pattern, unsigned options) {
    if (!ASSERT(entries))
        return;
    // Listings are long: grow by at least 64 entries at a time. A larger step the array
    // already has (it doubles as the array grows) is kept.
    if (entries->GetGrowStep() < 64)
        entries->SetGrowStep(64);
    FileFindNotify notify(entries);
    FileFindFiles(pattern, options, &notify);
}
