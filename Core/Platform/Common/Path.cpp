#include "Core/Platform/Common/Path.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

namespace {

// Appends text to dst at *out, turning slashes into backslashes; false when the room
// ran out before the text ended.
bool Append(wchar* dst, unsigned dstChars, unsigned* out, const wchar* text) {
    for (; *text; ++text) {
        if (*out + 1 >= dstChars)
            return false;
        dst[(*out)++] = *text == '/' ? '\\' : *text;
    }
    return true;
}

void CopyRange(wchar* dst, const wchar* begin, const wchar* end) {
    unsigned n = static_cast<unsigned>(end - begin);
    if (n > PATH_COMPONENT_CHARS - 1)
        n = PATH_COMPONENT_CHARS - 1;
    for (unsigned i = 0; i < n; ++i)
        dst[i] = begin[i];
    dst[n] = 0;
}

}  // namespace

bool IsSlash(wchar c) { return c == '\\' || c == '/'; }

void PathSplit(const wchar* path, wchar* drive, wchar* dir, wchar* fname, wchar* ext) {
    if (!ASSERT(path))
        return;
    ASSERT(path != drive);
    ASSERT(path != dir);
    ASSERT(path != fname);
    ASSERT(path != ext);

    const wchar* p = path;
    const wchar* rootEnd = path;
    if (IsSlash(p[0]) && IsSlash(p[1])) {
        // UNC: the separators, the server, one separator and the share.
        rootEnd = p + 2;
        while (*rootEnd && !IsSlash(*rootEnd))
            ++rootEnd;
        if (*rootEnd) {
            ++rootEnd;
            while (*rootEnd && !IsSlash(*rootEnd))
                ++rootEnd;
        }
    } else if (p[0] && p[1] == ':') {
        rootEnd = p + 2;
    }
    const wchar* lastSlash = nullptr;
    for (const wchar* q = rootEnd; *q; ++q) {
        if (IsSlash(*q))
            lastSlash = q;
    }
    const wchar* nameStart = lastSlash ? lastSlash + 1 : rootEnd;
    const wchar* end = nameStart + StrLen(nameStart);
    const wchar* dot = nullptr;
    for (const wchar* q = nameStart; *q; ++q) {
        if (*q == '.')
            dot = q;
    }
    const wchar* nameEnd = dot ? dot : end;
    if (drive)
        CopyRange(drive, path, rootEnd);
    if (dir)
        CopyRange(dir, rootEnd, nameStart);
    if (fname)
        CopyRange(fname, nameStart, nameEnd);
    if (ext)
        CopyRange(ext, nameEnd, end);
}

void PathMake(wchar* dst, unsigned dstChars, const wchar* drive, const wchar* dir, const wchar* fname,
              const wchar* ext) {
    if (!ASSERT(dst))
        return;
    ASSERT(dst != drive && dst != dir && dst != fname && dst != ext);
    if (!dstChars)
        return;
    unsigned out = 0;
    bool room = true;
    if (drive && *drive) {
        room = Append(dst, dstChars, &out, drive);
        ASSERT(!IsSlash(dst[out - 1]));
    }
    if (room && dir && *dir) {
        room = Append(dst, dstChars, &out, dir);
        if (room && dst[out - 1] != '\\' && out + 1 < dstChars)
            dst[out++] = '\\';
    }
    if (room && fname && *fname)
        room = Append(dst, dstChars, &out, IsSlash(*fname) ? fname + 1 : fname);
    if (room && ext && *ext) {
        if (*ext != '.') {
            if (out + 1 < dstChars)
                dst[out++] = '.';
            else
                room = false;
        }
        if (room)
            Append(dst, dstChars, &out, ext);
    }
    dst[out] = 0;
}

void PathCombine(wchar* dst, const wchar* dir, const wchar* name, unsigned dstChars) {
    if (!ASSERT(dst) || !ASSERT(dstChars))
        return;
    wchar temp[MAX_PATH_CHARS];
    if (dst == dir) {
        StrCopy(temp, dir, arrsize(temp));
        dir = temp;
    } else if (dst == name) {
        StrCopy(temp, name, arrsize(temp));
        name = temp;
    }
    PathMake(dst, dstChars, nullptr, dir, name, nullptr);
}

void PathGetDir(wchar* dst, const wchar* src, unsigned dstChars) {
    if (!ASSERT(dstChars))
        return;
    wchar drive[PATH_COMPONENT_CHARS];
    wchar dir[PATH_COMPONENT_CHARS];
    PathSplit(src, drive, dir, nullptr, nullptr);
    PathMake(dst, dstChars, drive, dir, nullptr, nullptr);
}

const wchar* PathGetFileName(const wchar* path) {
    if (!ASSERT(path))
        return path;
    const wchar* p = path;
    if (IsSlash(p[0]) && IsSlash(p[1])) {
        // Skip the server and the share: they are never a file name.
        p += 2;
        for (int part = 0; part < 2 && *p; ++part) {
            while (*p && !IsSlash(*p))
                ++p;
            if (part == 0 && *p)
                ++p;
        }
    }
    const wchar* name = p;
    for (; *p; ++p) {
        if (IsSlash(*p) || *p == ':')
            name = p + 1;
    }
    return name;
}
