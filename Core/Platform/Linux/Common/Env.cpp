#include "Core/Platform/Linux/Common/Env.h"

#include <unistd.h>

#include <cerrno>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"

namespace {

bool IsSeparator(wchar c) { return c == '\\' || c == '/'; }

}  // namespace

bool PlatformPathToSystem(const wchar* path, char* dst, unsigned chars) {
    unsigned length = StrUtf16ToSystem(dst, path, chars);
    for (unsigned i = 0; i < length; ++i) {
        if (dst[i] == '\\')
            dst[i] = '/';
    }
    return length == StrUtf16SystemBytes(path);
}

void PlatformPathFromSystem(const char* path, wchar* dst, unsigned chars) {
    unsigned length = StrSystemToUtf16(dst, path, chars);
    for (unsigned i = 0; i < length; ++i) {
        if (dst[i] == '/')
            dst[i] = '\\';
    }
}

void EnvGetModulePath(unsigned chars, wchar* dst) {
    if (!chars)
        return;
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) {
        dst[0] = 0;
        return;
    }
    path[n] = 0;
    PlatformPathFromSystem(path, dst, chars);
}

void EnvGetCurrentDir(unsigned chars, wchar* dst) {
    if (!chars)
        return;
    char path[4096];
    if (!getcwd(path, sizeof(path))) {
        dst[0] = 0;
        LogWrite(LOG_TYPE_ERROR, "GetCurrentDirectory() failed %#x", static_cast<unsigned>(errno));
        return;
    }
    wchar wide[4096];
    PlatformPathFromSystem(path, wide, arrsize(wide));
    if (StrLen(wide) + 1 > chars) {
        dst[0] = 0;
        LogWrite(LOG_TYPE_ERROR, "GetCurrentDirectory() failed %#x", static_cast<unsigned>(ERANGE));
        return;
    }
    StrCopy(dst, wide, chars);
}

int EnvSetCurrentDir(const wchar* path) {
    char system[4096];
    if (!PlatformPathToSystem(path, system, sizeof(system)))
        return 0;
    return chdir(system) == 0 ? 1 : 0;
}

int EnvGetFullPath(const wchar* path, unsigned chars, wchar* dst) {
    // Work on a copy so that path and dst may be the same buffer.
    wchar joined[8192];
    unsigned length = 0;
    if (!IsSeparator(path[0])) {
        EnvGetCurrentDir(arrsize(joined), joined);
        length = StrLen(joined);
        if (!length) {
            if (chars)
                dst[0] = 0;
            return 0;
        }
        joined[length++] = '\\';
    }
    length += StrCopyCount(joined + length, path, arrsize(joined) - length);

    // Rebuild segment by segment, resolving "." and "..".
    wchar result[8192];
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
            while (out > 0 && result[out - 1] != '\\')
                --out;
            if (out > 0)
                --out;
            continue;
        }
        result[out++] = '\\';
        for (unsigned k = 0; k < segment; ++k)
            result[out++] = joined[start + k];
    }
    if (!out || (length && IsSeparator(joined[length - 1])))
        result[out++] = '\\';
    result[out] = 0;
    if (out + 1 > chars) {
        if (chars)
            dst[0] = 0;
        return 0;
    }
    StrCopy(dst, result, chars);
    return 1;
}
