// Taking paths apart and putting them together. Paths are wide text; '\' and '/' are
// both separators on input, and built paths use '\'. Every writer takes a destination
// and its capacity in characters and never writes past it: any text and any capacity
// (0 writes nothing) give a path cut to the room and terminated.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// Components produced by PathSplit hold at most this many characters and the NUL.
constexpr unsigned PATH_COMPONENT_CHARS = 256;

bool IsSlash(wchar c);

// Splits into root (drive or UNC server and share), directory (up to and including the
// last separator), file name and extension (from the last dot of the file name). Each
// output is a PATH_COMPONENT_CHARS buffer or null when not wanted.
void PathSplit(const wchar* path, wchar* drive, wchar* dir, wchar* fname, wchar* ext);
// Composes a path from optional parts; slashes become backslashes, a directory gets its
// closing backslash, a file name loses one leading separator, an extension its dot.
void PathMake(wchar* dst, unsigned dstChars, const wchar* drive, const wchar* dir, const wchar* fname,
              const wchar* ext);
// dir, one backslash, name; dst may be dir or name.
void PathCombine(wchar* dst, const wchar* dir, const wchar* name, unsigned dstChars);
// Root and directory of src with its closing backslash; empty for a bare file name.
void PathGetDir(wchar* dst, const wchar* src, unsigned dstChars);
// The file-name part: after a UNC root, the position after the last backslash, slash
// or colon; the start when there is none.
const wchar* PathGetFileName(const wchar* path);

// Root, directory and file name of src without its extension. dst may be src.
void PathRemoveExtension(wchar* dst, const wchar* src, unsigned dstChars);
// Root, directory and file name of src with ext as extension (a dot is added when ext
// lacks one; an empty ext removes the extension). dst may be src or ext.
void PathReplaceExtension(wchar* dst, const wchar* src, const wchar* ext, unsigned dstChars);
// As PathReplaceExtension, but src keeps its own extension when it has one.
void PathSetDefaultExtension(wchar* dst, const wchar* src, const wchar* ext, unsigned dstChars);
// File name and extension of src, without root or directory.
void PathCopyFileName(wchar* dst, const wchar* src, unsigned dstChars);
// The last dot of the file-name part, or the terminating NUL when there is none.
const wchar* PathGetExtension(const wchar* path);
// False for C:\x, \x and \\srv\share; true for the empty path, C:x, x and \\srv.
bool PathIsRelative(const wchar* path);
// Compares at most count characters: ASCII letters without case, any separator equal
// to any separator. -1, 0 or 1.
int PathCompare(const wchar* a, const wchar* b, unsigned count);
// Characters of a covered by the leading segments (each with its separator) that a and
// b share; 0 when they have no common root.
unsigned PathCommonPrefix(const wchar* a, const wchar* b);

// fromFlags for PathRelative: from names a directory, not a file.
constexpr unsigned PATH_RELATIVE_FROM_DIR = 2;
// The path that leads from from (a file, or a directory with PATH_RELATIVE_FROM_DIR) to
// to, by their text as given. False, with dst empty, when they share no root.
bool PathRelative(wchar* dst, unsigned fromFlags, const wchar* from, unsigned toFlags, const wchar* to,
                  unsigned dstChars);
// As PathRelative from the directory from, after both paths were parsed into segments
// with "." and ".." resolved. False, with dst empty, when they cannot be related.
bool PathRelativeNormalized(wchar* dst, const wchar* from, const wchar* to, unsigned dstChars);
// The absolute base joined with the relative path, normalised. False, with dst empty,
// when either is invalid, base is not absolute, relative is, or the result would climb
// above the root.
bool PathResolve(wchar* dst, const wchar* base, const wchar* relative, unsigned dstChars);

// A path parsed into its root and segments, with "." dropped and ".." applied. The
// segments point into the parsed text, which must outlive the object.
class CPathParts {
public:
    enum : u32 {
        FLAG_ROOTED = 1,   // a separator follows the root, or the path begins with one
        FLAG_INVALID = 2,  // a segment holds " * : < > ? or | (the segment list is empty)
        FLAG_UNC = 4,      // begins with two separators; the root is the server name
    };
    struct Segment {
        u32 length;
        const wchar* text;
    };

    CPathParts() { m_segments.SetGrowStep(32); }
    explicit CPathParts(const wchar* path) : CPathParts() { Parse(path); }

    void Parse(const wchar* path);
    // Appends other's segments by the same "." and ".." rules.
    void Join(const CPathParts& other);
    // The segments from firstSegment on, joined by backslashes; with includeRoot, a
    // rooted path's root and separator first. An invalid path renders as "".
    void Render(bool includeRoot, unsigned firstSegment, wchar* dst, unsigned dstChars) const;

    u32 Flags() const { return m_flags; }
    bool IsRooted() const { return (m_flags & FLAG_ROOTED) != 0; }
    bool IsValid() const { return (m_flags & FLAG_INVALID) == 0; }
    // The server name of a UNC path or the drive letter; empty when there is none.
    u32 RootLength() const { return m_rootLength; }
    const wchar* Root() const { return m_root; }
    unsigned Count() const { return m_segments.Count(); }
    const Segment& operator[](unsigned index) const { return m_segments[index]; }
    // True when the roots match: UNC flag, length and text without ASCII case.
    bool SameRoot(const CPathParts& other) const;

private:
    void AddSegment(const wchar* text, u32 length);

    u32 m_rootLength = 0;
    const wchar* m_root = nullptr;
    u32 m_flags = 0;
    TFArray<Segment> m_segments;
    const wchar* m_source = nullptr;
};
