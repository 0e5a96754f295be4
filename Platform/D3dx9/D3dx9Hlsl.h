#pragma once
// The HLSL compiler's pieces shared inside Platform/D3dx9: the compiler itself and the
// constant table ('CTAB' comment) writer and reader.

#include "Platform/D3dx9/D3dx9Internal.h"

#include <string>
#include <string_view>
#include <vector>

namespace Platform {

// One entry of a constant table.
struct D3dxConstantInfo {
    std::string name;
    D3DXREGISTER_SET set = D3DXRS_FLOAT4;
    UINT index = 0, count = 0;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
    UINT rows = 1, columns = 1, elements = 0;
};

struct D3dxConstantTableData {
    std::string creator;
    std::string target;  // "vs_2_0" ...
    DWORD version = 0;   // the shader's version token
    std::vector<D3dxConstantInfo> constants;
};

// The comment block (comment token included) holding the table.
void D3dxWriteConstantTable(const D3dxConstantTableData& table, std::vector<DWORD>* comment);
// Finds and reads the table of a shader stream of `count` words. False for a stream without
// a table or with one whose offsets or counts leave its comment block.
bool D3dxReadConstantTable(const DWORD* words, size_t count, D3dxConstantTableData* table);

// Compiles function `entry` of preprocessed HLSL text for `profile`. Effects pass the text
// of the whole effect (techniques are skipped) and `call`, the offset of the "(" of the
// compile statement's argument list (its values bind the entry's uniform parameters), or
// npos. Errors go to `messages` with their source positions; false on any error.
bool D3dxHlslCompile(const D3dxSource& source, std::string_view entry, std::string_view profile, size_t call,
                     D3dxMessages* messages, std::vector<DWORD>* words);

}  // namespace Platform
