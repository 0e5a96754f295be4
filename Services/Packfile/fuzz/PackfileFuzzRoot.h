// The root chunk description the pack fuzz target reads with, shared with the tests that
// write its seed so that the seed always fits it: every pointer kind, and a small leaf
// structure reached through them.
#pragma once

#include "Services/Packfile/Packfile.h"

constexpr u32 ID_ROOT = PACK_FOURCC('R', 'O', 'O', 'T');

inline const PackTypeDef s_leaf[] = {
    {PACK_TYPE_DWORD, "value", nullptr, 0},
    {PACK_TYPE_STRING, "label", nullptr, 0},
    {PACK_TYPE_END, "Leaf", nullptr, 8},
};
inline const PackTypeDef s_root[] = {
    {PACK_TYPE_BYTE, "kind", nullptr, 0},
    {PACK_TYPE_VARIABLE_ARRAY, "values", PackTypeFloat3, 0},
    {PACK_TYPE_POINTER_ARRAY, "leaves", s_leaf, 0},
    {PACK_TYPE_POINTER, "first", s_leaf, 0},
    {PACK_TYPE_WSTRING, "title", nullptr, 0},
    {PACK_TYPE_FILENAME, "texture", nullptr, 0},
    {PACK_TYPE_RAW_ARRAY, "raw", nullptr, 0},
    {PACK_TYPE_ARRAY, "pair", s_leaf, 2},
    {PACK_TYPE_DOUBLE, "scale", nullptr, 0},
    {PACK_TYPE_END, "FuzzRoot", nullptr, 0},
};
inline const PackChunkVersion s_rootVersions[] = {{s_root, nullptr, 0}};
inline const PackChunkTable s_rootTable[] = {{ID_ROOT, 1, s_rootVersions}};
