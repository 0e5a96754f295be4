// Names of shader constants, shared by the back end, the vertex-shader generator and the
// material compiler so that both sides name a value alike.
//
// Built-in constants have ids 0-65; any larger value is a 32-bit name token (TokenFromString
// of the lower-case name). Every built-in name begins with "f", so a token whose first
// letter is another one is never looked up in the table. A texture transform takes two
// registers: its second row is named by the first row's token plus 1.
//
// Header only: the material compiler includes it without linking the back end.
#pragma once

#include "Core/Basics/Types.h"

constexpr u32 DX_CONST_COUNT = 66;
constexpr u32 DX_CONST_BONES = 65;

// The built-in ids (what each holds is the draw path's business).
enum : u32 {
    DX_CONST_PROJECTION = 0,
    DX_CONST_VIEW = 1,
    DX_CONST_VIEW_PROJECTION = 2,
    DX_CONST_WORLD = 3,
    DX_CONST_WORLD_VIEW = 4,
    DX_CONST_WORLD_VIEW_PROJECTION = 5,
    DX_CONST_AMBIENT = 6,
    DX_CONST_DIR_LIGHT_COLOR = 7,       // + light 0-7
    DX_CONST_DIR_LIGHT_DIRECTION = 15,  // + light 0-7
    DX_CONST_OMNI_LIGHT_COLOR = 23,     // + light 0-7
    DX_CONST_OMNI_LIGHT_POSITION = 31,  // + light 0-7
    DX_CONST_TEX_TRANSFORM = 39,        // + 2 x stage 0-7, two rows
    DX_CONST_EYE_POSITION = 55,
    DX_CONST_ITEM_COLOR = 56,
    DX_CONST_TIME = 57,
    DX_CONST_ITEM_VALUE = 58,
    DX_CONST_DIRECTION = 59,
    DX_CONST_DIRECTION_SCALED = 60,
    DX_CONST_FOG_COLOR_1 = 61,
    DX_CONST_FOG_COLOR_2 = 62,
    DX_CONST_FOG_VALUE = 63,
    DX_CONST_FOG_SCALES = 64,
};

// The name chosen for each built-in id; null for the second rows of texture transforms.
inline constexpr const char* DX_CONST_NAMES[DX_CONST_COUNT] = {
    "fprojle", "fviewab", "fviewpr", "fworlld", "fworldv", "fwvp", "fambilb", "fdirlca", "fdirlcb",
    "fdirlcc", "fdirlcd", "fdirlce", "fdirlcf", "fdirlcg", "fdirlch", "fdirlia", "fdirlib", "fdirlic",
    "fdirlid", "fdirlie", "fdirlif", "fdirlig", "fdirlih", "fomnlea", "fomnleb", "fomnlec", "fomnled",
    "fomnlee", "fomnlef", "fomnleg", "fomnleh", "fomnloa", "fomnlob", "fomnloc", "fomnlod", "fomnloe",
    "fomnlof", "fomnlog", "fomnloh", "ftexmta", nullptr, "ftexmtb", nullptr, "ftexmtc", nullptr,
    "ftexmtd", nullptr, "ftexmte", nullptr, "ftexmtf", nullptr, "ftexmtg", nullptr, "ftexmth", nullptr,
    "feyepos", "fcolort", "ftimela", "fitemla", "fdirala", "fdirnlg", "ffogcga", "ffogcgb", "ffogvlc",
    "ffogsra", "fbonesu"};

struct DxConstantToken {
    u32 token;
    u32 id;
};

// Every built-in id once, sorted by token (TokenFromString of DX_CONST_NAMES).
inline constexpr DxConstantToken DX_CONST_TOKENS[DX_CONST_COUNT] = {
    {0x3002F426u,  5},  // fwvp
    {0x3A2B7EECu,  7},  // fdirlca
    {0x3AEF635Eu, 23},  // fomnlea
    {0x3B908C84u, 61},  // ffogcga
    {0x3C78C2B6u, 15},  // fdirlia
    {0x3D127B5Au, 59},  // fdirala
    {0x3D22D304u, 57},  // ftimela
    {0x3D3F7C04u, 58},  // fitemla
    {0x3E63490Du, 31},  // fomnloa
    {0x3F403A01u, 64},  // ffogsra
    {0x3FF1160Bu, 39},  // ftexmta
    {0x3FF1160Cu, 40},  // second row of 39
    {0x4262961Cu,  1},  // fviewab
    {0x42FE581Du,  8},  // fdirlcb
    {0x43C23C8Fu, 24},  // fomnleb
    {0x446365B5u, 62},  // ffogcgb
    {0x454B9BE7u, 16},  // fdirlib
    {0x4604EA1Fu,  6},  // fambilb
    {0x4736223Eu, 32},  // fomnlob
    {0x48C3EF3Cu, 41},  // ftexmtb
    {0x48C3EF3Du, 42},  // second row of 41
    {0x4BD1314Eu,  9},  // fdirlcc
    {0x4C9515C0u, 25},  // fomnlec
    {0x4E1E7518u, 17},  // fdirlic
    {0x4F07ADF3u, 63},  // ffogvlc
    {0x5008FB6Fu, 33},  // fomnloc
    {0x5196C86Du, 43},  // ftexmtc
    {0x5196C86Eu, 44},  // second row of 43
    {0x54A40A7Fu, 10},  // fdirlcd
    {0x5567EEF1u, 26},  // fomnled
    {0x56F14E49u, 18},  // fdirlid
    {0x57B5C613u,  3},  // fworlld
    {0x58DBD4A0u, 34},  // fomnlod
    {0x5A69A19Eu, 45},  // ftexmtd
    {0x5A69A19Fu, 46},  // second row of 45
    {0x5D76E3B0u, 11},  // fdirlce
    {0x5E3AC822u, 27},  // fomnlee
    {0x5FC4277Au, 19},  // fdirlie
    {0x607FB98Cu,  0},  // fprojle
    {0x61AEADD1u, 35},  // fomnloe
    {0x633C7ACFu, 47},  // ftexmte
    {0x633C7AD0u, 48},  // second row of 47
    {0x6649BCE1u, 12},  // fdirlcf
    {0x670DA153u, 28},  // fomnlef
    {0x689700ABu, 20},  // fdirlif
    {0x6A818702u, 36},  // fomnlof
    {0x6C0F5400u, 49},  // ftexmtf
    {0x6C0F5401u, 50},  // second row of 49
    {0x6F1C9612u, 13},  // fdirlcg
    {0x6FE07A84u, 29},  // fomnleg
    {0x7169D9DCu, 21},  // fdirlig
    {0x7236D00Cu, 60},  // fdirnlg
    {0x73546033u, 37},  // fomnlog
    {0x74E22D31u, 51},  // ftexmtg
    {0x74E22D32u, 52},  // second row of 51
    {0x77EF6F43u, 14},  // fdirlch
    {0x78B353B5u, 30},  // fomnleh
    {0x7A3CB30Du, 22},  // fdirlih
    {0x7C273964u, 38},  // fomnloh
    {0x7DB50662u, 53},  // ftexmth
    {0x7DB50663u, 54},  // second row of 53
    {0xC3496A4Cu,  2},  // fviewpr
    {0xCBA08844u, 55},  // feyepos
    {0xD53494B6u, 56},  // fcolort
    {0xDE4394ACu, 65},  // fbonesu
    {0xE233DF62u,  4},  // fworldv
};

// The name token of a built-in id; 0 for a value that is not one.
constexpr u32 Dx9ConstantGetToken(u32 id) {
    for (const DxConstantToken& entry : DX_CONST_TOKENS)
        if (entry.id == id)
            return entry.token;
    return 0;
}

// Material constants the generated shaders read by name: the distance colour ramp (six
// entries of colour and start distance, one coefficient pair) and the projected
// coordinate (three matrix rows, one depth-fade pair).
inline constexpr const char* DX_CONST_RAMP_NAMES[6] = {"rampa", "rampb", "rampc", "rampd", "rampe", "rampf"};
inline constexpr const char* DX_CONST_RAMP_COEFFICIENTS = "rampk";
inline constexpr const char* DX_CONST_PROJECTION_ROWS[3] = {"projra", "projrb", "projrc"};
inline constexpr const char* DX_CONST_PROJECTION_FADE = "projfad";
