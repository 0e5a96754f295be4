// The roles of the post-processing constants and the name each is set under on the
// device. The built-in materials' sources read the same names: the material build
// serves them this table as the include file "PostProcRoles.fxh" (one ROLE_<role>
// string macro per row), so a pass and a material cannot name a role differently.
//
// A name is packed into a 32-bit token (Services/Token): only its first seven lowercase
// letters count, so the names differ within those. The shadow rows are the rows scripts
// hand over with gr.setShadowProjection: their names pack to GR_SHADOW_PROJECTION_TOKENS.
#pragma once

#include "Core/Basics/Types.h"

// X(role, name) for every role, in the order of EPostRole.
#define POST_ROLE_LIST(X)                      \
    X(TEXEL_SIZE, "texsize")                   \
    X(SCALE, "scale")                          \
    X(RECTANGLE, "rect")                       \
    X(BLUR, "blur")                            \
    X(BLEND, "blend")                          \
    X(COMBINE_COLOR, "combine")                \
    X(SATURATION, "saturat")                   \
    X(TINT, "tint")                            \
    X(INVERSE_TINT, "invtint")                 \
    X(WAVE, "wave")                            \
    X(SECOND_COLOR, "second")                  \
    X(DEPTH_OF_FIELD, "focus")                 \
    X(MATRIX_ROW_0, "matrowa")                 \
    X(MATRIX_ROW_1, "matrowb")                 \
    X(MATRIX_ROW_2, "matrowc")                 \
    X(MATRIX_ROW_3, "matrowd")                 \
    X(THRESHOLD, "thresh")                     \
    X(LEVELS, "levels")                        \
    X(SHADOW_ROW_0, "slpo")                    \
    X(SHADOW_ROW_1, "slpoa")                   \
    X(SHADOW_ROW_2, "slpob")                   \
    X(SHADOW_ROW_3, "slpoc")                   \
    X(SHADOW_FADE, "shfade")

enum EPostRole : u32 {
#define POST_ROLE_ENUM(role, name) POST_ROLE_##role,
    POST_ROLE_LIST(POST_ROLE_ENUM)
#undef POST_ROLE_ENUM
    POST_ROLES
};

struct SPostRole {
    const char* macro;  // the source's name of the role: "ROLE_TEXEL_SIZE", ...
    const char* name;   // the constant's name, packed with TokenFromString
};

constexpr SPostRole POST_ROLE_TABLE[POST_ROLES] = {
#define POST_ROLE_ROW(role, name) {"ROLE_" #role, name},
    POST_ROLE_LIST(POST_ROLE_ROW)
#undef POST_ROLE_ROW
};

// The token of the role's name; 0 for a value outside the roles.
u32 PostProcRoleToken(EPostRole role);
