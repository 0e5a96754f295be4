// The Direct3D 9 state and value names an effect may use, with their numbers.
#include "Platform/D3dx9/D3dx9Internal.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Platform {

namespace {

// Translates between the names of Direct3D 9 states and their numbers. Three constant tables list
// the render, sampler and texture stage states, each entry with its number, group and value kind.
// D3dxFindState searches the table of one group; the kind in the entry it returns is what
// D3dxFindValue uses to pick the table of value names. D3DXDescribeRenderState goes the other way,
// from a render state number to readable text. The searches are linear and the tables constant, so
// there is no setup and no required order of calls.
#define R(name, number, kind) {#name, number, D3DX_GROUP_RENDER, D3DX_VALUE_##kind}
// R(ZENABLE, 7, ZB) becomes {"ZENABLE", 7, D3DX_GROUP_RENDER, D3DX_VALUE_ZB}. The arguments are
// only stringized, pasted or copied as numbers, so BOOL, DWORD and FLOAT here are parts of kind
// names, not the types. A FLOAT state's DWORD holds the bits of a float, so a wrong kind would
// make its description print nonsense.
const D3dxStateName s_renderStates[] = {
    R(ZENABLE, 7, ZB), R(FILLMODE, 8, FILL), R(SHADEMODE, 9, SHADE), R(ZWRITEENABLE, 14, BOOL),
    R(ALPHATESTENABLE, 15, BOOL), R(LASTPIXEL, 16, BOOL), R(SRCBLEND, 19, BLEND), R(DESTBLEND, 20, BLEND),
    R(CULLMODE, 22, CULL), R(ZFUNC, 23, CMP), R(ALPHAREF, 24, DWORD), R(ALPHAFUNC, 25, CMP),
    R(DITHERENABLE, 26, BOOL), R(ALPHABLENDENABLE, 27, BOOL), R(FOGENABLE, 28, BOOL), R(SPECULARENABLE, 29, BOOL),
    R(FOGCOLOR, 34, DWORD), R(FOGTABLEMODE, 35, FOG), R(FOGSTART, 36, FLOAT), R(FOGEND, 37, FLOAT),
    R(FOGDENSITY, 38, FLOAT), R(RANGEFOGENABLE, 48, BOOL), R(STENCILENABLE, 52, BOOL),
    R(STENCILFAIL, 53, STENCILOP), R(STENCILZFAIL, 54, STENCILOP), R(STENCILPASS, 55, STENCILOP),
    R(STENCILFUNC, 56, CMP), R(STENCILREF, 57, DWORD), R(STENCILMASK, 58, DWORD), R(STENCILWRITEMASK, 59, DWORD),
    R(TEXTUREFACTOR, 60, DWORD), R(WRAP0, 128, DWORD), R(WRAP1, 129, DWORD), R(WRAP2, 130, DWORD),
    R(WRAP3, 131, DWORD), R(WRAP4, 132, DWORD), R(WRAP5, 133, DWORD), R(WRAP6, 134, DWORD), R(WRAP7, 135, DWORD),
    R(CLIPPING, 136, BOOL), R(LIGHTING, 137, BOOL), R(AMBIENT, 139, DWORD), R(FOGVERTEXMODE, 140, FOG),
    R(COLORVERTEX, 141, BOOL), R(LOCALVIEWER, 142, BOOL), R(NORMALIZENORMALS, 143, BOOL),
    R(DIFFUSEMATERIALSOURCE, 145, MCS), R(SPECULARMATERIALSOURCE, 146, MCS), R(AMBIENTMATERIALSOURCE, 147, MCS),
    R(EMISSIVEMATERIALSOURCE, 148, MCS), R(VERTEXBLEND, 151, DWORD), R(CLIPPLANEENABLE, 152, DWORD),
    R(POINTSIZE, 154, FLOAT), R(POINTSIZE_MIN, 155, FLOAT), R(POINTSPRITEENABLE, 156, BOOL),
    R(POINTSCALEENABLE, 157, BOOL), R(POINTSCALE_A, 158, FLOAT), R(POINTSCALE_B, 159, FLOAT),
    R(POINTSCALE_C, 160, FLOAT), R(MULTISAMPLEANTIALIAS, 161, BOOL), R(MULTISAMPLEMASK, 162, DWORD),
    R(PATCHEDGESTYLE, 163, DWORD), R(DEBUGMONITORTOKEN, 165, DWORD), R(POINTSIZE_MAX, 166, FLOAT),
    R(INDEXEDVERTEXBLENDENABLE, 167, BOOL), R(COLORWRITEENABLE, 168, COLORWRITE), R(TWEENFACTOR, 170, FLOAT),
    R(BLENDOP, 171, BLENDOP), R(POSITIONDEGREE, 172, DWORD), R(NORMALDEGREE, 173, DWORD),
    R(SCISSORTESTENABLE, 174, BOOL), R(SLOPESCALEDEPTHBIAS, 175, FLOAT), R(ANTIALIASEDLINEENABLE, 176, BOOL),
    R(MINTESSELLATIONLEVEL, 178, FLOAT), R(MAXTESSELLATIONLEVEL, 179, FLOAT), R(ADAPTIVETESS_X, 180, FLOAT),
    R(ADAPTIVETESS_Y, 181, FLOAT), R(ADAPTIVETESS_Z, 182, FLOAT), R(ADAPTIVETESS_W, 183, FLOAT),
    R(ENABLEADAPTIVETESSELLATION, 184, BOOL), R(TWOSIDEDSTENCILMODE, 185, BOOL),
    R(CCW_STENCILFAIL, 186, STENCILOP), R(CCW_STENCILZFAIL, 187, STENCILOP), R(CCW_STENCILPASS, 188, STENCILOP),
    R(CCW_STENCILFUNC, 189, CMP), R(COLORWRITEENABLE1, 190, COLORWRITE), R(COLORWRITEENABLE2, 191, COLORWRITE),
    R(COLORWRITEENABLE3, 192, COLORWRITE), R(BLENDFACTOR, 193, DWORD), R(SRGBWRITEENABLE, 194, BOOL),
    R(DEPTHBIAS, 195, FLOAT), R(WRAP8, 198, DWORD), R(WRAP9, 199, DWORD), R(WRAP10, 200, DWORD),
    R(WRAP11, 201, DWORD), R(WRAP12, 202, DWORD), R(WRAP13, 203, DWORD), R(WRAP14, 204, DWORD),
    R(WRAP15, 205, DWORD), R(SEPARATEALPHABLENDENABLE, 206, BOOL), R(SRCBLENDALPHA, 207, BLEND),
    R(DESTBLENDALPHA, 208, BLEND), R(BLENDOPALPHA, 209, BLENDOP),
};
#undef R

#define S(name, number, kind) {#name, number, D3DX_GROUP_SAMPLER, D3DX_VALUE_##kind}
// A state number means nothing without its group: 7 is ZENABLE among the render states, MIPFILTER
// here and BUMPENVMAT00 among the stage states. The group is therefore stored in each entry.
const D3dxStateName s_samplerStates[] = {
    S(ADDRESSU, 1, ADDRESS), S(ADDRESSV, 2, ADDRESS), S(ADDRESSW, 3, ADDRESS), S(BORDERCOLOR, 4, DWORD),
    S(MAGFILTER, 5, FILTER), S(MINFILTER, 6, FILTER), S(MIPFILTER, 7, FILTER), S(MIPMAPLODBIAS, 8, FLOAT),
    S(MAXMIPLEVEL, 9, DWORD), S(MAXANISOTROPY, 10, DWORD), S(SRGBTEXTURE, 11, BOOL), S(ELEMENTINDEX, 12, DWORD),
    S(DMAPOFFSET, 13, DWORD),
};
#undef S

// Like the two macros before it, this one is undefined right after its table, so that a one-letter
// name cannot rewrite later code.
#define T(name, number, kind) {#name, number, D3DX_GROUP_STAGE, D3DX_VALUE_##kind}
// The numbers have gaps, for example from 11 to 22, so an entry must be found by searching and not
// by using its number as an index.
const D3dxStateName s_stageStates[] = {
    T(COLOROP, 1, TOP), T(COLORARG1, 2, TA), T(COLORARG2, 3, TA), T(ALPHAOP, 4, TOP), T(ALPHAARG1, 5, TA),
    T(ALPHAARG2, 6, TA), T(BUMPENVMAT00, 7, FLOAT), T(BUMPENVMAT01, 8, FLOAT), T(BUMPENVMAT10, 9, FLOAT),
    T(BUMPENVMAT11, 10, FLOAT), T(TEXCOORDINDEX, 11, DWORD), T(BUMPENVLSCALE, 22, FLOAT),
    T(BUMPENVLOFFSET, 23, FLOAT), T(TEXTURETRANSFORMFLAGS, 24, DWORD), T(COLORARG0, 26, TA), T(ALPHAARG0, 27, TA),
    T(RESULTARG, 28, TA), T(CONSTANT, 32, DWORD),
};
#undef T

// The names are stored without their D3D prefix, which D3dxFindValue strips from the input when it
// is present.
struct ValueName {
    const char* name;
    DWORD value;
};

const ValueName s_bool[] = {{"FALSE", 0}, {"TRUE", 1}};
// FALSE and TRUE are repeated here because a state has one kind only: ZENABLE must accept the
// plain booleans as well as USEW.
const ValueName s_zb[] = {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}};
const ValueName s_fill[] = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
const ValueName s_shade[] = {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}};
const ValueName s_blend[] = {{"ZERO", 1},          {"ONE", 2},          {"SRCCOLOR", 3},     {"INVSRCCOLOR", 4},
                             {"SRCALPHA", 5},      {"INVSRCALPHA", 6},  {"DESTALPHA", 7},    {"INVDESTALPHA", 8},
                             {"DESTCOLOR", 9},     {"INVDESTCOLOR", 10}, {"SRCALPHASAT", 11}, {"BOTHSRCALPHA", 12},
                             {"BOTHINVSRCALPHA", 13}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15}};
const ValueName s_cull[] = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
const ValueName s_cmp[] = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},        {"LESSEQUAL", 4},
                           {"GREATER", 5}, {"NOTEQUAL", 6}, {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
const ValueName s_fog[] = {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}};
const ValueName s_stencilOp[] = {{"KEEP", 1},    {"ZERO", 2},   {"REPLACE", 3}, {"INCRSAT", 4},
                                 {"DECRSAT", 5}, {"INVERT", 6}, {"INCR", 7},    {"DECR", 8}};
const ValueName s_mcs[] = {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}};
const ValueName s_blendOp[] = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
// These are bits, not alternatives. A lookup handles one name, so a mask of several channels takes
// one lookup per name and an OR of the results: RED with ALPHA is 1 | 8 = 9.
const ValueName s_colorWrite[] = {{"RED", 1}, {"GREEN", 2}, {"BLUE", 4}, {"ALPHA", 8}};
const ValueName s_address[] = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}};
// 4 and 5 have no name here, so the position in the array is not the value from PYRAMIDALQUAD on.
const ValueName s_filter[] = {{"NONE", 0},        {"POINT", 1},          {"LINEAR", 2},
                              {"ANISOTROPIC", 3}, {"PYRAMIDALQUAD", 6}, {"GAUSSIANQUAD", 7}};
const ValueName s_top[] = {{"DISABLE", 1},
                           {"SELECTARG1", 2},
                           {"SELECTARG2", 3},
                           {"MODULATE", 4},
                           {"MODULATE2X", 5},
                           {"MODULATE4X", 6},
                           {"ADD", 7},
                           {"ADDSIGNED", 8},
                           {"ADDSIGNED2X", 9},
                           {"SUBTRACT", 10},
                           {"ADDSMOOTH", 11},
                           {"BLENDDIFFUSEALPHA", 12},
                           {"BLENDTEXTUREALPHA", 13},
                           {"BLENDFACTORALPHA", 14},
                           {"BLENDTEXTUREALPHAPM", 15},
                           {"BLENDCURRENTALPHA", 16},
                           {"PREMODULATE", 17},
                           {"MODULATEALPHA_ADDCOLOR", 18},
                           {"MODULATECOLOR_ADDALPHA", 19},
                           {"MODULATEINVALPHA_ADDCOLOR", 20},
                           {"MODULATEINVCOLOR_ADDALPHA", 21},
                           {"BUMPENVMAP", 22},
                           {"BUMPENVMAPLUMINANCE", 23},
                           {"DOTPRODUCT3", 24},
                           {"MULTIPLYADD", 25},
                           {"LERP", 26}};
// The values up to 6 select a source; COMPLEMENT and ALPHAREPLICATE are modifier bits to be ORed
// onto one, so the complement of TEXTURE is 2 | 0x10 = 0x12.
const ValueName s_ta[] = {{"DIFFUSE", 0},  {"CURRENT", 1}, {"TEXTURE", 2},  {"TFACTOR", 3},
                          {"SPECULAR", 4}, {"TEMP", 5},    {"CONSTANT", 6}, {"COMPLEMENT", 0x10},
                          {"ALPHAREPLICATE", 0x20}};

// A view of one of the arrays above. It owns nothing, and the arrays are static, so the pointers
// stay valid.
struct ValueTable {
    const char* prefix;  // the optional D3D prefix of the names
    const ValueName* names;
    size_t count;
};

// N is deduced from the array, so the count follows when a name is added or removed.
template <size_t N>
constexpr ValueTable Table(const char* prefix, const ValueName (&names)[N]) {
    return {prefix, names, N};
}

// Indexed directly by D3dxValueKind, so the order here must be that of the enumeration. The first
// two kinds have no names, and every lookup in them fails. A new kind needs its entry at the
// matching place: one left out at the end would be zero-initialized, with a null prefix that
// strlen cannot take.
const ValueTable s_values[D3DX_VALUE_KINDS] = {
    {"", nullptr, 0},           {"", nullptr, 0},           Table("", s_bool),
    Table("D3DZB_", s_zb),      Table("D3DFILL_", s_fill),  Table("D3DSHADE_", s_shade),
    Table("D3DBLEND_", s_blend), Table("D3DCULL_", s_cull), Table("D3DCMP_", s_cmp),
    Table("D3DFOG_", s_fog),    Table("D3DSTENCILOP_", s_stencilOp), Table("D3DMCS_", s_mcs),
    Table("D3DBLENDOP_", s_blendOp), Table("D3DCOLORWRITEENABLE_", s_colorWrite),
    Table("D3DTADDRESS_", s_address), Table("D3DTEXF_", s_filter), Table("D3DTOP_", s_top),
    Table("D3DTA_", s_ta),
};

// Compares without regard to case. The length test comes first because a string_view need not end
// in a zero: it keeps strncasecmp within the view, and it stops a name from matching a longer one
// that it begins, such as SRCALPHA and SRCALPHASAT.
bool Same(std::string_view a, const char* b) {
    size_t n = strlen(b);
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

// The result points into the static table, so the caller may keep it and must not free it.
template <size_t N>
const D3dxStateName* Find(const D3dxStateName (&table)[N], std::string_view name) {
    for (const D3dxStateName& entry : table) {
        if (Same(name, entry.name))
            return &entry;
    }
    return nullptr;
}

}  // namespace

const D3dxStateName* D3dxFindState(D3dxStateGroup group, std::string_view name) {
    switch (group) {
    case D3DX_GROUP_RENDER: return Find(s_renderStates, name);
    case D3DX_GROUP_SAMPLER: return Find(s_samplerStates, name);
    case D3DX_GROUP_STAGE: return Find(s_stageStates, name);
    }
    // Reached only for a group value outside the three cases; an unknown name already gives null
    // from Find.
    return nullptr;
}

// Writes *value only when the name is found, so a caller's default survives a failed lookup.
bool D3dxFindValue(D3dxValueKind kind, std::string_view name, DWORD* value) {
    // The kind is about to index s_values, so a value past the end has to be refused first.
    if (kind >= D3DX_VALUE_KINDS)
        return false;
    const ValueTable& table = s_values[kind];
    size_t prefix = strlen(table.prefix);
    // The prefix is optional and belongs to the kind: for the blend table, "D3DBLEND_SRCALPHA" is
    // cut to "SRCALPHA" and gives 5, as plain "SRCALPHA" does. Another kind's prefix is not
    // removed, so "D3DCMP_ZERO" finds nothing there. A name that is just the prefix is left whole
    // and matches nothing either.
    if (prefix && name.size() > prefix && strncasecmp(name.data(), table.prefix, prefix) == 0)
        name.remove_prefix(prefix);
    for (size_t i = 0; i < table.count; ++i) {
        if (Same(name, table.names[i].name)) {
            *value = table.names[i].value;
            return true;
        }
    }
    return false;
}

// Returns whether the state is known, not whether the text fitted: snprintf cuts a long
// description at size and still ends it with a zero.
bool D3DXDescribeRenderState(DWORD state, DWORD value, char* text, size_t size) {
    // Leaves an empty string for an unknown state. With size 0 nothing is written here or by
    // snprintf.
    if (size)
        *text = 0;
    for (const D3dxStateName& entry : s_renderStates) {
        if (entry.state != state)
            continue;
        // The value arrives as raw bits, so a float state is reinterpreted rather than converted:
        // 0x3F800000 for POINTSIZE prints "POINTSIZE = 1". Plain DWORD states, such as colours and
        // masks, print as eight hex digits. The remaining kinds print their number and not its
        // name, as in "CULLMODE = 3".
        if (entry.kind == D3DX_VALUE_FLOAT)
            snprintf(text, size, "%s = %g", entry.name, double(std::bit_cast<float>(value)));
        else if (entry.kind == D3DX_VALUE_DWORD)
            snprintf(text, size, "%s = 0x%08x", entry.name, unsigned(value));
        else
            snprintf(text, size, "%s = %u", entry.name, unsigned(value));
        return true;
    }
    return false;
}

}  // namespace Platform
