#pragma once
// Our own D3DX 9 stand-in: the effect framework the material compiler drives, without a
// GPU, a window or GL. Names and values keep their Windows meanings.
//
// Areas, in this order: shared names, the state-only device, the preprocessor's include
// handler and macros, effects, shader helpers, the HLSL compiler and constant tables.
//
// Effect sources are user files. Nothing here asserts on them: a bad source gives error
// lines and a failed call. Objects are reference counted (AddRef/Release return the new
// count; the object goes at 0) and are used by one thread at a time.

#include <cstddef>
#include <cstdint>

#include "Platform/D3d9/Tokens/D3d9StateTypes.h"

namespace Platform {

// ---- Shared names ------------------------------------------------------------------------------

constexpr HRESULT S_OK = 0;
constexpr HRESULT D3DXERR_INVALIDDATA = HRESULT(0x88760B59);

// A reference-counted block of bytes: error text (NUL-terminated) or shader words.
class ID3DXBuffer {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;

protected:
    virtual ~ID3DXBuffer() = default;
};

// ---- State-only device -------------------------------------------------------------------------
// Render states 0-209 and 16 samplers of 14 states, nothing else: no GL, no window. Starts
// from the Direct3D 9 defaults of a device without a depth buffer (ZENABLE 0). Any DWORD
// is stored; a number out of range is D3DERR_INVALIDCALL.

constexpr unsigned D3DX_STATE_SAMPLERS = 16;
constexpr unsigned D3DX_STATE_SAMPLER_STATES = 14;  // 0-13: ELEMENTINDEX 12 and DMAPOFFSET 13 too

class ID3DXStateDevice {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT SetRenderState(DWORD state, DWORD value) = 0;
    virtual HRESULT GetRenderState(DWORD state, DWORD* value) = 0;
    virtual HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) = 0;
    virtual HRESULT GetSamplerState(DWORD sampler, DWORD type, DWORD* value) = 0;

protected:
    virtual ~ID3DXStateDevice() = default;
};

// A new device with one reference, or the injected failure.
HRESULT D3DXCreateStateDevice(ID3DXStateDevice** device);
// For tests: every later D3DXCreateStateDevice answers `result` (D3D_OK: creation works
// again). Process-wide.
void D3DXStateDeviceInjectFault(HRESULT result);

// ---- Preprocessor ------------------------------------------------------------------------------
// #include, #define (object- and function-like), #undef, #if/#ifdef/#ifndef/#elif/#else/
// #endif with defined, #error. Limits: includes 32 deep, macro expansion 64 deep, #if
// expressions 64 deep; each gives an error line, never a crash.

enum D3DXINCLUDE_TYPE : uint32_t { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1 };

// The caller's file access for #include. Open hands back the whole file; the data stays
// the handler's until Close. A failure (E_FAIL) becomes an error line naming the file.
class ID3DXInclude {
public:
    virtual HRESULT Open(D3DXINCLUDE_TYPE type, const char* fileName, const void* parentData, const void** data,
                         UINT* bytes) = 0;
    virtual HRESULT Close(const void* data) = 0;

protected:
    ~ID3DXInclude() = default;
};

// Predefined macros: an array ending with a {nullptr, nullptr} entry.
struct D3DXMACRO {
    const char* Name;
    const char* Definition;  // null: defined as empty
};

// ---- Effects -----------------------------------------------------------------------------------

// A parameter, annotation, technique or pass of one effect. Null means none; a handle of
// another effect or a made-up value is refused, never followed.
struct D3DXHANDLE_T;
using D3DXHANDLE = const D3DXHANDLE_T*;

enum D3DXPARAMETER_CLASS : uint32_t {
    D3DXPC_SCALAR = 0,
    D3DXPC_VECTOR = 1,
    D3DXPC_MATRIX_ROWS = 2,
    D3DXPC_MATRIX_COLUMNS = 3,
    D3DXPC_OBJECT = 4,
    D3DXPC_STRUCT = 5,
};

enum D3DXPARAMETER_TYPE : uint32_t {
    D3DXPT_VOID = 0,
    D3DXPT_BOOL = 1,
    D3DXPT_INT = 2,
    D3DXPT_FLOAT = 3,
    D3DXPT_STRING = 4,
    D3DXPT_TEXTURE = 5,
    D3DXPT_TEXTURE1D = 6,
    D3DXPT_TEXTURE2D = 7,
    D3DXPT_TEXTURE3D = 8,
    D3DXPT_TEXTURECUBE = 9,
    D3DXPT_SAMPLER = 10,
    D3DXPT_SAMPLER1D = 11,
    D3DXPT_SAMPLER2D = 12,
    D3DXPT_SAMPLER3D = 13,
    D3DXPT_SAMPLERCUBE = 14,
    D3DXPT_PIXELSHADER = 15,
    D3DXPT_VERTEXSHADER = 16,
};

struct D3DXEFFECT_DESC {
    const char* Creator;  // "Corvane D3DX stand-in"
    UINT Parameters;      // top-level parameters
    UINT Techniques;
    UINT Functions;       // HLSL functions kept for compile
};

struct D3DXPARAMETER_DESC {
    const char* Name;
    const char* Semantic;  // null when none
    D3DXPARAMETER_CLASS Class;
    D3DXPARAMETER_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements;         // 0 for a single value; else the array's length
    UINT Annotations;
    UINT StructMembers;    // always 0
    DWORD Flags;
    UINT Bytes;            // numeric values: 4 per component
};

struct D3DXTECHNIQUE_DESC {
    const char* Name;  // null for an unnamed technique
    UINT Passes;
    UINT Annotations;
};

struct D3DXPASS_DESC {
    const char* Name;
    UINT Annotations;
    const DWORD* pVertexShaderFunction;  // token streams owned by the effect; null when none
    const DWORD* pPixelShaderFunction;
};

// D3DXCreateEffect flags (accepted; only the preshader flag has a name the compiler uses).
constexpr DWORD D3DXSHADER_NO_PRESHADER = 0x100;
// Begin flags: which device state Begin saves for End to restore.
constexpr DWORD D3DXFX_DONOTSAVESTATE = 0x1;
constexpr DWORD D3DXFX_DONOTSAVESHADERSTATE = 0x2;
constexpr DWORD D3DXFX_DONOTSAVESAMPLERSTATE = 0x4;

class ID3DXEffect {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT GetDesc(D3DXEFFECT_DESC* desc) = 0;

    // Parameters and annotations. `parent` null: top level; else the parameter's elements.
    virtual D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) = 0;
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) = 0;
    virtual D3DXHANDLE GetParameterElement(D3DXHANDLE parameter, UINT index) = 0;
    virtual HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) = 0;
    // On a parameter, technique or pass; names compared with regard to case.
    virtual D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) = 0;
    virtual D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, const char* name) = 0;

    // Values. Each fails (D3DERR_INVALIDCALL) when the value's type does not fit: bool and
    // int read numbers, float and vector read numbers, string reads strings.
    virtual HRESULT GetBool(D3DXHANDLE parameter, BOOL* value) = 0;
    virtual HRESULT GetInt(D3DXHANDLE parameter, int* value) = 0;
    virtual HRESULT GetFloat(D3DXHANDLE parameter, float* value) = 0;
    virtual HRESULT GetVector(D3DXHANDLE parameter, float* value4) = 0;  // missing components 0
    virtual HRESULT GetString(D3DXHANDLE parameter, const char** value) = 0;  // the effect owns the text

    // Techniques and passes.
    virtual D3DXHANDLE GetTechnique(UINT index) = 0;
    virtual D3DXHANDLE GetTechniqueByName(const char* name) = 0;
    virtual HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) = 0;
    virtual D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) = 0;
    virtual HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) = 0;

    // Applying passes to the device the effect was created on. Begin saves the device state
    // (see the flags) and gives the pass count; BeginPass sets the pass's render and sampler
    // states on top of what earlier passes set; End restores what Begin saved.
    virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
    virtual D3DXHANDLE GetCurrentTechnique() = 0;
    virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
    virtual HRESULT BeginPass(UINT pass) = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;

protected:
    virtual ~ID3DXEffect() = default;
};

// Not shared between effects here; always null.
class ID3DXEffectPool;

// Compiles effect text. `errors` (may be null) receives the messages, one per line
// "file(line,col): error Xnnnn: text" (or "warning"), joined by CR LF, also after a success
// when there are warnings. The top-level source is called "memory"; included files by the
// name in the directive. `include` may be null: then an #include fails. The first technique
// is selected. Codes: X1000 preprocessor, X1507 include, X3000 syntax, X3004 undeclared name,
// X3003 redefinition, X3017 bad value, X3018 bad state, X3501 shader compile, X5000 assembler, X1519 macro
// redefinition (a warning).
HRESULT D3DXCreateEffect(ID3DXStateDevice* device, const void* srcData, UINT srcDataLen, const D3DXMACRO* defines,
                         ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                         ID3DXBuffer** errors);

// ---- Shader helpers ----------------------------------------------------------------------------

constexpr unsigned D3DX_MAX_SEMANTICS = 64;  // MAXD3DDECLLENGTH

struct D3DXSEMANTIC {
    UINT Usage;       // D3DDECLUSAGE: POSITION 0, NORMAL 3, TEXCOORD 5, COLOR 10 ...
    UINT UsageIndex;
};

// The input declarations of a shader, in stream order, at most 64: the `dcl` inputs (v#)
// of any model, and for pixel shaders before 3.0 t# as TEXCOORD# and v# as COLOR#.
// `function` is a complete stream ending with the end token. `semantics` may be null to
// count only. D3DXERR_INVALIDDATA for a stream that does not decode.
HRESULT D3DXGetShaderInputSemantics(const DWORD* function, D3DXSEMANTIC* semantics, UINT* count);

// ---- HLSL compiler and constant tables ---------------------------------------------------------
// An HLSL subset compiled to vs_2_0, ps_2_0, vs_3_0 and ps_3_0 tokens: float scalars, vectors
// and matrices (half, int and bool computed as float), structs with semantics, uniforms,
// samplers; functions inlined, constant loops unrolled, ifs on non-constant conditions turned
// into selects. The stream carries its constant table as a 'CTAB' comment right after the
// version token. The same source always gives the same words.

enum D3DXREGISTER_SET : uint32_t { D3DXRS_BOOL = 0, D3DXRS_INT4 = 1, D3DXRS_FLOAT4 = 2, D3DXRS_SAMPLER = 3 };

struct D3DXCONSTANTTABLE_DESC {
    const char* Creator;
    DWORD Version;  // the shader's version token
    UINT Constants;
};

struct D3DXCONSTANT_DESC {
    const char* Name;
    D3DXREGISTER_SET RegisterSet;
    UINT RegisterIndex;
    UINT RegisterCount;
    D3DXPARAMETER_CLASS Class;
    D3DXPARAMETER_TYPE Type;
    UINT Rows;
    UINT Columns;
    UINT Elements;       // 0 for a single value
    UINT StructMembers;  // always 0
    UINT Bytes;          // 4 per component, times the elements
    const void* DefaultValue;  // always null
};

constexpr UINT D3DX_MAX_CONSTANT_DESCS = 16;

// A shader's constant table. Handles are the table's own; any other value is refused.
class ID3DXConstantTable {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* GetBufferPointer() = 0;  // the table as stored, after the 'CTAB' tag
    virtual DWORD GetBufferSize() = 0;
    virtual HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) = 0;
    // `count` in: room in `descs` (at most 16 used); out: descriptions written.
    virtual HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* descs, UINT* count) = 0;
    // `parent` must be null: constants have no members here.
    virtual D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) = 0;
    virtual D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) = 0;

protected:
    virtual ~ID3DXConstantTable() = default;
};

// Compiles `functionName` of HLSL source for `profile`. `shader` receives the words, `table`
// (may be null) the constant table, `errors` the message lines as D3DXCreateEffect gives
// them ("memory(3,5): error X3501: ..."). A 1.x profile is refused: those shaders are asm.
HRESULT D3DXCompileShader(const char* srcData, UINT srcDataLen, const D3DXMACRO* defines, ID3DXInclude* include,
                          const char* functionName, const char* profile, DWORD flags, ID3DXBuffer** shader,
                          ID3DXBuffer** errors, ID3DXConstantTable** table);

// The constant table of a complete stream ending with the end token. D3DXERR_INVALIDDATA
// when the stream has no table or a table whose offsets or counts leave its comment.
HRESULT D3DXGetShaderConstantTable(const DWORD* function, ID3DXConstantTable** table);

}  // namespace Platform
