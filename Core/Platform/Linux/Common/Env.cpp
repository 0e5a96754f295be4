#include "Core/Platform/Linux/Common/Env.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"

namespace {

void* s_instance;

bool IsSeparator(wchar c) { return c == '\\' || c == '/'; }

// Copies system text into dst only when it fits whole; "" otherwise. Measured first and
// converted straight into dst: a value of any length is either whole or absent, never cut.
void CopyWhole(const char* text, unsigned chars, wchar* dst) {
    u64 units = 0;
    for (const char* p = text; *p;)
        units += Utf8Next(p) >= 0x10000 ? 2 : 1;
    if (units + 1 > chars) {
        dst[0] = 0;
        return;
    }
    StrSystemToUtf16(dst, text, chars);
}

bool EqualNoCase(const char* a, const char* b, size_t length) {
    return strlen(b) == length && !StrCmpI(a, b, static_cast<unsigned>(length));
}

// Looks segment (length bytes) up in the directory dir without ASCII case; the
// smallest matching name (byte order) wins so that the choice does not depend on the
// directory's order. False when no entry matches.
bool FindNoCase(const char* dir, const char* segment, size_t length, char* found, size_t foundBytes) {
    DIR* listing = opendir(*dir ? dir : ".");
    if (!listing)
        return false;
    bool any = false;
    while (dirent* entry = readdir(listing)) {
        if (!EqualNoCase(segment, entry->d_name, length))
            continue;
        if (!any || strcmp(entry->d_name, found) < 0) {
            size_t bytes = strlen(entry->d_name) + 1;
            if (bytes > foundBytes)
                continue;
            memcpy(found, entry->d_name, bytes);
            any = true;
        }
    }
    closedir(listing);
    return any;
}

// Rewrites a missing system path with the on-disk spelling of each segment that can be
// found without case; with keepLast, the last segment stays as given (its folder is not
// read). Leaves path as it was when the result would not fit.
void ResolveCase(char* path, unsigned chars, bool keepLast) {
    char out[PATH_MAX];
    size_t used = 0;
    const char* p = path;
    while (*p == '/')
        out[used++] = *p++;
    out[used] = 0;
    while (*p) {
        const char* segment = p;
        while (*p && *p != '/')
            ++p;
        size_t length = p - segment;
        if (used + length + 1 > sizeof(out))
            return;
        memcpy(out + used, segment, length);
        out[used + length] = 0;
        struct stat info;
        bool dots = (length == 1 && segment[0] == '.') || (length == 2 && segment[0] == '.' && segment[1] == '.');
        if (!dots && lstat(out, &info) != 0) {
            out[used] = 0;
            char found[NAME_MAX + 1];
            const bool last = !*p || !p[strspn(p, "/")];
            if ((keepLast && last) || !FindNoCase(out, segment, length, found, sizeof(found))) {
                // Not there in any case: this and the rest stay as given.
                size_t rest = strlen(segment);
                if (used + rest + 1 > sizeof(out))
                    return;
                memcpy(out + used, segment, rest + 1);
                used += rest;
                break;
            }
            length = strlen(found);
            if (used + length + 1 > sizeof(out))
                return;
            memcpy(out + used, found, length + 1);
        }
        used += length;
        while (*p == '/' && used + 1 < sizeof(out))
            out[used++] = *p++;
        out[used] = 0;
    }
    if (used + 1 <= chars)
        memcpy(path, out, used + 1);
}

// The module file mapped at address, from the process's mapping list.
bool ModuleOfAddress(const void* address, char* path, size_t bytes) {
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps)
        return false;
    bool found = false;
    char line[PATH_MAX + 128];
    unsigned long wanted = reinterpret_cast<unsigned long>(address);
    while (!found && fgets(line, sizeof(line), maps)) {
        unsigned long begin = 0;
        unsigned long end = 0;
        int nameAt = 0;
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &begin, &end, &nameAt) < 2 || !nameAt)
            continue;
        if (wanted < begin || wanted >= end || line[nameAt] != '/')
            continue;
        line[strcspn(line, "\n")] = 0;
        snprintf(path, bytes, "%s", line + nameAt);
        found = true;
    }
    fclose(maps);
    return found;
}

bool IsExistingDirectory(const wchar* path) {
    char system[PATH_MAX];
    struct stat info;
    return PlatformPathToSystem(path, system, sizeof(system)) && stat(system, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool PlatformPathToSystem(const wchar* path, char* dst, unsigned chars, u32 lookup) {
    if (!ASSERT(path) || !ASSERT(dst) || !ASSERT(chars))
        return false;
    unsigned length = StrUtf16ToSystemName(dst, path, chars);
    for (unsigned i = 0; i < length; ++i) {
        if (dst[i] == '\\')
            dst[i] = '/';
    }
    if (length != StrUtf16SystemNameBytes(path))
        return false;
    // The lookup must not disturb the error a caller is about to report.
    int savedErrno = errno;
    struct stat info;
    if (length && lstat(dst, &info) != 0 && (errno == ENOENT || errno == ENOTDIR))
        ResolveCase(dst, chars, lookup == PLATFORM_PATH_NEW_NAME);
    errno = savedErrno;
    return true;
}

bool PlatformFullPathToSystem(const wchar* path, char* dst, unsigned chars, u32 lookup) {
    wchar full[ENV_FULL_PATH_CHARS];
    if (!ASSERT(path) || !ASSERT(dst) || !ASSERT(chars))
        return false;
    dst[0] = 0;
    // An empty name has no full path: it stays empty, for the system to refuse.
    if (!*path)
        return true;
    return EnvGetFullPath(path, arrsize(full), full) && PlatformPathToSystem(full, dst, chars, lookup);
}

void PlatformPathShown(const wchar* path, wchar* dst, unsigned chars) {
    char system[4 * MAX_PATH_CHARS];
    if (PlatformPathToSystem(path, system, sizeof(system)))
        StrSystemToUtf16(dst, system, chars);
    else if (path)
        StrCopy(dst, path, chars);
}

void PlatformPathFromSystem(const char* path, wchar* dst, unsigned chars) {
    unsigned length = StrSystemNameToUtf16(dst, path, chars);
    for (unsigned i = 0; i < length; ++i) {
        if (dst[i] == '/')
            dst[i] = '\\';
    }
}

void EnvGetVariable(const wchar* name, unsigned chars, wchar* dst) {
    if (!ASSERT(name) || !ASSERT(dst) || !ASSERT(chars))
        return;
    char systemName[256];
    if (StrUtf16ToSystem(systemName, name, sizeof(systemName)) != StrUtf16SystemBytes(name)) {
        dst[0] = 0;
        return;
    }
    const char* value = getenv(systemName);
    if (!value) {
        dst[0] = 0;
        return;
    }
    CopyWhole(value, chars, dst);
}

bool EnvSwitchIsOn(const char* name) {
    const char* value = getenv(name);
    return value && !strcmp(value, "1");
}

void EnvGetUserName(unsigned chars, wchar* dst) {
    if (!ASSERT(dst) || !ASSERT(chars))
        return;
    passwd record;
    passwd* result = nullptr;
    char storage[4096];
    if (getpwuid_r(geteuid(), &record, storage, sizeof(storage), &result) == 0 && result) {
        CopyWhole(result->pw_name, chars, dst);
        return;
    }
    // Containers often run under a user id without an entry.
    const char* name = getenv("USER");
    CopyWhole(name ? name : "", chars, dst);
}

void EnvGetComputerName(unsigned chars, wchar* dst) {
    if (!ASSERT(dst) || !ASSERT(chars))
        return;
    char name[HOST_NAME_MAX + 1];
    if (gethostname(name, sizeof(name)) != 0) {
        dst[0] = 0;
        return;
    }
    name[sizeof(name) - 1] = 0;
    CopyWhole(name, chars, dst);
}

void EnvGetModulePath(unsigned chars, wchar* dst) {
    if (!ASSERT(dst) || !ASSERT(chars))
        return;
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        dst[0] = 0;
        return;
    }
    path[n] = 0;
    PlatformPathFromSystem(path, dst, chars);
}

void EnvSetInstance(void* instance, unsigned reason) {
    if (reason == ENV_PROCESS_ATTACH)
        s_instance = instance;
}

void* EnvGetInstance() { return s_instance; }

void EnvGetInstancePath(unsigned chars, wchar* dst) {
    if (!ASSERT(dst) || !ASSERT(chars))
        return;
    if (!s_instance) {
        EnvGetModulePath(chars, dst);
        return;
    }
    char path[PATH_MAX];
    if (!ModuleOfAddress(s_instance, path, sizeof(path))) {
        dst[0] = 0;
        return;
    }
    PlatformPathFromSystem(path, dst, chars);
}

void EnvGetCurrentDir(unsigned chars, wchar* dst) {
    if (!ASSERT(dst) || !ASSERT(chars))
        return;
    char path[PATH_MAX];
    if (!getcwd(path, sizeof(path))) {
        dst[0] = 0;
        LogWrite(LOG_TYPE_ERROR, "GetCurrentDirectory() failed %#x", static_cast<unsigned>(errno));
        return;
    }
    wchar wide[PATH_MAX];
    PlatformPathFromSystem(path, wide, arrsize(wide));
    if (StrLen(wide) + 1 > chars) {
        dst[0] = 0;
        LogWrite(LOG_TYPE_ERROR, "GetCurrentDirectory() failed %#x", static_cast<unsigned>(ERANGE));
        return;
    }
    StrCopy(dst, wide, chars);
}

int EnvSetCurrentDir(const wchar* path) {
    if (!ASSERT(path))
        return 0;
    char system[PATH_MAX];
    if (!PlatformPathToSystem(path, system, sizeof(system)))
        return 0;
    return chdir(system) == 0 ? 1 : 0;
}

namespace {

// Whether the full engine path result (out characters, not terminated) names a symbolic link.
bool NamesLink(const wchar* result, unsigned out) {
    wchar named[2 * PATH_MAX];
    memcpy(named, result, out * sizeof(wchar));
    named[out] = 0;
    char system[PATH_MAX];
    const int savedErrno = errno;
    struct stat info;
    const bool link = PlatformPathToSystem(named, system, sizeof(system)) && lstat(system, &info) == 0 &&
                      S_ISLNK(info.st_mode);
    errno = savedErrno;
    return link;
}

// Whether the last segment of result (out characters) is "..".
bool EndsWithDotDot(const wchar* result, unsigned out) {
    return out >= 3 && result[out - 1] == '.' && result[out - 2] == '.' && result[out - 3] == '\\';
}

}  // namespace

int EnvGetFullPath(const wchar* path, unsigned chars, wchar* dst) {
    if (!ASSERT(path) || !ASSERT(dst) || !ASSERT(chars))
        return 0;
    // Work on a copy so that path and dst may be the same buffer.
    wchar joined[2 * PATH_MAX];
    unsigned length = 0;
    if (!path[0]) {
        dst[0] = 0;
        return 0;
    }
    if (!IsSeparator(path[0])) {
        EnvGetCurrentDir(PATH_MAX, joined);
        length = StrLen(joined);
        if (!length) {
            dst[0] = 0;
            return 0;
        }
        joined[length++] = '\\';
    }
    length += StrCopyCount(joined + length, path, arrsize(joined) - length);

    // Rebuild segment by segment, resolving "." and "..".
    wchar result[2 * PATH_MAX];
    unsigned out = 0;
    unsigned i = 0;
    while (i < length) {
        while (i < length && IsSeparator(joined[i]))
            ++i;
        unsigned start = i;
        while (i < length && !IsSeparator(joined[i]))
            ++i;
        unsigned segment = i - start;
        if (!segment)
            continue;
        if (segment == 1 && joined[start] == '.')
            continue;
        if (segment == 2 && joined[start] == '.' && joined[start + 1] == '.') {
            // ".." of the root is the root, as for the system.
            if (!out)
                continue;
            // After a symbolic link, ".." is the folder above the link's target, not the
            // folder the link is in: it stays for the system's walk to find, as a save
            // and a load of the name both reach it (and after a ".." kept so).
            if (!EndsWithDotDot(result, out) && !NamesLink(result, out)) {
                while (result[out - 1] != '\\')
                    --out;
                --out;
                continue;
            }
        }
        result[out++] = '\\';
        for (unsigned k = 0; k < segment; ++k)
            result[out++] = joined[start + k];
    }
    if (!out || IsSeparator(joined[length - 1]))
        result[out++] = '\\';
    result[out] = 0;
    if (out + 1 > chars) {
        dst[0] = 0;
        return 0;
    }
    StrCopy(dst, result, chars);
    return 1;
}

int EnvGetFullPathFrom(const wchar* path, unsigned chars, wchar* dst, const wchar* base) {
    if (!ASSERT(path) || !ASSERT(dst) || !ASSERT(chars) || !ASSERT(base))
        return 0;
    wchar fullBase[MAX_PATH_CHARS];
    if (!EnvGetFullPath(base, arrsize(fullBase), fullBase) || !IsExistingDirectory(fullBase)) {
        dst[0] = 0;
        return 0;
    }
    if (IsSeparator(path[0]))
        return EnvGetFullPath(path, chars, dst);
    // Joined as text: the current directory is process-wide and other threads open
    // relative paths through it.
    wchar joined[2 * MAX_PATH_CHARS];
    unsigned baseLength = StrCopyCount(joined, fullBase, arrsize(joined));
    if (baseLength + 1 + StrLen(path) + 1 > arrsize(joined)) {
        dst[0] = 0;
        return 0;
    }
    joined[baseLength] = '\\';
    StrCopy(joined + baseLength + 1, path, arrsize(joined) - baseLength - 1);
    return EnvGetFullPath(joined, chars, dst);
}

void EnvGetTempDir(unsigned chars, wchar* dest) {
    if (!ASSERT(dest) || !ASSERT(chars))
        return;
    const char* dir = getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    wchar wide[PATH_MAX];
    PlatformPathFromSystem(dir, wide, arrsize(wide));
    unsigned length = StrLen(wide);
    if (length && wide[length - 1] != '\\' && length + 1 < arrsize(wide)) {
        wide[length++] = '\\';
        wide[length] = 0;
    }
    if (length + 1 > chars) {
        StrCopy(dest, u"\\tmp\\", chars);
        return;
    }
    StrCopy(dest, wide, chars);
}
