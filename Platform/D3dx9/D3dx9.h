#pragma once
// Our own D3DX 9 stand-in: the effect framework the material compiler drives, without a
// GPU, a window or GL, and the mesh processing of the mesh tools. Names and values keep
// their Windows meanings.
//
// Areas, in this order: shared names, the state-only device, meshes, the preprocessor's
// include handler and macros, effects, shader helpers, the HLSL compiler and constant
// tables.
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

struct D3DXVECTOR3 {
    float x, y, z;
};
struct D3DXCOLORVALUE {
    float r, g, b, a;
};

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
// Render states 0-209, 16 pixel samplers and the 4 vertex samplers (numbered 257-260 as
// Direct3D 9 numbers them) of 14 states, nothing else: no GL, no window. Starts from the
// Direct3D 9 defaults of a device without a depth buffer (ZENABLE 0). Any DWORD is stored;
// a number out of range is D3DERR_INVALIDCALL.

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
// "NAME = value" for render state `state` as an effect names it ("BLENDOP = 3"): float states
// as decimals, plain numbers (colours, masks) in hex, named values by their number. False,
// with text empty, for a number that no effect state names.
bool D3DXDescribeRenderState(DWORD state, DWORD value, char* text, size_t size);

// ---- Meshes ------------------------------------------------------------------------------------
// System-memory triangle meshes and the processing the mesh tools call: adjacency, weld,
// clean, optimisation, split and vertex normals. No device is involved: every mesh lives in
// system memory, so meshes load headless. Built as its own target, platform_d3dx9_mesh, so
// the material compiler does not link it.
//
// A mesh holds one stream of vertices laid out by its declaration, 16- or 32-bit indices,
// three per face, and one attribute (a DWORD) per face. What a caller writes through a lock
// is not trusted: every operation that reads the indices first checks each is below the
// vertex count and answers D3DXERR_INVALIDMESH otherwise; no operation asserts on mesh data.
// An adjacency array holds three face numbers per face, the neighbour across edge k (from
// corner k to corner k + 1), or UNUSED32. Failures: D3DERR_INVALIDCALL for bad arguments,
// E_OUTOFMEMORY, E_NOTIMPL for what this stand-in does not do (each call says what).

constexpr DWORD UNUSED32 = 0xFFFFFFFF;     // no neighbour in an adjacency array
constexpr DWORD D3DX_DEFAULT = 0xFFFFFFFF;  // "not wanted" for the tangent frame's outputs

// Creation options.
enum : DWORD {
    D3DXMESH_32BIT = 0x001,      // 32-bit indices; else 16-bit, at most 65535 vertices
    D3DXMESH_SYSTEMMEM = 0x110,  // vertex and index buffers in system memory (always so here)
};

struct D3DXATTRIBUTERANGE {
    DWORD AttribId;
    DWORD FaceStart;
    DWORD FaceCount;
    DWORD VertexStart;  // the faces' indices lie in [VertexStart, VertexStart + VertexCount)
    DWORD VertexCount;
};
static_assert(sizeof(D3DXATTRIBUTERANGE) == 20);

class ID3DXMesh {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual DWORD GetNumFaces() = 0;
    virtual DWORD GetNumVertices() = 0;
    virtual DWORD GetNumBytesPerVertex() = 0;
    virtual DWORD GetOptions() = 0;
    // The declaration with its end marker: at most MAXD3DDECLLENGTH + 1 elements.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* declaration) = 0;
    // A new declaration of the same vertex size; the vertex bytes stay as they are.
    virtual HRESULT UpdateSemantics(const D3DVERTEXELEMENT9* declaration) = 0;

    // Locks hand out the mesh's own storage, which stays in place until the mesh goes.
    // Flags (D3DLOCK_*) are accepted; a read-only lock is the caller's promise. An unlock
    // without a lock is D3DERR_INVALIDCALL.
    virtual HRESULT LockVertexBuffer(DWORD flags, void** data) = 0;
    virtual HRESULT UnlockVertexBuffer() = 0;
    virtual HRESULT LockIndexBuffer(DWORD flags, void** data) = 0;  // WORDs, or DWORDs with D3DXMESH_32BIT
    virtual HRESULT UnlockIndexBuffer() = 0;
    virtual HRESULT LockAttributeBuffer(DWORD flags, DWORD** data) = 0;
    virtual HRESULT UnlockAttributeBuffer() = 0;

    // Three entries per face into `adjacency`. Edges whose ends have equal positions
    // (FLOAT3 POSITION 0; -0 equals +0, NaN equals nothing) are shared, in either
    // direction; the faces sharing one are paired in face order, two by two, and each of
    // a pair names the other. A face with two equal positions has no neighbours.
    // `epsilon` must be 0 (E_NOTIMPL otherwise).
    virtual HRESULT GenerateAdjacency(float epsilon, DWORD* adjacency) = 0;
    // `table` null: *size gets the number of ranges. Else *size is the capacity of
    // `table` on entry and the number of ranges on return. Empty until an attribute sort
    // or SetAttributeTable; a weld empties it.
    virtual HRESULT GetAttributeTable(D3DXATTRIBUTERANGE* table, DWORD* size) = 0;
    // Ranges must lie within the face and vertex counts.
    virtual HRESULT SetAttributeTable(const D3DXATTRIBUTERANGE* table, DWORD size) = 0;
    // A new mesh with the same options and declaration (flags below). `adjacencyIn` may be
    // null; `adjacencyOut` (may be null) gets the input adjacency carried to the new
    // face order. No remap outputs.
    virtual HRESULT Optimize(DWORD flags, const DWORD* adjacencyIn, DWORD* adjacencyOut, ID3DXMesh** mesh) = 0;

protected:
    virtual ~ID3DXMesh() = default;
};

// A zero-filled mesh with one reference. `options`: D3DXMESH_32BIT and D3DXMESH_SYSTEMMEM
// only. The declaration: stream 0, DWORD-aligned offsets, types FLOAT1 to SHORT4; the vertex
// size is the end of its last element. No faces or vertices, too many for 32-bit counts or
// (16-bit) more than 65535 vertices: D3DERR_INVALIDCALL.
HRESULT D3DXCreateMesh(DWORD faces, DWORD vertices, DWORD options, const D3DVERTEXELEMENT9* declaration,
                       ID3DXMesh** mesh);

// Weld tolerances, one per vertex component (usage), 68 bytes.
struct D3DXWELDEPSILONS {
    float Position;
    float BlendWeights;
    float Normal;
    float PSize;
    float Specular;  // COLOR 1
    float Diffuse;   // COLOR 0
    float Texcoord[8];
    float Tangent;
    float Binormal;
    float TessFactor;
};
static_assert(sizeof(D3DXWELDEPSILONS) == 68);

enum : DWORD { D3DXWELDEPSILONS_WELDPARTIALMATCHES = 0x2 };

// In place: vertices equal in every element of the declaration (floats compared as
// numbers: -0 equals +0, NaN never welds; other types bit for bit) become the first of
// them; the vertices left keep their order and unused ones stay. Faces do not change, so
// `adjacencyOut` (may be null) is `adjacencyIn`, or generated when that is null. Flags:
// 0 or D3DXWELDEPSILONS_WELDPARTIALMATCHES, which with zero tolerances changes nothing.
// Every tolerance must be 0 (E_NOTIMPL otherwise, also for null `epsilons`).
HRESULT D3DXWeldVertices(ID3DXMesh* mesh, DWORD flags, const D3DXWELDEPSILONS* epsilons, const DWORD* adjacencyIn,
                         DWORD* adjacencyOut);

enum : DWORD {
    D3DXCLEAN_BACKFACING = 0x1,      // a face on the same vertices as an earlier one, reversed
    D3DXCLEAN_BOWTIES = 0x2,         // a vertex whose faces form fans joined only at it
    D3DXCLEAN_SIMPLIFICATION = 0x3,  // both
};

// A new mesh (always another object) where each back face gets vertices of its own,
// shared by the other back faces of that front, and each bow-tie vertex becomes one vertex
// per fan (the first fan keeps it). New vertices are copies appended at the end; faces keep
// their order and attributes. `adjacencyOut` (may be null) is `adjacencyIn` without the
// links between a face and its separated back.
HRESULT D3DXCleanMesh(DWORD cleanType, ID3DXMesh* meshIn, const DWORD* adjacencyIn, ID3DXMesh** meshOut,
                      DWORD* adjacencyOut);

enum : DWORD {
    D3DXMESHOPT_DEVICEINDEPENDENT = 0x00400000,  // accepted: there is no device to tune for
    D3DXMESHOPT_COMPACT = 0x01000000,            // drop unused vertices; vertices by first use
    D3DXMESHOPT_ATTRSORT = 0x02000000,           // + faces sorted by attribute, the table built
    D3DXMESHOPT_VERTEXCACHE = 0x04000000,        // + faces of each range ordered for the cache
};
// (ID3DXMesh::Optimize) Each optimisation flag implies the ones above it; one of them is
// needed. A vertex used by faces of several attributes is copied into each range. The
// cache order is for a 16-entry FIFO post-transform cache. Other flags: D3DERR_INVALIDCALL.

// Cuts a mesh greedily in face order into meshes of at most `maxVertices` vertices: a face
// whose new vertices would overfill the current part starts the next. Each part has the
// faces in order, their attributes, and its vertices in order of first use. `meshes` gets
// a buffer of `*count` ID3DXMesh pointers, each with one reference the caller releases
// (releasing the buffer does not). `adjacency` is not needed and may be null. `options`
// as D3DXCreateMesh's; `maxVertices` at least 3.
HRESULT D3DXSplitMesh(ID3DXMesh* mesh, const DWORD* adjacency, DWORD maxVertices, DWORD options, DWORD* count,
                      ID3DXBuffer** meshes);

enum : DWORD {
    D3DXTANGENT_WEIGHT_BY_AREA = 0x040,
    D3DXTANGENT_CALCULATE_NORMALS = 0x200,
    D3DXTANGENT_GENERATE_IN_PLACE = 0x400,
};

// Vertex normals only, in place, splitting no vertex: the normal element (FLOAT3,
// `normalOutSemantic` D3DDECLUSAGE_NORMAL at `normalOutIndex`) of each vertex becomes the
// unit sum of its faces' cross products (b - a) x (c - a), so each face weighs by its area;
// (0, 0, 0) where that sum is 0. Options: D3DXTANGENT_CALCULATE_NORMALS |
// D3DXTANGENT_GENERATE_IN_PLACE | D3DXTANGENT_WEIGHT_BY_AREA, exactly. The partial
// outputs must be D3DX_DEFAULT (not wanted); tangents and other options are E_NOTIMPL. The
// texture input, the adjacency (may be null) and the thresholds do not matter in place.
HRESULT D3DXComputeTangentFrameEx(ID3DXMesh* mesh, DWORD textureInSemantic, DWORD textureInIndex,
                                  DWORD uPartialOutSemantic, DWORD uPartialOutIndex, DWORD vPartialOutSemantic,
                                  DWORD vPartialOutIndex, DWORD normalOutSemantic, DWORD normalOutIndex,
                                  DWORD options, const DWORD* adjacency, float partialEdgeThreshold,
                                  float singularPointThreshold, float normalEdgeThreshold);

// For tests: the mesh operations named by `operations` answer `result` from now on
// (D3D_OK: they work again). Process-wide.
enum : DWORD {
    D3DXMESH_FAULT_CREATE = 0x01,
    D3DXMESH_FAULT_WELD = 0x02,
    D3DXMESH_FAULT_CLEAN = 0x04,
    D3DXMESH_FAULT_OPTIMIZE = 0x08,
    D3DXMESH_FAULT_SPLIT = 0x10,
    D3DXMESH_FAULT_NORMALS = 0x20,
};
void D3DXMeshInjectFault(DWORD operations, HRESULT result);

// For long work that must stop early (a quit): the mesh operations that go through every
// face or vertex (adjacency, cleaning, normals, optimisation) call the calling thread's
// stop test once per D3DXMESH_STOP_ITEMS items, from the second block on; once it answers
// true the operation stops and answers E_ABORT, and its outputs are not to be used. Null
// (the default): never stopped.
constexpr uint32_t D3DXMESH_STOP_ITEMS = 1u << 16;
using D3DXMeshStopTest = bool (*)(void* context);
void D3DXMeshSetStopTest(D3DXMeshStopTest test, void* context);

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

// D3DXPARAMETER_DESC::Flags of this stand-in: the source gives the parameter an initialiser,
// which may be zeros; without one its numbers read as zeros all the same.
constexpr DWORD D3DX_PARAMETER_INITIALIZED = 0x10000;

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
    DWORD Flags;           // D3DX_PARAMETER_INITIALIZED or 0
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
// The same for a source read from a file: its messages name `srcName` (the file's path)
// where D3DXCreateEffect's say "memory". A null name is "memory".
HRESULT D3DXCreateEffectNamed(ID3DXStateDevice* device, const void* srcData, UINT srcDataLen, const char* srcName,
                              const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool,
                              ID3DXEffect** effect, ID3DXBuffer** errors);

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
// and matrices (half, int and bool computed as float; conversions to int truncate), structs
// with semantics, uniforms, samplers; functions inlined, constant loops unrolled, ifs on
// non-constant conditions turned into selects. Vertex shaders index uniform arrays by
// computed values through a0 (c[a0.x + n]); pixel shaders index them by constants only. The
// stream carries its constant table as a 'CTAB' comment right after the version token. The
// same source always gives the same words.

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

// An int uniform counting a loop (`for (int i = 0; i < N; i++)`) is a D3DXRS_INT4 constant
// whose integer register holds (N, 0, 1, 0): ShaderLoopCountRegister (ShaderToken.h).

// The constant table of a complete stream ending with the end token. D3DXERR_INVALIDDATA
// when the stream has no table or a table whose offsets or counts leave its comment.
HRESULT D3DXGetShaderConstantTable(const DWORD* function, ID3DXConstantTable** table);

}  // namespace Platform
