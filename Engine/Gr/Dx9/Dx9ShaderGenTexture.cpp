// The generator's texture-generation outputs: texture sets (packed two to an output or one
// each), vectors in their spaces, reflection, screen mapping, texture matrices and colour
// outputs, one output per entry of the key.
#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"

namespace IDx9 {

namespace {

// Writes one shader output for each texture generation entry of the key. TexGenOutputs takes the
// entries in order, EntryValue finds the source value, and optional reflection, screen mapping and
// texture matrix steps replace it before the final move. Vectors are computed on first use and
// stay in m_temp, where later entries and other vectors share them, so an ownership flag travels
// with each value to tell a private temporary from a shared one. The tangent space conversions
// read the object-space tangent, binormal and normal slots, which must be filled beforehand.
constexpr u32 TEXTURE_OUTPUTS = 8;  // oT0-oT7
constexpr u32 COLOUR_OUTPUTS = 2;   // oD0-oD1
constexpr u32 MODE_EYE_DIR = 8, MODE_HALF_ANGLE = 9, MODE_LIGHT_DIR = 10, MODE_NORMAL = 11, MODE_POSITION = 12,
              MODE_TANGENT = 13, MODE_BINORMAL = 14, MODE_DOWN = 15;

// The four-component flag wins if both are set; with neither, only xy is written.
u32 MaskOf(u32 entry) {
    if (entry & DX_TEXGEN_XYZW)
        return 0xF;
    return (entry & DX_TEXGEN_XYZ) ? 0x7 : 0x3;
}

}  // namespace

// ---- Derived vectors ----

DxVsOperand DxVsGenerator::ToTangentSpace(DxVsOperand objectSpace) {
    DxVsOperand v = TakeTemp();
    // Dotting with each axis multiplies by the transpose of the frame, which equals its inverse
    // only when the axes are perpendicular and of unit length.
    Op(SHADER_OP_DP3, v.X(), m_temp[DX_TEMP_TANGENT_OBJECT], objectSpace);
    Op(SHADER_OP_DP3, v.Y(), m_temp[DX_TEMP_BINORMAL_OBJECT], objectSpace);
    Op(SHADER_OP_DP3, v.Z(), m_temp[DX_TEMP_NORMAL_OBJECT], objectSpace);
    Normalise(v);
    return v;
}

DxVsOperand DxVsGenerator::EyeDirWorld() {
    DxVsOperand& eye = m_temp[DX_TEMP_EYE_DIR_WORLD];
    if (!eye.IsNone())
        return eye;
    DxVsOperand position = PositionWorld();
    DxVsOperand e = TakeTemp();
    // Eye minus vertex, so the vector points from the vertex towards the eye.
    Op(SHADER_OP_ADD, e.Xyz(), NamedConstant(DX_CONST_EYE_POSITION, 1), -position);
    Normalise(e);
    return eye = e;
}

DxVsOperand DxVsGenerator::EyeDirView() {
    DxVsOperand& eye = m_temp[DX_TEMP_EYE_DIR_VIEW];
    if (!eye.IsNone())
        return eye;
    DxVsOperand position = PositionView();
    DxVsOperand e = TakeTemp();
    // The eye is the origin of view space, so the direction is the negated position over its
    // length. For (0, 3, 4), w goes from 25 to 1/5 and the result is (0, -0.6, -0.8).
    Op(SHADER_OP_DP3, e.W(), position, position);
    Op(SHADER_OP_RSQ, e.W(), e.W());
    Op(SHADER_OP_MUL, e.Xyz(), -position, e.W());
    return eye = e;
}

// Shared route for the eye and half-angle vectors: world to object to tangent space. The world
// vector stays cached in its own slot, while the object-space one is only a stepping stone and is
// freed.
DxVsOperand DxVsGenerator::WorldToTangent(u32 slot, DxVsOperand (DxVsGenerator::*world)()) {
    DxVsOperand& tangentSpace = m_temp[slot];
    if (!tangentSpace.IsNone())
        return tangentSpace;
    DxVsOperand object = ToObjectSpace((this->*world)());
    tangentSpace = ToTangentSpace(object);
    FreeTemp(object);
    return tangentSpace;
}

DxVsOperand DxVsGenerator::EyeDirTangent() {
    return WorldToTangent(DX_TEMP_EYE_DIR_TANGENT, &DxVsGenerator::EyeDirWorld);
}

DxVsOperand DxVsGenerator::HalfAngleWorld() {
    DxVsOperand& half = m_temp[DX_TEMP_HALF_ANGLE_WORLD];
    if (!half.IsNone())
        return half;
    DxVsOperand eye = EyeDirWorld();
    DxVsOperand h = TakeTemp();
    // Subtracting the light direction adds the vector towards the light. The sum halves the angle
    // only if that constant has unit length, as the eye vector does.
    Op(SHADER_OP_ADD, h.Xyz(), eye, -NamedConstant(DX_CONST_DIR_LIGHT_DIRECTION, 1));
    Normalise(h);
    return half = h;
}

DxVsOperand DxVsGenerator::HalfAngleView() {
    DxVsOperand& half = m_temp[DX_TEMP_HALF_ANGLE_VIEW];
    if (!half.IsNone())
        return half;
    DxVsOperand world = HalfAngleWorld();
    DxVsOperand rows[3];
    MatrixRows(DX_CONST_VIEW, rows);
    DxVsOperand h = TakeTemp();
    // Only rotated, not normalised again, so the length is kept as long as the view matrix has no
    // scale.
    TransformRows(SHADER_OP_DP3, h, world, rows);
    return half = h;
}

DxVsOperand DxVsGenerator::HalfAngleTangent() {
    return WorldToTangent(DX_TEMP_HALF_ANGLE_TANGENT, &DxVsGenerator::HalfAngleWorld);
}

DxVsOperand DxVsGenerator::LightDirWorld() {
    DxVsOperand& light = m_temp[DX_TEMP_LIGHT_DIR_WORLD];
    if (!light.IsNone())
        return light;
    DxVsOperand l = TakeTemp();
    Op(SHADER_OP_MOV, l, NamedConstant(DX_CONST_DIR_LIGHT_DIRECTION, 1));
    // Negated so that the result points towards the light; its length is that of the constant.
    Op(SHADER_OP_MOV, l, -l);
    return light = l;
}

DxVsOperand DxVsGenerator::LightDirObject() {
    DxVsOperand& light = m_temp[DX_TEMP_LIGHT_DIR_OBJECT];
    if (!light.IsNone())
        return light;
    // The direction goes through a temporary: the rows may be constants too.
    DxVsOperand direction = TakeTemp();
    Op(SHADER_OP_MOV, direction, NamedConstant(DX_CONST_DIR_LIGHT_DIRECTION, 1));
    // The result goes into the slot and has to stay allocated; only the copy of the direction is
    // released.
    light = ToObjectSpace(-direction);
    FreeTemp(direction);
    return light;
}

DxVsOperand DxVsGenerator::LightDirTangent() {
    DxVsOperand& light = m_temp[DX_TEMP_LIGHT_DIR_TANGENT];
    if (!light.IsNone())
        return light;
    // The object-space vector is not freed here, unlike in WorldToTangent, because LightDirObject
    // keeps it in its own slot.
    return light = ToTangentSpace(LightDirObject());
}

DxVsOperand DxVsGenerator::DownTangent() {
    DxVsOperand& down = m_temp[DX_TEMP_DOWN_TANGENT];
    if (!down.IsNone())
        return down;
    DxVsOperand rows[3];
    ObjectRows(rows);
    DxVsOperand up = TakeTemp();
    // The third row gives world z from an object position, so its xyz is the world z axis seen
    // from object space. It is copied because an instance row is an input register, and so may be
    // the tangent it is dotted with.
    Op(SHADER_OP_MOV, up, rows[2]);
    DxVsOperand d = TakeTemp();
    Op(SHADER_OP_DP3, d.X(), m_temp[DX_TEMP_TANGENT_OBJECT], -up);
    Op(SHADER_OP_DP3, d.Y(), m_temp[DX_TEMP_BINORMAL_OBJECT], -up);
    Op(SHADER_OP_DP3, d.Z(), m_temp[DX_TEMP_NORMAL_OBJECT], -up);
    FreeTemp(up);
    return down = d;
}

DxVsOperand DxVsGenerator::NewZero() {
    // A fresh temporary instead of the literal itself, so the caller can own and free it like
    // other computed values.
    DxVsOperand t = TakeTemp();
    Op(SHADER_OP_MOV, t, Literal(0.0f));
    return t;
}

// ---- Entries ----

DxVsOperand DxVsGenerator::Vector(u32 mode, u32 space, bool* owned) {
    *owned = false;
    // Folds mode and space into one case value, which is unique only while space stays below 8:
    // normals start at 88, positions at 96.
    switch (mode * 8 + space) {
    case MODE_EYE_DIR * 8 + DX_TEXGEN_SPACE_TANGENT: return EyeDirTangent();
    case MODE_EYE_DIR * 8 + DX_TEXGEN_SPACE_VIEW: return EyeDirView();
    case MODE_EYE_DIR * 8 + DX_TEXGEN_SPACE_WORLD: return EyeDirWorld();
    case MODE_HALF_ANGLE * 8 + DX_TEXGEN_SPACE_TANGENT: return HalfAngleTangent();
    case MODE_HALF_ANGLE * 8 + DX_TEXGEN_SPACE_VIEW: return HalfAngleView();
    case MODE_HALF_ANGLE * 8 + DX_TEXGEN_SPACE_WORLD: return HalfAngleWorld();
    case MODE_LIGHT_DIR * 8 + DX_TEXGEN_SPACE_OBJECT: return LightDirObject();
    case MODE_LIGHT_DIR * 8 + DX_TEXGEN_SPACE_TANGENT: return LightDirTangent();
    case MODE_LIGHT_DIR * 8 + DX_TEXGEN_SPACE_WORLD: return LightDirWorld();
    case MODE_NORMAL * 8 + DX_TEXGEN_SPACE_OBJECT: return m_temp[DX_TEMP_NORMAL_OBJECT];
    case MODE_NORMAL * 8 + DX_TEXGEN_SPACE_TANGENT: return NormalTangent();
    case MODE_NORMAL * 8 + DX_TEXGEN_SPACE_VIEW: return NormalView();
    case MODE_NORMAL * 8 + DX_TEXGEN_SPACE_WORLD: return NormalWorld();
    case MODE_POSITION * 8 + DX_TEXGEN_SPACE_OBJECT:
    // A position has no separate tangent-space form here; the object position is returned for
    // both.
    case MODE_POSITION * 8 + DX_TEXGEN_SPACE_TANGENT: return PositionObject();
    case MODE_POSITION * 8 + DX_TEXGEN_SPACE_VIEW: return PositionView();
    case MODE_POSITION * 8 + DX_TEXGEN_SPACE_WORLD: return PositionWorld();
    // Filled by ClipPosition, because ClipPositionInTemp looks for exactly this mode and space.
    case MODE_POSITION * 8 + DX_TEXGEN_SPACE_CLIP: return m_temp[DX_TEMP_OPOS];
    case MODE_TANGENT * 8 + DX_TEXGEN_SPACE_OBJECT: return m_temp[DX_TEMP_TANGENT_OBJECT];
    case MODE_TANGENT * 8 + DX_TEXGEN_SPACE_WORLD: return TangentWorld();
    case MODE_BINORMAL * 8 + DX_TEXGEN_SPACE_OBJECT: return m_temp[DX_TEMP_BINORMAL_OBJECT];
    case MODE_BINORMAL * 8 + DX_TEXGEN_SPACE_WORLD: return BinormalWorld();
    case MODE_DOWN * 8 + DX_TEXGEN_SPACE_TANGENT: return DownTangent();
    case MODE_DOWN * 8 + DX_TEXGEN_SPACE_WORLD: {
        // World down is the constant (0, 0, -1), so it is built anew for each entry and handed
        // over as owned.
        DxVsOperand t = TakeTemp();
        Op(SHADER_OP_MOV, t.Sel(0x3), Literal(0.0f));
        Op(SHADER_OP_MOV, t.Z(), -Literal(1.0f));
        *owned = true;
        return t;
    }
    default: break;
    }
    *owned = true;
    if (mode == MODE_TANGENT || mode == MODE_BINORMAL) {
        // The frame's vectors exist in object and world space only.
        Fail("No valid case for switch variable 'space'");
        return NewZero();
    }
    // Other unknown combinations are only logged, and generation goes on with zero in place of the
    // vector.
    LogWrite(LOG_TYPE_ERROR, "Unhandled vector / space combination %u, %u.", mode, space);
    return NewZero();
}

// Finds the value by range of mode: vectors, then specials, then plain texture sets, where the
// mode is itself the set number. The caller may free the result only if owned comes back true.
DxVsOperand DxVsGenerator::EntryValue(u32 mode, u32 space, bool* owned) {
    *owned = true;
    if (mode >= DX_TEXGEN_VECTOR_FIRST && mode <= DX_TEXGEN_VECTOR_LAST)
        return Vector(mode, space, owned);
    if (mode >= DX_TEXGEN_SPECIAL_FIRST) {
        // Ownership follows the register type, since a special such as the vertex colour comes
        // back as an input register, which must not be freed.
        DxVsOperand value = Special(mode);
        *owned = value.type == SHADER_REG_TEMP;
        return value;
    }
    if (mode > DX_TEXGEN_SET_LAST) {
        Fail("No valid case for switch variable 'coordIndex'");
        return NewZero();
    }
    if (mode < m_textureSets) {
        *owned = false;
        return DxVsInput(DX_VS_INPUT_TEXTURE + mode);
    }
    return NewZero();  // a set the vertex does not have
}

void DxVsGenerator::TexGenOutputs() {
    u32 count = m_key.texGenCount < DX_TEXGEN_MAX ? m_key.texGenCount : DX_TEXGEN_MAX;
    bool packing = !(m_key.genKey & DX_GEN_NO_PACKING);
    u32 texture = 0, colour = 0;
    // Counts the leading run of texture sets, which share outputs in pairs, and starts the counter
    // after them: three sets take (3 + 1) / 2 = 2 outputs, so the next entry goes to oT2.
    if (packing) {
        u32 sets = 0;
        while (sets < count && m_key.texGen[sets] != DX_TEXGEN_ZERO &&
               (m_key.texGen[sets] & DX_TEXGEN_MODE_MASK) <= DX_TEXGEN_SET_LAST)
            ++sets;
        texture = (sets + 1) / 2;
    }
    for (u32 i = 0; i < count && !m_failure; ++i) {
        u32 entry = m_key.texGen[i];
        // Such an entry still uses up a whole output, which keeps the numbering of those after it.
        if (entry == DX_TEXGEN_ZERO) {
            if (texture >= TEXTURE_OUTPUTS)
                Fail("VS generator texture output overflow");
            else
                    Op(SHADER_OP_MOV, DxVsOutTexture(texture++).Sel(0x3), Literal(0.0f));
            continue;
        }
        u32 mode = entry & DX_TEXGEN_MODE_MASK;
        u32 space = (entry >> DX_TEXGEN_SPACE_SHIFT) & DX_TEXGEN_SPACE_MASK;
        u32 mask = MaskOf(entry);
        bool owned;
        DxVsOperand v = EntryValue(mode, space, &owned);
        // A vector gets at least its xyz written, even if the entry asks for two components.
        if (mode >= DX_TEXGEN_VECTOR_FIRST && mode <= DX_TEXGEN_VECTOR_LAST)
            mask |= 0x7;
        else if (mode == DX_TEXGEN_MODE_PROJECTED)
            mask = 0xF;  // the projected coordinate
        else if (mode == DX_TEXGEN_MODE_LAST)
            mask = 0x3;  // depth
        // Makes a new temporary the current value. The old one is released only if this entry
        // owned it, so cached vectors survive for later entries. Call it after the last
        // instruction that reads the old value.
        auto replace = [&](DxVsOperand with) {
            if (owned)
                FreeTemp(v);
            v = with;
            owned = true;
        };

        // Each later step works on the result of the one before, so an entry with several flags is
        // reflected first, then screen mapped, then transformed.
        if (entry & DX_TEXGEN_REFLECT) {
            DxVsOperand normal;
            switch (space) {
            case DX_TEXGEN_SPACE_OBJECT: normal = m_temp[DX_TEMP_NORMAL_OBJECT]; break;
            case DX_TEXGEN_SPACE_TANGENT: normal = NormalTangent(); break;
            case DX_TEXGEN_SPACE_VIEW: normal = NormalView(); break;
            case DX_TEXGEN_SPACE_WORLD: normal = NormalWorld(); break;
            default: Fail("No valid case for switch variable 'space'"); return;
            }
            if (v.IsInput() && normal.IsInput()) {  // one input register per instruction
                DxVsOperand copy = TakeTemp();
                Op(SHADER_OP_MOV, copy, v);
                replace(copy);
            }
            // The reflection of -v about the normal.
            DxVsOperand h = TakeTemp();
            Op(SHADER_OP_DP3, h, -v, normal);
            Op(SHADER_OP_ADD, h, h, h);
            // Gives 2(v.n)n - v. With v = (0.6, 0, 0.8) and n = (0, 0, 1), h is -0.8, doubled to
            // -1.6, and the result is (-0.6, 0, 0.8).
            Op(SHADER_OP_MAD, h.Xyz(), -h, normal, -v);
            replace(h);
        }
        if (entry & DX_TEXGEN_SCREEN) {
            DxVsOperand t = TakeTemp(), half = Literal(0.5f);
            // Maps -1..1 to 0..1 and flips y, since texture rows run downwards: (-1, 1) becomes
            // (0, 0). There is no division by w here.
            Op(SHADER_OP_MAD, t.X(), v.X(), half, half);
            Op(SHADER_OP_MAD, t.Y(), -v.Y(), half, half);
            replace(t);
            mask = (entry & DX_TEXGEN_XYZW) ? 0xF : 0x3;
        }
        if (mode < m_textureSets && (m_key.genKey & DX_GEN_TEX_TRANSFORM)) {
            DxVsOperand h = TakeTemp(), t = TakeTemp();
            // Extends the set to (u, v, 1, 1), so the z and w of each matrix row both act as
            // offsets.
            Op(SHADER_OP_MOV, h.Sel(0x3), v);
            Op(SHADER_OP_MOV, h.Sel(0xC), Literal(1.0f));
            // Each set has two row constants with consecutive ids, so set 1 uses ids 2 and 3 past
            // the base.
            Op(SHADER_OP_DP4, t.X(), h, NamedConstant(DX_CONST_TEX_TRANSFORM + 2 * mode, 1));
            Op(SHADER_OP_DP4, t.Y(), h, NamedConstant(DX_CONST_TEX_TRANSFORM + 2 * mode + 1, 1));
            FreeTemp(h);
            replace(t);
        }

        if (entry & DX_TEXGEN_COLOUR) {
            // Colours have their own counter and are written whole, without the mask.
            if (colour >= COLOUR_OUTPUTS)
                Fail("VS generator colour output overflow");
            else
                Op(SHADER_OP_MOV, DxVsOutColour(colour++), v);
        } else if (mode < m_textureSets && packing) {
            // The output number comes from the entry itself and not from the counter, which
            // already starts beyond the packed run.
            u32 k = entry >> DX_TEXGEN_PACKED_SHIFT;
            u8 half = (entry & DX_TEXGEN_PACKED_HIGH) ? 0xC : 0x3;
            // Repeating xy in the swizzle puts u and v in the right place for either half: a write
            // to zw takes x into z and y into w.
            Op(SHADER_OP_MOV, DxVsOutTexture(k).Sel(half), v.Swz("xyxy"));
        } else if (texture >= TEXTURE_OUTPUTS) {
            Fail("VS generator texture output overflow");
        } else {
            Op(SHADER_OP_MOV, DxVsOutTexture(texture++).Sel(u8(mask)), v);
        }
        // Released only now, after the move that reads it, so the next entry can reuse the
        // register.
        if (owned)
            FreeTemp(v);
    }
}

}  // namespace IDx9
