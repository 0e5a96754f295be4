// Sections of the generator that place the vertex: declarations, the object matrix (world
// matrix, one bone, four blended bones or instance rows), the tangent frame, the clip
// position and the derived positions, normals, tangents and binormals.
#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

namespace IDx9 {

namespace {

// Emits the part of the vertex shader that places the vertex and derives its vectors. Declarations
// decodes the key's vertex flags into members such as m_skinned, m_weighted and m_instanced, and
// the other sections branch on them, so it has to run first. PositionSource then prepares whatever
// object matrix the vertex needs, and ObjectRows hands out its three rows without the caller
// knowing where they came from. World and view values are computed on first request and kept in
// m_temp by slot, so a second request emits no more instructions.
constexpr u32 DCL_TOKEN = 0x0200001F;
// A float because it becomes a shader literal that scales the bone index: index 5 gives register
// offset 15.
constexpr float BONE_ROWS = 3;  // palette registers per bone
constexpr u32 ROWS_3 = 3, ROWS_4 = 4;

// The address component that indexes the bone of weight k: the weight colour word's bytes
// pair with the index bytes in memory order, so weight x goes with index z.
constexpr u32 WEIGHT_INDEX_COMPONENT[4] = {2, 1, 0, 3};

}  // namespace

// ---- Declarations ----

void DxVsGenerator::Declare(u32 usage, u32 usageIndex, u32 input) {
    const u32 words[] = {DCL_TOKEN, SHADER_PARAM_BIT | usage | usageIndex << SHADER_DCL_INDEX_SHIFT,
                         SHADER_PARAM_BIT | ShaderParamTypeBits(SHADER_REG_INPUT) | SHADER_WRITEMASK_ALL | input};
    Emit(3, words);
    // One bit per input register, so declaring v8 sets 0x100.
    m_declaredInputs |= 1u << input;
}

void DxVsGenerator::Declarations() {
    u32 flags = m_key.vertexFlags;
    m_skinned = (flags & D3DFVF_POSITION_MASK) == D3DFVF_SKINNED;
    // Weights count only on a skinned vertex. A vertex with weights but no skinning still gets its
    // weight input declared below, yet takes the unweighted paths.
    m_weighted = m_skinned && (flags & D3DFVF_WEIGHTS);
    m_instanced = flags & D3DFVF_INSTANCED;
    m_groundCover = m_key.genKey & DX_GEN_GROUND_COVER;
    m_vegetation = m_key.genKey & DX_GEN_VEGETATION;
    m_textureSets = (flags & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // Texture sets (and the instance rows after them) must stay inside v8-v15.
    if (DX_VS_INPUT_TEXTURE + m_textureSets + (m_instanced ? 3 : 0) > DX_VS_INPUT_COUNT) {
        // With instancing, five texture sets just fit (8 + 5 + 3 = 16) and six fail. Nothing has
        // been declared at this point.
        Fail("VS generator input register overflow");
        return;
    }
    Declare(SHADER_USAGE_POSITION, 0, DX_VS_INPUT_POSITION);
    if (m_skinned)
        Declare(SHADER_USAGE_BLENDINDICES, 0, DX_VS_INPUT_BLEND_INDICES);
    if (flags & D3DFVF_WEIGHTS)
        Declare(SHADER_USAGE_BLENDWEIGHT, 0, DX_VS_INPUT_BLEND_WEIGHTS);
    // The tangent frame flag alone brings in all three vectors, whatever the separate normal,
    // tangent and bitangent flags say.
    if (flags & (D3DFVF_NORMAL | D3DFVF_TANGENT_FRAME))
        Declare(SHADER_USAGE_NORMAL, 0, DX_VS_INPUT_NORMAL);
    if (flags & (D3DFVF_TANGENT | D3DFVF_TANGENT_FRAME))
        Declare(SHADER_USAGE_TANGENT, 0, DX_VS_INPUT_TANGENT);
    if (flags & (D3DFVF_BITANGENT | D3DFVF_TANGENT_FRAME))
        Declare(SHADER_USAGE_BINORMAL, 0, DX_VS_INPUT_BINORMAL);
    if (flags & D3DFVF_DIFFUSE) {
        Declare(SHADER_USAGE_COLOR, 0, DX_VS_INPUT_COLOR);
    } else if (m_vegetation || m_groundCover) {
        // Both animations read the vertex colour: without it the shader is built without
        // either (the vegetation message when both were asked for).
        const char* what = m_vegetation ? "vegetation animation" : "ground cover";
        if (!m_fileId)
            LogWrite(LOG_TYPE_DEBUG, "Material expected vertex color for %s but it's missing", what);
        else if (m_vegetation)
            LogWrite(LOG_TYPE_DEBUG, "FileId '%x': Material expected vertex color for %s but it's missing", m_fileId,
                     what);
        else
            LogWrite(LOG_TYPE_DEBUG, "FileId '%x' : Material expected vertex color for %s but it's missing", m_fileId,
                     what);
        // Cleared only after the message is written, since m_vegetation chooses its wording.
        m_vegetation = m_groundCover = false;
    }
    for (u32 i = 0; i < m_textureSets; ++i)
        Declare(SHADER_USAGE_TEXCOORD, i, DX_VS_INPUT_TEXTURE + i);
    // The instance rows continue the texture coordinate numbering: with two sets they are
    // coordinates 2 to 4 in v10 to v12.
    if (m_instanced) {
        for (u32 r = 0; r < 3; ++r)
            Declare(SHADER_USAGE_TEXCOORD, m_textureSets + r, DX_VS_INPUT_TEXTURE + m_textureSets + r);
    }
}

// ---- Object matrix ----

void DxVsGenerator::PositionSource() {
    if (m_skinned) {
        // The returned operand is not needed, because the bone rows are addressed relative to
        // SHADER_MAX_VS_CONST.
        NamedConstant(DX_CONST_BONES, ROWS_3 * m_boneCount);
        DxVsOperand t = TakeTemp();
        DxVsOperand indices = DxVsInput(DX_VS_INPUT_BLEND_INDICES);
        // With a single bone only the address register's x is loaded and no matrix is built;
        // ObjectRows later reads the palette directly through that component.
        if (!m_weighted) {
            Op(SHADER_OP_MUL, t.X(), indices.X(), Literal(BONE_ROWS));
            Op(SHADER_OP_MOVA, DxVsAddress().X(), t.X());
            FreeTemp(t);
            return;
        }
        // All four indices are scaled at once, so each address component holds the offset of one
        // bone's first row.
        Op(SHADER_OP_MUL, t, indices, Literal(BONE_ROWS));
        Op(SHADER_OP_MOVA, DxVsAddress(), t);
        FreeTemp(t);
        DxVsOperand* rows = &m_temp[DX_TEMP_COMBINED_WORLD_MATRIX];
        for (u32 r = 0; r < 3; ++r)
            rows[r] = TakeTemp();
        // Nothing here makes TakeTemp return neighbouring registers, so the asserts check that the
        // three rows are consecutive.
        ASSERT(rows[1].number == rows[0].number + 1);
        ASSERT(rows[2].number == rows[0].number + 2);
        DxVsOperand weights = DxVsInput(DX_VS_INPUT_BLEND_WEIGHTS);
        // Builds the weighted sum of the four bone matrices row by row. The weights are used as
        // they come, so they must add up to one or the blended matrix is scaled.
        for (u32 k = 0; k < 4; ++k) {
            DxVsOperand weight = weights.Sel(u8(1u << k));
            for (u32 r = 0; r < 3; ++r) {
                // For example k = 2, r = 1 reads the second row of the bone whose offset is in
                // address component x.
                DxVsOperand bone = DxVsConstRelative(SHADER_MAX_VS_CONST + r, WEIGHT_INDEX_COMPONENT[k]);
                // The first bone starts the sum with a plain multiply, which saves clearing the
                // rows beforehand.
                if (k == 0)
                    Op(SHADER_OP_MUL, rows[r], weight, bone);
                else
                    Op(SHADER_OP_MAD, rows[r], weight, bone, rows[r]);
            }
        }
        return;
    }
    if (m_instanced) {
        // These slots just name input registers, so no instruction is emitted for an instanced
        // vertex.
        for (u32 r = 0; r < 3; ++r)
            m_temp[DX_TEMP_INSTANCE_WORLD_MATRIX + r] = DxVsInput(DX_VS_INPUT_TEXTURE + m_textureSets + r);
        ASSERT(m_temp[DX_TEMP_INSTANCE_WORLD_MATRIX + 2].number == m_temp[DX_TEMP_INSTANCE_WORLD_MATRIX].number + 2);
    }
}

// Returns the three rows of the object to world matrix. The weighted test must precede the skinned
// one, because a weighted vertex is also skinned. For skinned and instanced vertices
// PositionSource must have run, as it loads the address register or fills the slots read here.
void DxVsGenerator::ObjectRows(DxVsOperand rows[3]) {
    for (u32 r = 0; r < 3; ++r) {
        if (m_weighted)
            rows[r] = m_temp[DX_TEMP_COMBINED_WORLD_MATRIX + r];
        else if (m_skinned)
            rows[r] = DxVsConstRelative(SHADER_MAX_VS_CONST + r, 0);
        else if (m_instanced)
            rows[r] = m_temp[DX_TEMP_INSTANCE_WORLD_MATRIX + r];
        else
            rows[r] = DxVsConst(NamedConstant(DX_CONST_WORLD, ROWS_3).number + r);
    }
}

// ---- Tangent frame ----

void DxVsGenerator::TangentFrame() {
    // References into m_temp, so the assignments below fill the slots that the normal and frame
    // vector methods read.
    DxVsOperand& tangent = m_temp[DX_TEMP_TANGENT_OBJECT];
    DxVsOperand& binormal = m_temp[DX_TEMP_BINORMAL_OBJECT];
    DxVsOperand& normal = m_temp[DX_TEMP_NORMAL_OBJECT];
    if (!(m_key.vertexFlags & D3DFVF_TANGENT_FRAME)) {
        tangent = DxVsInput(DX_VS_INPUT_TANGENT);
        binormal = DxVsInput(DX_VS_INPUT_BINORMAL);
        normal = DxVsInput(DX_VS_INPUT_NORMAL);
        return;
    }
    tangent = TakeTemp();
    binormal = TakeTemp();
    normal = TakeTemp();
    DxVsOperand minusOne, two;
    // Requested as a pair because each MAD below reads both, and a Direct3D 9 vertex shader
    // instruction can read only one constant register.
    LiteralPair(-1.0f, 2.0f, &minusOne, &two);
    // Expands stored components from 0..1 to -1..1: 0.75 becomes 0.75 x 2 - 1 = 0.5.
    Op(SHADER_OP_MAD, tangent.Xyz(), DxVsInput(DX_VS_INPUT_TANGENT), two, minusOne);
    Op(SHADER_OP_MAD, binormal.Xyz(), DxVsInput(DX_VS_INPUT_BINORMAL), two, minusOne);
    Op(SHADER_OP_MAD, normal.Xyz(), DxVsInput(DX_VS_INPUT_NORMAL), two, minusOne);
}

// ---- Clip position ----

bool DxVsGenerator::ClipPositionInTemp() const {
    for (u32 i = 0; i < m_key.texGenCount && i < DX_TEXGEN_MAX; ++i) {
        u32 entry = m_key.texGen[i];
        u32 mode = entry & DX_TEXGEN_MODE_MASK;
        u32 space = (entry >> DX_TEXGEN_SPACE_SHIFT) & DX_TEXGEN_SPACE_MASK;
        // Both kinds of entry read the clip position back later, and the position output register
        // can only be written.
        if (mode == DX_TEXGEN_MODE_LAST || (mode == DX_TEXGEN_MODE_POSITION && space == DX_TEXGEN_SPACE_CLIP))
            return true;
    }
    return false;
}

// Transforms in one step with the combined matrix where the object matrix is a plain constant.
// Skinned and instanced vertices have a matrix of their own, so they go through the world position
// and the view projection matrix.
void DxVsGenerator::ClipPosition() {
    bool inTemp = ClipPositionInTemp();
    DxVsOperand dst = inTemp ? (m_temp[DX_TEMP_OPOS] = TakeTemp()) : DxVsOutPosition();
    DxVsOperand position = PositionObject();
    u32 matrix = DX_CONST_WORLD_VIEW_PROJECTION;
    if (m_skinned || m_instanced) {
        position = PositionWorld();
        matrix = DX_CONST_VIEW_PROJECTION;
    }
    DxVsOperand rows = NamedConstant(matrix, ROWS_4);
    for (u32 r = 0; r < 4; ++r)
        Op(SHADER_OP_DP4, dst.Sel(u8(1u << r)), position, DxVsConst(rows.number + r));
    // Copied only once all four components have been written; the temporary stays in its slot for
    // the entries that read it.
    if (inTemp)
        Op(SHADER_OP_MOV, DxVsOutPosition(), dst);
}

// ---- Derived values ----

DxVsOperand DxVsGenerator::PositionObject() const {
    // An empty slot means that nothing has moved the vertex, so the raw input is used.
    const DxVsOperand& animated = m_temp[DX_TEMP_POSITION_OBJECT];
    return animated.IsNone() ? DxVsInput(DX_VS_INPUT_POSITION) : animated;
}

// Computes a value into a new temporary and records it in the slot. It does not look at the slot
// first, so callers must return early when it is filled. DP4 takes in the rows' translation, while
// DP3 leaves it out for directions.
DxVsOperand DxVsGenerator::Derived(u32 slot, u16 opcode, DxVsOperand source, const DxVsOperand rows[3],
                                   bool normalise) {
    DxVsOperand value = TakeTemp();
    TransformRows(opcode, value, source, rows);
    // A w of 1 lets a position serve as the source of another DP4, as when the world position is
    // taken on to view space.
    if (normalise)
        Normalise(value);
    else
        Op(SHADER_OP_MOV, value.W(), Literal(1.0f));
    return m_temp[slot] = value;
}

void DxVsGenerator::MatrixRows(u32 id, DxVsOperand rows[3]) {
    DxVsOperand first = NamedConstant(id, ROWS_3);
    for (u32 r = 0; r < 3; ++r)
        rows[r] = DxVsConst(first.number + r);
}

DxVsOperand DxVsGenerator::PositionWorld() {
    if (!m_temp[DX_TEMP_POSITION_WORLD].IsNone())
        return m_temp[DX_TEMP_POSITION_WORLD];
    DxVsOperand rows[3];
    ObjectRows(rows);
    return Derived(DX_TEMP_POSITION_WORLD, SHADER_OP_DP4, PositionObject(), rows, false);
}

DxVsOperand DxVsGenerator::PositionView() {
    if (!m_temp[DX_TEMP_POSITION_VIEW].IsNone())
        return m_temp[DX_TEMP_POSITION_VIEW];
    // No constant can hold a combined world-view matrix for a per-vertex object matrix, hence the
    // two steps through world space.
    bool fromWorld = m_skinned || m_instanced;
    DxVsOperand source = fromWorld ? PositionWorld() : PositionObject();
    DxVsOperand rows[3];
    MatrixRows(fromWorld ? DX_CONST_VIEW : DX_CONST_WORLD_VIEW, rows);
    return Derived(DX_TEMP_POSITION_VIEW, SHADER_OP_DP4, source, rows, false);
}

DxVsOperand DxVsGenerator::NormalWorld() {
    if (!m_temp[DX_TEMP_NORMAL_WORLD].IsNone())
        return m_temp[DX_TEMP_NORMAL_WORLD];
    DxVsOperand rows[3];
    ObjectRows(rows);
    // Normalising removes any uniform scale that the object rows carry.
    return Derived(DX_TEMP_NORMAL_WORLD, SHADER_OP_DP3, m_temp[DX_TEMP_NORMAL_OBJECT], rows, true);
}

DxVsOperand DxVsGenerator::NormalView() {
    if (!m_temp[DX_TEMP_NORMAL_VIEW].IsNone())
        return m_temp[DX_TEMP_NORMAL_VIEW];
    bool fromWorld = m_skinned || m_instanced;
    DxVsOperand source = fromWorld ? NormalWorld() : m_temp[DX_TEMP_NORMAL_OBJECT];
    DxVsOperand rows[3];
    MatrixRows(fromWorld ? DX_CONST_VIEW : DX_CONST_WORLD_VIEW, rows);
    return Derived(DX_TEMP_NORMAL_VIEW, SHADER_OP_DP3, source, rows, true);
}

DxVsOperand DxVsGenerator::NormalTangent() {
    DxVsOperand& tangentSpace = m_temp[DX_TEMP_NORMAL_TANGENT];
    if (!tangentSpace.IsNone())
        return tangentSpace;
    DxVsOperand n = TakeTemp();
    // Two masked moves give (0, 0, 1, 1): in tangent space the normal is the z axis by definition.
    Op(SHADER_OP_MOV, n.Sel(0x3), Literal(0.0f));
    Op(SHADER_OP_MOV, n.Sel(0xC), Literal(1.0f));
    return tangentSpace = n;
}

DxVsOperand DxVsGenerator::TangentWorld() { return FrameVectorWorld(DX_TEMP_TANGENT_WORLD, DX_TEMP_TANGENT_OBJECT); }

DxVsOperand DxVsGenerator::BinormalWorld() {
    return FrameVectorWorld(DX_TEMP_BINORMAL_WORLD, DX_TEMP_BINORMAL_OBJECT);
}

// Unlike the normals, these vectors are not normalised, so a scale in the object rows remains in
// their length.
DxVsOperand DxVsGenerator::FrameVectorWorld(u32 slot, u32 objectSlot) {
    if (!m_temp[slot].IsNone())
        return m_temp[slot];
    DxVsOperand rows[3];
    ObjectRows(rows);
    return Derived(slot, SHADER_OP_DP3, m_temp[objectSlot], rows, false);
}

}  // namespace IDx9
