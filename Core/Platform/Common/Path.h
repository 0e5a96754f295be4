// Taking paths apart and putting them together. Paths are wide text; '\' and '/' are
// both separators on input, and built paths use '\'. Every writer takes a destination
// and its capacity in characters and never writes past it.
#pragma once

#include "Core/Basics/Types.h"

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
