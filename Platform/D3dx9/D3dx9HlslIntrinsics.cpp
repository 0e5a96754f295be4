// The intrinsic functions: one table row each, and their lowerings.
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

// ---- The intrinsic table ----
// One row per name and argument count: what the arguments must be, whether integers stay
// integers, the lowering, and the instruction, control bits and coordinate count the
// lowering reads (where it serves several rows).
const CCompiler::IntrinsicDef CCompiler::s_intrinsics[] = {
    {"mul", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerMul},
    {"dot", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDot},
    {"cross", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerCross},
    {"normalize", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerNormalize},
    {"length", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLength},
    {"distance", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDistance},
    {"saturate", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSaturate},
    {"clamp", 3, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerClamp},
    {"lerp", 3, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLerp},
    {"min", 2, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerComponentwise, SHADER_OP_MIN},
    {"max", 2, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerComponentwise, SHADER_OP_MAX},
    {"abs", 1, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerComponentwise, SHADER_OP_ABS},
    {"sign", 1, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerSign},
    {"step", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerStep},
    {"smoothstep", 3, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSmoothstep},
    {"pow", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerPow},
    {"exp", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerExp},
    {"exp2", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScalarwise, SHADER_OP_EXP},
    {"log", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLog},
    {"log2", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScalarwise, SHADER_OP_LOG},
    {"sqrt", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSqrt},
    {"rsqrt", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScalarwise, SHADER_OP_RSQ},
    {"frac", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerComponentwise, SHADER_OP_FRC},
    {"floor", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerFloor},
    {"ceil", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerCeil},
    {"fmod", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerFmod},
    {"sin", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerSin},
    {"cos", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerCos},
    {"sincos", 3, IA_NUMBER_THEN_OUTPUTS, IR_FLOAT, &CCompiler::LowerSinCos},
    {"tex2D", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, 0, 2},
    {"tex2Dproj", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, SHADER_TEXLD_PROJECT, 4},
    {"tex2Dbias", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, SHADER_TEXLD_BIAS, 4},
    {"tex2Dlod", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEXLDL, 0, 4},
    {"texCUBE", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, 0, 3},
    {"ddx", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDerivative, SHADER_OP_DSX},
    {"ddy", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDerivative, SHADER_OP_DSY},
    {"clip", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerClip},
};

// The row of `name` taking `count` arguments; SIZE_MAX: the first row of the name.
const CCompiler::IntrinsicDef* CCompiler::FindIntrinsic(const std::string& name, size_t count) {
    for (const IntrinsicDef& intrinsic : s_intrinsics) {
        if (name == intrinsic.name && (count == SIZE_MAX || count == intrinsic.count))
            return &intrinsic;
    }
    return nullptr;
}

bool CCompiler::CheckIntrinsicArguments(const IntrinsicDef& intrinsic, const Node& node, const std::vector<Value>& a) {
    const std::string& name = node.text;
    for (size_t i = 0; i < a.size(); ++i) {
        if (intrinsic.args == IA_NUMBER_THEN_OUTPUTS && i > 0)
            continue;
        bool wantSampler = intrinsic.args == IA_SAMPLER_FIRST && i == 0;
        if ((a[i].sampler >= 0) != wantSampler)
            return Fail(node.kids[i]->offset, wantSampler ? "'" + name + "' needs a sampler first"
                                                          : "a sampler is not a number");
        if (!wantSampler && (a[i].comps.empty() || a[i].type.base == B_STRUCT || a[i].type.elements))
            return Fail(node.kids[i]->offset, "'" + name + "' needs numbers");
    }
    return true;
}

// ---- Lowerings ----

bool CCompiler::LowerComponentwise(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    *out = a.size() == 1 ? Componentwise(call.def.op, call.wide, {&a[0]}) : Componentwise(call.def.op, call.wide, {&a[0], &a[1]});
    return true;
}

bool CCompiler::LowerScalarwise(const IntrinsicCall& call, Value* out) {
    *out = Scalarwise(call.def.op, call.a[0]);
    return true;
}

bool CCompiler::LowerMul(const IntrinsicCall& call, Value* out) {
    const Value& x = call.a[0];
    const Value& y = call.a[1];
    if (call.N(0) == 1 || call.N(1) == 1) {
        *out = Componentwise(SHADER_OP_MUL, call.wide, {&x, &y});
        out->type = call.N(0) == 1 ? y.type : x.type;
        return true;
    }
    uint32_t xRows = x.type.matrix ? x.type.rows : 1, xCols = x.type.matrix ? x.type.cols : call.N(0);
    uint32_t yRows = y.type.matrix ? y.type.rows : call.N(1), yCols = y.type.matrix ? y.type.cols : 1;
    if (!x.type.matrix && !y.type.matrix) {
        xRows = 1;
        yCols = 1;
    }
    if (xCols != yRows)
        return Fail(call.node.offset, "mul: " + std::to_string(xCols) + " columns against " + std::to_string(yRows) + " rows");
    Value result;
    if (!x.type.matrix && y.type.matrix) {
        for (uint32_t j = 0; j < yCols; ++j) {
            std::vector<size_t> col;
            for (uint32_t k = 0; k < yRows; ++k)
                col.push_back(k * yCols + j);
            Value c = Pick(y, col);
            result.comps.push_back(Dot(x, c, 0, 0, xCols).comps[0]);
            PackInto(&result, j);
        }
        result.type = Vector(yCols);
    } else if (x.type.matrix && !y.type.matrix) {
        // Columns of x scaled by the components of y: one register per column when x
        // is a column-major uniform.
        Value sum;
        for (uint32_t k = 0; k < xCols; ++k) {
            std::vector<size_t> col;
            for (uint32_t i = 0; i < xRows; ++i)
                col.push_back(i * xCols + k);
            Value c = Pick(x, col);
            Value s = Pick(y, std::vector<size_t>{size_t(k)});
            sum = k == 0 ? Componentwise(SHADER_OP_MUL, xRows, {&c, &s}) : Mad(c, Broadcast(s, xRows), sum);
        }
        result = sum;
        result.type = Vector(xRows);
    } else {
        for (uint32_t i = 0; i < xRows; ++i) {
            for (uint32_t j = 0; j < yCols; ++j) {
                std::vector<size_t> row, col;
                for (uint32_t k = 0; k < xCols; ++k) {
                    row.push_back(i * xCols + k);
                    col.push_back(k * yCols + j);
                }
                Value r = Pick(x, row), c = Pick(y, col);
                result.comps.push_back(Dot(r, c, 0, 0, xCols).comps[0]);
            }
        }
        result.type = x.type;
        result.type.cols = uint8_t(yCols);
        result.type.rowMajor = false;
    }
    *out = result;
    return true;
}

bool CCompiler::LowerDot(const IntrinsicCall& call, Value* out) {
    if (call.N(0) != call.N(1))
        return Fail(call.node.offset, "dot of vectors of different sizes");
    *out = Dot(call.a[0], call.a[1], 0, 0, call.N(0));
    return true;
}

bool CCompiler::LowerCross(const IntrinsicCall& call, Value* out) {
    if (call.N(0) != 3 || call.N(1) != 3)
        return Fail(call.node.offset, "cross needs two float3");
    *out = Emit(SHADER_OP_CRS, 3, {&call.a[0], &call.a[1]});
    return true;
}

Value CCompiler::LengthSquared(const Value& v) { return Dot(v, v, 0, 0, uint32_t(v.comps.size())); }

// 1 / (1 / sqrt(v)): the hardware has no square root.
Value CCompiler::SquareRoot(const Value& v) {
    Value r = Scalarwise(SHADER_OP_RSQ, v);
    return Scalarwise(SHADER_OP_RCP, r);
}

bool CCompiler::LowerNormalize(const IntrinsicCall& call, Value* out) {
    Value l = LengthSquared(call.a[0]);
    Value r = Scalarwise(SHADER_OP_RSQ, l);
    *out = Componentwise(SHADER_OP_MUL, call.N(0), {&call.a[0], &r});
    return true;
}

bool CCompiler::LowerLength(const IntrinsicCall& call, Value* out) {
    *out = SquareRoot(LengthSquared(call.a[0]));
    return true;
}

bool CCompiler::LowerDistance(const IntrinsicCall& call, Value* out) {
    Value d = Binary("-", call.a[1], call.a[0]);
    *out = SquareRoot(LengthSquared(d));
    return true;
}

bool CCompiler::LowerSqrt(const IntrinsicCall& call, Value* out) {
    *out = SquareRoot(call.a[0]);
    return true;
}

Value CCompiler::Saturate(const Value& v) {
    uint32_t n = uint32_t(v.comps.size());
    if (AllConst(v)) {
        Value out = v;
        for (Comp& c : out.comps)
            c.value = c.value > 0 ? (c.value < 1 ? c.value : 1.0f) : 0.0f;
        return out;
    }
    if (!m_pixel) {  // no result modifiers in vertex shaders
        Value zero = Splat(0, n), one = Splat(1, n);
        Value low = Componentwise(SHADER_OP_MAX, n, {&v, &zero});
        return Componentwise(SHADER_OP_MIN, n, {&low, &one});
    }
    return Emit(SHADER_OP_MOV, n, {&v}, 0, true);
}

bool CCompiler::LowerSaturate(const IntrinsicCall& call, Value* out) {
    *out = Saturate(call.a[0]);
    return true;
}

bool CCompiler::LowerClamp(const IntrinsicCall& call, Value* out) {
    Value low = Componentwise(SHADER_OP_MAX, call.wide, {&call.a[0], &call.a[1]});
    *out = Componentwise(SHADER_OP_MIN, call.wide, {&low, &call.a[2]});
    return true;
}

// a + t * (b - a), the product rounded before the add.
bool CCompiler::LowerLerp(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    Value diff = Binary("-", a[1], a[0]);
    if (m_pixel && !AllConst(a[2])) {
        *out = Componentwise(SHADER_OP_LRP, call.wide, {&a[2], &a[1], &a[0]});
        return true;
    }
    *out = Mad(a[2], Broadcast(diff, call.wide), a[0]);
    return true;
}

bool CCompiler::LowerSign(const IntrinsicCall& call, Value* out) {
    Value zero = Splat(0, call.wide);
    Value pos = Compare("<", zero, call.a[0]), neg = Compare("<", call.a[0], zero);
    *out = Binary("-", pos, neg);
    return true;
}

bool CCompiler::LowerStep(const IntrinsicCall& call, Value* out) {
    *out = Compare(">=", call.a[1], call.a[0]);
    return true;
}

bool CCompiler::LowerSmoothstep(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    Value range = Binary("-", a[1], a[0]), offset = Binary("-", a[2], a[0]);
    Value t = Saturate(Binary("/", offset, range));
    Value two = Splat(-2, 1), three = Splat(3, 1);
    Value inner = Mad(t, Broadcast(two, uint32_t(t.comps.size())), Broadcast(three, uint32_t(t.comps.size())));
    Value square = Binary("*", t, t);
    *out = Binary("*", square, inner);
    return true;
}

bool CCompiler::LowerPow(const IntrinsicCall& call, Value* out) {
    *out = Scalarwise(SHADER_OP_POW, Broadcast(call.a[0], call.wide), &call.a[1]);
    return true;
}

bool CCompiler::LowerExp(const IntrinsicCall& call, Value* out) {
    Value scale = Splat(1.44269504f, 1);  // 1 / ln 2
    *out = Scalarwise(SHADER_OP_EXP, Binary("*", call.a[0], scale));
    return true;
}

bool CCompiler::LowerLog(const IntrinsicCall& call, Value* out) {
    Value scale = Splat(0.693147182f, 1);  // ln 2
    *out = Binary("*", Scalarwise(SHADER_OP_LOG, call.a[0]), scale);
    return true;
}

// x - frc(x).
Value CCompiler::Floor(const Value& x) {
    Value f = Componentwise(SHADER_OP_FRC, uint32_t(x.comps.size()), {&x});
    return Binary("-", x, f);
}

bool CCompiler::LowerFloor(const IntrinsicCall& call, Value* out) {
    *out = Floor(call.a[0]);
    return true;
}

bool CCompiler::LowerCeil(const IntrinsicCall& call, Value* out) {
    *out = Negate(Floor(Negate(call.a[0])));
    return true;
}

bool CCompiler::LowerFmod(const IntrinsicCall& call, Value* out) {
    *out = Remainder(call.a[0], call.a[1]);
    return true;
}

// sincos per component of x, reduced to [-pi, pi) first: x - 2pi * floor(x / 2pi + 0.5).
void CCompiler::SinAndCos(const Value& x, Value* sinv, Value* cosv) {
    uint32_t n = uint32_t(x.comps.size());
    Value inv = Splat(0.159154937f, 1), half = Splat(0.5f, 1), twoPi = Splat(6.28318548f, 1), pi = Splat(-3.14159274f, 1);
    Value t = Mad(x, Broadcast(inv, n), Broadcast(half, n));
    Value f = Componentwise(SHADER_OP_FRC, n, {&t});
    Value reduced = Mad(f, Broadcast(twoPi, n), Broadcast(pi, n));
    sinv->type = cosv->type = x.type;
    for (uint32_t i = 0; i < n; ++i) {
        Value component = Pick(reduced, std::vector<size_t>{size_t(i)});
        Value r;
        if (m_major < 3) {
            Value k1, k2;
            k1.type = k2.type = Vector(4);
            for (float v : {-1.5500992e-006f, -2.1701389e-005f, 0.0026041667f, 0.00026041668f})
                k1.comps.push_back(Const(v));
            for (float v : {-0.020833334f, -0.125f, 1.0f, 0.5f})
                k2.comps.push_back(Const(v));
            r = Emit(SHADER_OP_SINCOS, 2, {&component, &k1, &k2});
        } else {
            r = Emit(SHADER_OP_SINCOS, 2, {&component});
        }
        cosv->comps.push_back(r.comps[0]);
        sinv->comps.push_back(r.comps[1]);
    }
}

bool CCompiler::LowerSin(const IntrinsicCall& call, Value* out) {
    Value sinv, cosv;
    SinAndCos(call.a[0], &sinv, &cosv);
    *out = std::move(sinv);
    return true;
}

bool CCompiler::LowerCos(const IntrinsicCall& call, Value* out) {
    Value sinv, cosv;
    SinAndCos(call.a[0], &sinv, &cosv);
    *out = std::move(cosv);
    return true;
}

bool CCompiler::LowerSinCos(const IntrinsicCall& call, Value* out) {
    Value sinv, cosv;
    SinAndCos(call.a[0], &sinv, &cosv);
    if (!Assign(*call.node.kids[1], 1, sinv) || !Assign(*call.node.kids[2], 1, cosv))
        return false;
    *out = Value();
    return true;
}

// Sampling: the row's instruction and control bits, its coordinates the first `coords`
// components of the second argument.
bool CCompiler::LowerTexture(const IntrinsicCall& call, Value* out) {
    const std::string& name = call.node.text;
    uint32_t need = call.def.coords;
    if (call.def.op == SHADER_OP_TEXLDL ? m_major < 3 : !m_pixel)
        return Fail(call.node.offset, "'" + name + "' is not available in " + m_profile);
    if (call.N(1) < need)
        return Fail(call.node.kids[1]->offset, "'" + name + "' needs " + std::to_string(need) + " coordinates");
    size_t last = call.N(1) - 1;
    Value coord = Pick(call.a[1], std::vector<size_t>{0, 1, std::min<size_t>(2, last), std::min<size_t>(3, last)});
    coord.comps.resize(need);
    *out = Emit(call.def.op, 4, {&coord, &call.a[0]}, call.def.control);
    return true;
}

bool CCompiler::LowerDerivative(const IntrinsicCall& call, Value* out) {
    if (!m_pixel || m_major < 3)
        return Fail(call.node.offset, "'" + call.node.text + "' is not available in " + m_profile);
    return LowerComponentwise(call, out);
}

bool CCompiler::LowerClip(const IntrinsicCall& call, Value* out) {
    if (!m_pixel)
        return Fail(call.node.offset, "clip is for pixel shaders");
    if (m_frames.back().dynamic)
        return Fail(call.node.offset, "clip inside a branch on a non-constant condition is not supported");
    const Value& v = call.a[0];
    uint32_t n = call.N(0);
    if (n > 3) {
        Value w = Pick(v, std::vector<size_t>{3});
        Kill(w);
    }
    Value xyz = Pick(v, std::vector<size_t>{0, std::min<size_t>(1, n - 1), std::min<size_t>(2, n - 1)});
    Kill(xyz);
    *out = Value();
    return true;
}

}  // namespace Platform::Hlsl
