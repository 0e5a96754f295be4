/*
 * Cuts path text into parts and builds new paths from them, in two ways. The simpler functions run
 * PathSplit into fixed component buffers on the stack and hand the pieces to PathMake, which lets
 * several of them write over their own input. PathRelative compares the raw text segment by
 * segment, so "." and ".." get no special treatment there. PathRelativeNormalized and PathResolve
 * go through CPathParts instead: Parse records the root and a list of segments, Join may extend
 * it, and Render writes it out. Those segments are pointers into the caller's text, which
 * therefore has to stay unchanged until Render is done.
 */
#include "Core/Platform/Common/Path.h"

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"

namespace {

// Appends text to dst at *out, turning slashes into backslashes; false when the room
// ran out before the text ended.
bool Append(wchar* dst, unsigned dstChars, unsigned* out, const wchar* text) {
    for (; *text; ++text) {
        // One character stays reserved for the NUL, which PathMake writes at the end: with
        // dstChars 4, three characters are stored and the fourth is refused.
        if (*out + 1 >= dstChars)
            return false;
        dst[(*out)++] = *text == '/' ? '\\' : *text;
    }
    return true;
}

void CopyRange(wchar* dst, const wchar* begin, const wchar* end) {
    unsigned n = static_cast<unsigned>(end - begin);
    // The buffer size is not passed in, so a longer part is cut to 255 characters plus the NUL and
    // the caller gets no sign of it.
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
    // The outputs are written while path is still being read. With drive equal to path, the NUL
    // after "C:" would replace the backslash of "C:\a.txt" before the directory is copied.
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
        // Any character before the colon counts as a drive here, whereas PathIsRelative and
        // CPathParts::Parse accept only ASCII letters.
        rootEnd = p + 2;
    }
    const wchar* lastSlash = nullptr;
    // The search starts behind the root, so the separators inside a UNC root are not taken for the
    // directory's. "\\srv\share\a\b.txt" splits into "\\srv\share", "\a\", "b" and ".txt".
    for (const wchar* q = rootEnd; *q; ++q) {
        if (IsSlash(*q))
            lastSlash = q;
    }
    const wchar* nameStart = lastSlash ? lastSlash + 1 : rootEnd;
    const wchar* end = nameStart + StrLen(nameStart);
    const wchar* dot = nullptr;
    // Only the last dot counts: "x.tar.gz" gives "x.tar" and ".gz", while ".profile" gives an
    // empty name and the extension ".profile".
    for (const wchar* q = nameStart; *q; ++q) {
        if (*q == '.')
            dot = q;
    }
    const wchar* nameEnd = dot ? dot : end;
    // The four ranges adjoin without gaps, and each separator or dot belongs to exactly one of
    // them, so putting the parts back together restores the path unless a part was cut.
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
    // Parts are read while dst is being filled, so none may share its buffer; callers that allow
    // this copy the part out first.
    ASSERT(dst != drive && dst != dir && dst != fname && dst != ext);
    if (!dstChars)
        return;
    unsigned out = 0;
    bool room = true;
    // A root may end with a separator: a UNC root whose share is empty ("//home//me" is
    // a Linux path) or one cut short by the room. It is kept as it stands.
    if (drive && *drive)
        room = Append(dst, dstChars, &out, drive);
    if (room && dir && *dir) {
        room = Append(dst, dstChars, &out, dir);
        // Reading dst[out - 1] is valid because a non-empty dir was just appended in full, so out
        // is at least 1.
        if (room && dst[out - 1] != '\\' && out + 1 < dstChars)
            dst[out++] = '\\';
    }
    // Dropping one leading separator keeps "C:\a\" and "\b" from giving a doubled backslash.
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
    // Every write above required out + 1 < dstChars, so out is at most dstChars - 1 and the NUL
    // fits even after a cut.
    dst[out] = 0;
}

void PathCombine(wchar* dst, const wchar* dir, const wchar* name, unsigned dstChars) {
    if (!ASSERT(dst) || !dstChars)
        return;
    wchar temp[MAX_PATH_CHARS];
    // PathMake would overwrite an input that shares dst, so that input is moved to a local copy
    // first.
    if (dst == dir) {
        StrCopy(temp, dir, arrsize(temp));
        dir = temp;
    } else if (dst == name) {
        StrCopy(temp, name, arrsize(temp));
        name = temp;
    }
    // The name is passed whole as the file name, so its own extension goes through unchanged and
    // no dot is added: "C:\a" and "b.txt" give "C:\a\b.txt".
    PathMake(dst, dstChars, nullptr, dir, name, nullptr);
}

void PathGetDir(wchar* dst, const wchar* src, unsigned dstChars) {
    if (!dstChars)
        return;
    wchar drive[PATH_COMPONENT_CHARS];
    wchar dir[PATH_COMPONENT_CHARS];
    // Both parts are copied to local buffers before dst is written, so dst may be src.
    // "C:\x\a.txt" gives "C:\x\".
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
        // The first pass skips the server and its separator, the second only the share. The
        // separator after the share is left for the scan below, so "\\srv\share\a.txt" gives
        // "a.txt" and "\\srv\share" gives an empty name.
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

namespace {

// Splits src and composes root, directory, file name and ext; dst may be src or ext
// because every part is copied out first.
void Recompose(wchar* dst, const wchar* src, const wchar* ext, bool keepOwnExt, unsigned dstChars) {
    wchar drive[PATH_COMPONENT_CHARS];
    wchar dir[PATH_COMPONENT_CHARS];
    wchar fname[PATH_COMPONENT_CHARS];
    wchar ownExt[PATH_COMPONENT_CHARS];
    // Zero-filled, so a null ext becomes an empty one and PathMake then adds neither dot nor
    // extension.
    wchar newExt[PATH_COMPONENT_CHARS] = {};
    if (ext)
        StrCopy(newExt, ext, arrsize(newExt));
    PathSplit(src, drive, dir, fname, ownExt);
    // The split-off extension includes its dot, so "a." has the non-empty extension "." and keeps
    // it when keepOwnExt is set.
    PathMake(dst, dstChars, drive, dir, fname, keepOwnExt && *ownExt ? ownExt : newExt);
}

bool IsAsciiLetter(wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

wchar FoldForCompare(wchar c) { return c == '/' ? '\\' : StrCharToLower(c); }

bool IsInvalidPathChar(wchar c) {
    // The colon can be listed because Parse steps over the one of a drive before it checks
    // characters; a later one, as in "C:\a:b", makes the path invalid.
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

bool IsDotDot(const CPathParts::Segment& segment) {
    return segment.length >= 2 && segment.text[0] == '.' && segment.text[1] == '.';
}

// Length of the segment at p, its closing separator included when there is one.
unsigned SegmentWithSeparator(const wchar* p) {
    // Returns 0 only at the terminating NUL, which PathCommonPrefix uses as its end test. "ab\c"
    // gives 3, and a lone separator gives 1.
    unsigned n = 0;
    while (p[n] && !IsSlash(p[n]))
        ++n;
    return p[n] ? n + 1 : n;
}

}  // namespace

void PathRemoveExtension(wchar* dst, const wchar* src, unsigned dstChars) {
    Recompose(dst, src, nullptr, false, dstChars);
}

void PathReplaceExtension(wchar* dst, const wchar* src, const wchar* ext, unsigned dstChars) {
    Recompose(dst, src, ext, false, dstChars);
}

void PathSetDefaultExtension(wchar* dst, const wchar* src, const wchar* ext, unsigned dstChars) {
    Recompose(dst, src, ext, true, dstChars);
}

void PathCopyFileName(wchar* dst, const wchar* src, unsigned dstChars) {
    wchar fname[PATH_COMPONENT_CHARS];
    wchar ext[PATH_COMPONENT_CHARS];
    PathSplit(src, nullptr, nullptr, fname, ext);
    PathMake(dst, dstChars, nullptr, nullptr, fname, ext);
}

const wchar* PathGetExtension(const wchar* path) {
    if (!ASSERT(path))
        return path;
    // Searching only the file name keeps a dot in a directory out of the result: "C:\a.b\c" has no
    // extension. In that case name has reached the NUL and is returned, so the result still points
    // into path.
    const wchar* name = PathGetFileName(path);
    const wchar* dot = nullptr;
    for (; *name; ++name) {
        if (*name == '.')
            dot = name;
    }
    return dot ? dot : name;
}

bool PathIsRelative(const wchar* path) {
    if (!ASSERT(path))
        return true;
    const wchar* p = path;
    if (IsSlash(p[0]) && IsSlash(p[1])) {
        // Only the server is skipped; a separator must follow it for the path to count as
        // absolute, which is why "\\srv" is relative and "\\srv\share" is not.
        p += 2;
        while (*p && !IsSlash(*p))
            ++p;
    }
    if (IsAsciiLetter(p[0]) && p[1] == ':')
        p += 2;
    return !IsSlash(*p);
}

int PathCompare(const wchar* a, const wchar* b, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        wchar ca = FoldForCompare(a[i]);
        wchar cb = FoldForCompare(b[i]);
        if (ca != cb)
            return ca > cb ? 1 : -1;
        // Both characters are equal here, so a NUL means both strings have ended and reading must
        // stop, whatever count says.
        if (!ca)
            break;
    }
    return 0;
}

unsigned PathCommonPrefix(const wchar* a, const wchar* b) {
    if (!ASSERT(a) || !ASSERT(b))
        return 0;
    unsigned matched = 0;
    const wchar* pa = a;
    const wchar* pb = b;
    for (;;) {
        unsigned la = SegmentWithSeparator(pa);
        unsigned lb = SegmentWithSeparator(pb);
        // Lengths are compared before text, so only whole segments match. "C:\a\b" and "C:\a\c"
        // share "C:\" and "a\", giving 5, but "C:\a" and "C:\a\b" give only 3, because "a" has no
        // separator where "a\" does.
        if (!la || la != lb || PathCompare(pa, pb, la))
            break;
        matched += la;
        pa += la;
        pb += lb;
        if (!*pa || !*pb)
            break;
    }
    // A bare drive counts with its root separator.
    if (matched == 2 && a[1] == ':')
        matched = 3;
    // Two bare "C:" paths give 3 though each has 2 characters, so a caller must check the result
    // against a length before indexing with it, as PathRelative does.
    return matched;
}

bool PathRelative(wchar* dst, unsigned fromFlags, const wchar* from, unsigned toFlags, const wchar* to,
                  unsigned dstChars) {
    if (!ASSERT(dst) || !ASSERT(from) || !ASSERT(to) || !dstChars)
        return false;
    // Clears dst before from and to are read, so neither may share its buffer.
    dst[0] = 0;
    unsigned prefix = PathCommonPrefix(from, to);
    if (!prefix)
        return false;

    wchar fromDir[MAX_PATH_CHARS];
    if (fromFlags & PATH_RELATIVE_FROM_DIR)
        StrCopy(fromDir, from, arrsize(fromDir));
    else
        PathGetDir(fromDir, from, arrsize(fromDir));

    unsigned dirLength = StrLen(fromDir);
    // The prefix was measured on from with its file name, so it can reach beyond the directory; it
    // is then clamped to the end, which means there is nothing to climb.
    const wchar* rest = prefix < dirLength ? fromDir + prefix : fromDir + dirLength;
    if (!*rest) {
        StrCopy(dst, u".", dstChars);
    } else {
        if (IsSlash(*rest))
            ++rest;
        while (*rest) {
            unsigned length = SegmentWithSeparator(rest);
            rest += length;
            // The last ".." gets no backslash because the rest of to brings its own. From
            // "C:\a\b\f.txt" to "C:\a\c\g.txt" the prefix is 5, one ".." covers "b\", and
            // "\c\g.txt" follows, giving "..\c\g.txt".
            StrCat(dst, *rest ? u"..\\" : u"..", dstChars);
        }
    }

    unsigned toLength = StrLen(to);
    if (prefix < toLength) {
        // The shared segments end with their separators, so one is there to begin the
        // rest with; a pair of paths that has none cannot be related.
        if (!IsSlash(to[prefix])) {
            // Steps back onto the separator that closed the last shared segment, so that it joins
            // the dots to the rest of to.
            --prefix;
            if (!IsSlash(to[prefix])) {
                dst[0] = 0;
                return false;
            }
        }
        StrCat(dst, to + prefix, dstChars);
    }
    return true;
}

void CPathParts::Parse(const wchar* path) {
    // Resets the whole state first, so an object can be parsed again. A null path leaves it valid,
    // unrooted and without segments.
    m_flags = 0;
    m_rootLength = 0;
    m_root = nullptr;
    m_segments.SetCount(0);
    m_source = path;
    if (!ASSERT(path))
        return;

    const wchar* p = path;
    if (IsSlash(p[0]) && IsSlash(p[1])) {
        m_flags |= FLAG_UNC;
        p += 2;
        // The root is the server alone, without its separators; the share becomes the first
        // segment, unlike in PathSplit, where it is part of the root.
        m_root = p;
        while (*p && !IsSlash(*p))
            ++p;
        m_rootLength = static_cast<u32>(p - m_root);
    } else if (IsAsciiLetter(p[0]) && p[1] == ':') {
        m_root = p;
        // Only the letter is stored, and Render adds the colon. "C:x" has a root but is not
        // rooted, since no separator follows the colon.
        m_rootLength = 1;
        p += 2;
    }
    if (IsSlash(*p)) {
        m_flags |= FLAG_ROOTED;
        ++p;
    }
    while (*p) {
        const wchar* start = p;
        while (*p && !IsSlash(*p)) {
            if (IsInvalidPathChar(*p))
                m_flags |= FLAG_INVALID;
            ++p;
        }
        AddSegment(start, static_cast<u32>(p - start));
        if (*p)
            ++p;
    }
    // The flag can be raised after segments were added, so the list is emptied at the end and an
    // invalid path never exposes a partial one.
    if (m_flags & FLAG_INVALID)
        m_segments.SetCount(0);
}

void CPathParts::AddSegment(const wchar* text, u32 length) {
    // Drops "." and also the empty segments that doubled separators produce.
    if (!length || (length == 1 && text[0] == '.'))
        return;
    Segment segment = {length, text};
    // A ".." cancels the segment before it, but is kept when there is none or when that one is
    // itself a "..". So "a\..\..\b" becomes "..\b", and even a rooted path can begin with "..",
    // which PathResolve checks for.
    if (length == 2 && text[0] == '.' && text[1] == '.' && m_segments.Count() && !IsDotDot(*m_segments.Top())) {
        m_segments.Trim(m_segments.Count() - 1);
        return;
    }
    m_segments.Add(segment);
}

void CPathParts::Join(const CPathParts& other) {
    // The added segments still point into other's text, so that text must now outlive this object
    // too. Flags and root stay as they were.
    for (unsigned i = 0; i < other.Count(); ++i)
        AddSegment(other[i].text, other[i].length);
}

bool CPathParts::SameRoot(const CPathParts& other) const {
    if ((m_flags & FLAG_UNC) != (other.m_flags & FLAG_UNC) || m_rootLength != other.m_rootLength)
        return false;
    // The root is not NUL-terminated, so the comparison is bounded by its length; with length 0
    // m_root may be null and is not touched.
    return !m_rootLength || !StrCmpI(m_root, other.m_root, m_rootLength);
}

void CPathParts::Render(bool includeRoot, unsigned firstSegment, wchar* dst, unsigned dstChars) const {
    if (!ASSERT(dst) || !dstChars)
        return;
    dst[0] = 0;
    if (m_flags & FLAG_INVALID)
        return;
    unsigned out = 0;
    auto put = [&](const wchar* text, unsigned length) {
        // May fill dst to its last character; the final line then overwrites that one with the
        // NUL. With dstChars 4, "abcd" ends as "abc".
        for (unsigned i = 0; i < length && out < dstChars; ++i)
            dst[out++] = text[i];
    };
    // The root is written only for a rooted path, so "C:x" renders as "x" even with includeRoot.
    if (includeRoot && (m_flags & FLAG_ROOTED)) {
        if (m_flags & FLAG_UNC) {
            put(u"\\\\", 2);
            put(m_root, m_rootLength);
        } else if (m_rootLength) {
            put(m_root, m_rootLength);
            put(u":", 1);
        }
        if (out + 2 <= dstChars)
            put(u"\\", 1);
    }
    for (unsigned i = firstSegment; i < m_segments.Count(); ++i) {
        if (i > firstSegment)
            put(u"\\", 1);
        put(m_segments[i].text, m_segments[i].length);
    }
    dst[out < dstChars ? out : dstChars - 1] = 0;
}

bool PathRelativeNormalized(wchar* dst, const wchar* from, const wchar* to, unsigned dstChars) {
    if (!ASSERT(dst) || !ASSERT(from) || !ASSERT(to) || !dstChars)
        return false;
    // Runs before parsing, so dst must not share a buffer with from or to.
    dst[0] = 0;
    CPathParts fromParts(from);
    CPathParts toParts(to);
    if (!fromParts.IsValid() || !toParts.IsValid() || fromParts.IsRooted() != toParts.IsRooted() ||
        !fromParts.SameRoot(toParts))
        return false;

    unsigned common = 0;
    // Segments run on into the rest of the path, so equal lengths are required first and then
    // bound the comparison.
    while (common < fromParts.Count() && common < toParts.Count() &&
           fromParts[common].length == toParts[common].length &&
           !StrCmpI(fromParts[common].text, toParts[common].text, fromParts[common].length))
        ++common;
    // Rooted paths are related through their root even with no shared segment; unrooted ones need
    // at least one.
    if (!fromParts.IsRooted() && !common)
        return false;

    // When from is used up, to lies at or below it and the result starts with ".\"; otherwise each
    // remaining segment of from costs one "..\". From "C:\a\b" to "C:\a\c\d" one segment is
    // shared, giving "..\c\d".
    if (common == fromParts.Count()) {
        StrCopy(dst, u".\\", dstChars);
    } else {
        for (unsigned i = common; i < fromParts.Count(); ++i)
            StrCat(dst, u"..\\", dstChars);
    }
    unsigned used = StrLen(dst);
    toParts.Render(false, common, dst + used, dstChars - used);
    return true;
}

bool PathResolve(wchar* dst, const wchar* base, const wchar* relative, unsigned dstChars) {
    if (!ASSERT(dst) || !ASSERT(base) || !ASSERT(relative) || !dstChars)
        return false;
    // Empties dst for the failure returns, but before base and relative are parsed, so dst must be
    // a separate buffer.
    dst[0] = 0;
    CPathParts parts(base);
    CPathParts relativeParts(relative);
    if (!parts.IsValid() || !relativeParts.IsValid() || !parts.IsRooted() || relativeParts.IsRooted())
        return false;
    // Leading ".." segments of relative cancel segments of base: "C:\a\b" with "..\c" gives
    // "C:\a\c". With "..\..\..\x" both are used up and the third ".." remains in first place,
    // where the next test finds it.
    parts.Join(relativeParts);
    // A leading ".." would climb above the root: refused rather than clamped.
    if (parts.Count() && IsDotDot(parts[0]) && parts[0].length == 2)
        return false;
    parts.Render(true, 0, dst, dstChars);
    return true;
}
