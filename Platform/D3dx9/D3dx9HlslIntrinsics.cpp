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
    {"tex1D", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, 0, 1},
    {"tex1Dlod", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEXLDL, 0, 4},
    {"tex2Dgrad", 4, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEXLDD, 0, 2},
    {"tex3D", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, 0, 3},
    {"texCUBEbias", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, SHADER_TEXLD_BIAS, 4},
    {"texCUBEproj", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEX, SHADER_TEXLD_PROJECT, 4},
    {"texCUBElod", 2, IA_SAMPLER_FIRST, IR_FLOAT, &CCompiler::LowerTexture, SHADER_OP_TEXLDL, 0, 4},
    {"ddx", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDerivative, SHADER_OP_DSX},
    {"ddy", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDerivative, SHADER_OP_DSY},
    {"clip", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerClip},
    {"fwidth", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerFwidth},
    {"radians", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScale},
    {"degrees", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScale},
    {"log10", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerScale},
    {"ldexp", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLdexp},
    {"round", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerRound},
    {"trunc", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerTrunc},
    {"modf", 2, IA_NUMBER_THEN_OUTPUTS, IR_FLOAT, &CCompiler::LowerModf},
    {"any", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerAnyAll},
    {"all", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerAnyAll},
    {"isnan", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerIsNanInf},
    {"isinf", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerIsNanInf},
    {"tan", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerTan},
    {"sinh", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerHyperbolic},
    {"cosh", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerHyperbolic},
    {"tanh", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerHyperbolic},
    {"atan", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerAtan},
    {"atan2", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerAtan},
    {"asin", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerArcSinCos},
    {"acos", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerArcSinCos},
    {"reflect", 2, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerReflect},
    {"refract", 3, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerRefract},
    {"faceforward", 3, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerFaceforward},
    {"lit", 3, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerLit},
    {"transpose", 1, IA_NUMBERS, IR_KEEP_INTEGERS, &CCompiler::LowerTranspose},
    {"determinant", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerDeterminant},
    {"D3DCOLORtoUBYTE4", 1, IA_NUMBERS, IR_FLOAT, &CCompiler::LowerColorToUbyte4},
};

// The row of `name` taking `count` arguments; SIZE_MAX: the first row of the name.
const CCompiler::IntrinsicDef* CCompiler::FindIntrinsic(const std::string& name, size_t count) {
    // A null result for a real count does not say the name is unknown. Asking again with SIZE_MAX
    // tells the two cases apart: ("mul", 3) finds nothing, while ("mul", SIZE_MAX) finds the row
    // of mul.
    for (const IntrinsicDef& intrinsic : s_intrinsics) {
        if (name == intrinsic.name && (count == SIZE_MAX || count == intrinsic.count))
            return &intrinsic;
    }
    return nullptr;
}

// Holds the evaluated arguments against the row's argument class before a lowering sees them. a[i]
// must be the value of node.kids[i], since the error offsets are taken from the node.
bool CCompiler::CheckIntrinsicArguments(const IntrinsicDef& intrinsic, const Node& node, const std::vector<Value>& a) {
    const std::string& name = node.text;
    for (size_t i = 0; i < a.size(); ++i) {
        // The arguments after the first are destinations that the lowering writes through Assign,
        // as in sincos and modf, so their present values are not checked.
        if (intrinsic.args == IA_NUMBER_THEN_OUTPUTS && i > 0)
            continue;
        bool wantSampler = intrinsic.args == IA_SAMPLER_FIRST && i == 0;
        // One comparison catches both mistakes: a number where the sampler belongs and a sampler
        // where a number belongs. A sampler index of 0 or more marks a value as a sampler.
        if ((a[i].sampler >= 0) != wantSampler)
            return Fail(node.kids[i]->offset, wantSampler ? "'" + name + "' needs a sampler first"
                                                          : "a sampler is not a number");
        // Empty values, structs and arrays stop here. Lowerings rely on this when they pick
        // component 0 or compute N - 1 as an index without testing for zero components.
        if (!wantSampler && (a[i].comps.empty() || a[i].type.base == B_STRUCT || a[i].type.elements))
            return Fail(node.kids[i]->offset, "'" + name + "' needs numbers");
    }
    return true;
}

// ---- Lowerings ----

bool CCompiler::LowerComponentwise(const IntrinsicCall& call, Value* out) {
    // Serves rows of one or two arguments, and LowerDerivative after its profile check. The result
    // has call.wide components, and the instruction comes from the row, so a further min-like
    // intrinsic needs a table row and no new code.
    const std::vector<Value>& a = call.a;
    *out = a.size() == 1 ? Componentwise(call.def.op, call.wide, {&a[0]}) : Componentwise(call.def.op, call.wide, {&a[0], &a[1]});
    return true;
}

// Passes on the first argument alone, so it suits one-argument rows. An operation with a second
// operand calls Scalarwise itself, as LowerPow does.
bool CCompiler::LowerScalarwise(const IntrinsicCall& call, Value* out) {
    *out = Scalarwise(call.def.op, call.a[0]);
    return true;
}

// Splits by shape: a one-component operand, row vector by matrix, matrix by column vector, and a
// last case for everything else. Matrix components lie row by row, element (i, j) at i * cols + j,
// whatever rowMajor says; all the index sums below depend on that.
bool CCompiler::LowerMul(const IntrinsicCall& call, Value* out) {
    const Value& x = call.a[0];
    const Value& y = call.a[1];
    // A one-component operand scales the other one component by component. The result takes the
    // other operand's type, so a scalar times a 4x4 matrix stays a 4x4 matrix instead of becoming
    // a plain vector.
    if (call.N(0) == 1 || call.N(1) == 1) {
        *out = Componentwise(SHADER_OP_MUL, call.wide, {&x, &y});
        out->type = call.N(0) == 1 ? y.type : x.type;
        return true;
    }
    // A vector on the left counts as one row and a vector on the right as one column. A float4
    // times a 4x3 matrix is thus 1x4 by 4x3: the inner sizes are both 4 and the result has 3
    // components.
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
        // Component j of the result is the dot product of x with column j of y. For a 4x3 matrix,
        // column 1 is made of components 1, 4, 7 and 10.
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
        // The first column starts the sum with a plain product and each later one is added by a
        // Mad, so a matrix of four columns takes one multiply and three multiply-adds. The scalar
        // s is broadcast to the height of the column for the Mad.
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
        // Row i of x against column j of y, pushed in row order to keep the layout described
        // above. Two vectors also end up here, as 1xN by Nx1, and give a single dot product.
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
        // The result keeps the row count and base type of x and takes the column count of y: 2x3
        // by 3x4 becomes 2x4 with 8 components. rowMajor is cleared rather than inherited from x.
        result.type = x.type;
        result.type.cols = uint8_t(yCols);
        result.type.rowMajor = false;
    }
    *out = result;
    return true;
}

bool CCompiler::LowerDot(const IntrinsicCall& call, Value* out) {
    // Sizes must match exactly; the longer vector is not cut to the shorter one.
    if (call.N(0) != call.N(1))
        return Fail(call.node.offset, "dot of vectors of different sizes");
    *out = Dot(call.a[0], call.a[1], 0, 0, call.N(0));
    return true;
}

bool CCompiler::LowerCross(const IntrinsicCall& call, Value* out) {
    // The crs instruction works on three components, so other sizes are refused rather than padded
    // or cut.
    if (call.N(0) != 3 || call.N(1) != 3)
        return Fail(call.node.offset, "cross needs two float3");
    *out = Emit(SHADER_OP_CRS, 3, {&call.a[0], &call.a[1]});
    return true;
}

// Stops short of the root so that normalize can feed the sum straight to rsq, while length and
// distance pass it to SquareRoot.
Value CCompiler::LengthSquared(const Value& v) { return Dot(v, v, 0, 0, uint32_t(v.comps.size())); }

// 1 / (1 / sqrt(v)): the hardware has no square root.
Value CCompiler::SquareRoot(const Value& v) {
    // For v = 4 the first step gives 0.5 and the second 2. Both work on each component separately,
    // so a vector gives a vector of roots.
    Value r = Scalarwise(SHADER_OP_RSQ, v);
    return Scalarwise(SHADER_OP_RCP, r);
}

// The reciprocal root is already the factor needed, so no division follows. (3, 0, 4) has the
// squared length 25, the factor 0.2 and the result (0.6, 0, 0.8).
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
    // The order of the subtraction does not matter, since the difference is squared next.
    Value d = Binary("-", call.a[1], call.a[0]);
    *out = SquareRoot(LengthSquared(d));
    return true;
}

bool CCompiler::LowerSqrt(const IntrinsicCall& call, Value* out) {
    *out = SquareRoot(call.a[0]);
    return true;
}

// Has three routes: constants are folded here, vertex shaders get a max followed by a min, and
// pixel shaders get a single mov with the saturate modifier. LowerSmoothstep relies on it as well
// as the saturate intrinsic.
Value CCompiler::Saturate(const Value& v) {
    uint32_t n = uint32_t(v.comps.size());
    if (AllConst(v)) {
        Value out = v;
        // The tests are arranged so that a NaN becomes 0: it fails "> 0" and takes the last
        // branch.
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
    // The lower bound is applied first, so the upper bound wins when the two are crossed: clamp(5,
    // 8, 3) goes to 8 and then to 3.
    Value low = Componentwise(SHADER_OP_MAX, call.wide, {&call.a[0], &call.a[1]});
    *out = Componentwise(SHADER_OP_MIN, call.wide, {&low, &call.a[2]});
    return true;
}

// a + t * (b - a), the product rounded before the add.
bool CCompiler::LowerLerp(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    Value diff = Binary("-", a[1], a[0]);
    // lrp takes the weight first, then the value reached at weight 1, then the one at weight 0,
    // hence the order t, b, a. For lerp(2, 6, 0.25) that is 0.25 * 6 + 0.75 * 2 = 3. Vertex
    // shaders and constant weights use the multiply-add form below.
    if (m_pixel && !AllConst(a[2])) {
        *out = Componentwise(SHADER_OP_LRP, call.wide, {&a[2], &a[1], &a[0]});
        return true;
    }
    *out = Mad(a[2], Broadcast(diff, call.wide), a[0]);
    return true;
}

bool CCompiler::LowerSign(const IntrinsicCall& call, Value* out) {
    // Compare yields 1 or 0 per component, so the difference of the two tests is the sign: -3
    // gives 0 - 1 = -1, and 0 gives 0 - 0 = 0.
    Value zero = Splat(0, call.wide);
    Value pos = Compare("<", zero, call.a[0]), neg = Compare("<", call.a[0], zero);
    *out = Binary("-", pos, neg);
    return true;
}

// The edge is the first argument and the tested value the second, so they are swapped for the
// comparison. A value equal to the edge counts as reached: step(0.5, 0.5) is 1.
bool CCompiler::LowerStep(const IntrinsicCall& call, Value* out) {
    *out = Compare(">=", call.a[1], call.a[0]);
    return true;
}

bool CCompiler::LowerSmoothstep(const IntrinsicCall& call, Value* out) {
    const std::vector<Value>& a = call.a;
    // Maps x to t, its position between the two edges, clamps it to [0, 1] and evaluates t * t *
    // (3 - 2t). For smoothstep(0, 10, 2.5), t is 0.25 and the result 0.0625 * 2.5 = 0.15625.
    Value range = Binary("-", a[1], a[0]), offset = Binary("-", a[2], a[0]);
    Value t = Saturate(Binary("/", offset, range));
    // The value named two is -2, so that 3 - 2t can be written as the single multiply-add t * -2 +
    // 3.
    Value two = Splat(-2, 1), three = Splat(3, 1);
    Value inner = Mad(t, Broadcast(two, uint32_t(t.comps.size())), Broadcast(three, uint32_t(t.comps.size())));
    Value square = Binary("*", t, t);
    *out = Binary("*", square, inner);
    return true;
}

// The base is widened first so that a scalar base with a vector exponent still gives one power per
// component of the exponent.
bool CCompiler::LowerPow(const IntrinsicCall& call, Value* out) {
    *out = Scalarwise(SHADER_OP_POW, Broadcast(call.a[0], call.wide), &call.a[1]);
    return true;
}

bool CCompiler::LowerExp(const IntrinsicCall& call, Value* out) {
    // The instruction raises 2, not e, to its operand, and e^x equals 2^(x / ln 2). For x = 1 that
    // is 2^1.4427, about 2.718.
    Value scale = Splat(1.44269504f, 1);  // 1 / ln 2
    *out = Scalarwise(SHADER_OP_EXP, Binary("*", call.a[0], scale));
    return true;
}

bool CCompiler::LowerLog(const IntrinsicCall& call, Value* out) {
    // The instruction gives the base-2 logarithm, and ln x is log2(x) * ln 2. For x = 8 that is 3
    // * 0.693, about 2.079. Here the scale follows the instruction, whereas in LowerExp it comes
    // before.
    Value scale = Splat(0.693147182f, 1);  // ln 2
    *out = Binary("*", Scalarwise(SHADER_OP_LOG, call.a[0]), scale);
    return true;
}

// x - frc(x).
Value CCompiler::Floor(const Value& x) {
    // frc is never negative for finite input, which makes this round down for negative numbers
    // too: -1.25 has the fraction 0.75 and gives -2.
    Value f = Componentwise(SHADER_OP_FRC, uint32_t(x.comps.size()), {&x});
    return Binary("-", x, f);
}

bool CCompiler::LowerFloor(const IntrinsicCall& call, Value* out) {
    *out = Floor(call.a[0]);
    return true;
}

// Rounds up by rounding the negated value down: 1.25 becomes -1.25, then -2, then 2.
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
    // Appends to the components of sinv and cosv, so both must come in empty. They take the type
    // of x and end with one component for each of its components.
    uint32_t n = uint32_t(x.comps.size());
    Value inv = Splat(0.159154937f, 1), half = Splat(0.5f, 1), twoPi = Splat(6.28318548f, 1), pi = Splat(-3.14159274f, 1);
    // The reduction is done with one frc: f = frc(x / 2pi + 0.5), then f * 2pi - pi. For x = 3pi/2
    // the sum is 1.25, the fraction 0.25 and the reduced angle -pi/2, which has the same sine and
    // cosine. The value named pi is negative so that the last step is a multiply-add.
    Value t = Mad(x, Broadcast(inv, n), Broadcast(half, n));
    Value f = Componentwise(SHADER_OP_FRC, n, {&t});
    Value reduced = Mad(f, Broadcast(twoPi, n), Broadcast(pi, n));
    sinv->type = cosv->type = x.type;
    for (uint32_t i = 0; i < n; ++i) {
        Value component = Pick(reduced, std::vector<size_t>{size_t(i)});
        Value r;
        // Below shader model 3 the sincos instruction takes two further constant vectors holding
        // its series coefficients. The order of the values within each vector is part of what the
        // instruction expects.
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
        // sincos writes the cosine to the first component and the sine to the second.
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
    // The results leave through the second and third arguments, the sine first, and the call
    // itself yields an empty Value. If the first assignment fails, the second is not tried.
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
    // Lookups with an explicit level need shader model 3 but work in both kinds of shader. Lookups
    // with gradients need a pixel shader whose profile has gradient support. The remaining ones
    // need a pixel shader.
    bool available = call.def.op == SHADER_OP_TEXLDL ? m_major >= 3
                     : call.def.op == SHADER_OP_TEXLDD ? m_pixel && m_gradients
                                                       : m_pixel;
    if (!available)
        return Fail(call.node.offset, "'" + name + "' is not available in " + m_profile, D3DX_ERR_PROFILE);
    // Extra coordinates are allowed and dropped below, so a float4 may be passed to tex2D; too few
    // are an error.
    if (call.N(1) < need)
        return Fail(call.node.kids[1]->offset, "'" + name + "' needs " + std::to_string(need) + " coordinates");
    // Runs after the checks above, so a lookup refused there does not settle the kind of a plain
    // sampler.
    if (!TypePlainSampler(call))
        return false;
    size_t last = call.N(1) - 1;
    // Picks four components with the indices held to the last one present, then cuts the list to
    // the count the row asks for. A float2 given to tex2D is picked as 0, 1, 1, 1 and cut to 0, 1;
    // without the limit the indices would run past its end.
    Value coord = Pick(call.a[1], std::vector<size_t>{0, std::min<size_t>(1, last), std::min<size_t>(2, last), std::min<size_t>(3, last)});
    coord.comps.resize(need);
    if (call.def.op == SHADER_OP_TEXLDD)
        *out = Emit(call.def.op, 4, {&coord, &call.a[0], &call.a[2], &call.a[3]}, call.def.control);
    else
        *out = Emit(call.def.op, 4, {&coord, &call.a[0]}, call.def.control);
    return true;
}

// A sampler declared plain `sampler` is of the kind its lookups read (texCUBE a cube, tex3D
// a volume, the others 2D), so that its declaration and constant table say what the shader
// samples; one read as two kinds is refused.
bool CCompiler::TypePlainSampler(const IntrinsicCall& call) {
    // Changes the global itself, so the kind chosen by the first lookup is what later lookups are
    // measured against.
    const uint32_t g = uint32_t(call.a[0].sampler);
    Type& type = m_globals[g].type;
    // Matching by prefix covers the bias, proj and lod forms as well. The 1D lookups match neither
    // prefix and count as 2D.
    const D3DXPARAMETER_TYPE kind = call.node.text.starts_with("texCUBE") ? D3DXPT_SAMPLERCUBE
                                    : call.node.text.starts_with("tex3D") ? D3DXPT_SAMPLER3D
                                                                           : D3DXPT_SAMPLER2D;
    // The index is remembered in m_plainSamplers because, once typed, the global looks like one
    // declared with that kind. The refusal below applies to remembered samplers; one declared with
    // a specific kind is not compared with its lookups here.
    if (type.sampler == D3DXPT_SAMPLER) {
        type.sampler = kind;
        m_plainSamplers.insert(g);
    } else if (type.sampler != kind && m_plainSamplers.count(g)) {
        return Fail(call.node.offset, "sampler '" + m_globals[g].name + "' is read as two kinds of texture");
    }
    return true;
}

bool CCompiler::LowerDerivative(const IntrinsicCall& call, Value* out) {
    // Derivatives need neighbouring pixels, so vertex shaders are refused as well as pixel
    // profiles without gradient support. After that the row's instruction is emitted like any
    // componentwise one.
    if (!m_pixel || !m_gradients)
        return Fail(call.node.offset, "'" + call.node.text + "' is not available in " + m_profile, D3DX_ERR_PROFILE);
    return LowerComponentwise(call, out);
}

bool CCompiler::LowerClip(const IntrinsicCall& call, Value* out) {
    if (!m_pixel)
        return Fail(call.node.offset, "clip is for pixel shaders");
    if (m_frames.back().dynamic)
        return Fail(call.node.offset, "clip inside a branch on a non-constant condition is not supported");
    const Value& v = call.a[0];
    uint32_t n = call.N(0);
    // texkill tests the first three components of its operand, so a fourth gets a kill of its own.
    // A float4 therefore takes two kills and smaller values one.
    if (n > 3) {
        Value w = Pick(v, std::vector<size_t>{3});
        Kill(w);
    }
    // Shorter values repeat their last component to fill the three tested places: a float2 is
    // picked as 0, 1, 1. The repeated test does not change the outcome.
    Value xyz = Pick(v, std::vector<size_t>{0, std::min<size_t>(1, n - 1), std::min<size_t>(2, n - 1)});
    Kill(xyz);
    *out = Value();
    return true;
}

// ---- Lowerings composed of the others ----

bool CCompiler::LowerFwidth(const IntrinsicCall& call, Value* out) {
    if (!m_pixel || !m_gradients)
        return Fail(call.node.offset, "'fwidth' is not available in " + m_profile, D3DX_ERR_PROFILE);
    uint32_t n = call.N(0);
    // Slopes of 0.5 and -0.25 give 0.5 + 0.25 = 0.75. The absolute values are taken before the sum
    // so that opposite slopes do not cancel.
    Value dx = Componentwise(SHADER_OP_DSX, n, {&call.a[0]}), dy = Componentwise(SHADER_OP_DSY, n, {&call.a[0]});
    Value ax = Componentwise(SHADER_OP_ABS, n, {&dx}), ay = Componentwise(SHADER_OP_ABS, n, {&dy});
    *out = Binary("+", ax, ay);
    return true;
}

// radians, degrees and log10: a product by the row's constant.
bool CCompiler::LowerScale(const IntrinsicCall& call, Value* out) {
    const std::string& name = call.node.text;
    // The last constant is the fallback for any name other than radians and degrees, so a further
    // row using this lowering needs its own case here. log10 also replaces x by its base-2
    // logarithm first: for 8 the result is 3 * 0.30103, about 0.903.
    float k = name == "radians" ? 0.0174532925f : name == "degrees" ? 57.2957795f : 0.301029996f;  // log10(2)
    Value x = name == "log10" ? Scalarwise(SHADER_OP_LOG, call.a[0]) : call.a[0];
    *out = Binary("*", x, Splat(k, 1));
    return true;
}

bool CCompiler::LowerLdexp(const IntrinsicCall& call, Value* out) {
    // Multiplies by two to the power of the second argument: ldexp(3, 4) is 3 * 16 = 48. The
    // exponent is widened first so that a scalar exponent serves a vector.
    Value power = Scalarwise(SHADER_OP_EXP, Broadcast(call.a[1], call.wide));
    *out = Binary("*", call.a[0], power);
    return true;
}

// floor(x + 0.5): halves round up.
bool CCompiler::LowerRound(const IntrinsicCall& call, Value* out) {
    *out = Floor(Binary("+", call.a[0], Splat(0.5f, 1)));
    return true;
}

bool CCompiler::LowerTrunc(const IntrinsicCall& call, Value* out) {
    *out = AllConst(call.a[0]) ? call.a[0] : Truncate(call.a[0]);
    // A fully constant argument skips Truncate and is folded here. In a mixed value, the
    // components that are still constant after Truncate are folded too; the others are left as
    // they are.
    for (Comp& c : out->comps) {
        if (c.kind == C_CONST)
            c.value = std::trunc(c.value);
    }
    return true;
}

// modf(x, out ip): ip the whole part toward zero, the result the fraction with the sign of x.
bool CCompiler::LowerModf(const IntrinsicCall& call, Value* out) {
    // LowerTrunc reads just the first argument, so the whole argument list can be handed on. For x
    // = -2.75 the whole part is -2 and the returned fraction -0.75.
    IntrinsicCall whole{call.def, call.node, call.a, call.wide};
    Value ip;
    if (!LowerTrunc(whole, &ip) || !Assign(*call.node.kids[1], 1, ip))
        return false;
    *out = Binary("-", call.a[0], ip);
    return true;
}

// any: the largest of the components' "!= 0"; all: their product.
bool CCompiler::LowerAnyAll(const IntrinsicCall& call, Value* out) {
    // For (2, 0, 3) the tests give 1, 0, 1: the maximum is 1, so any holds, and the product is 0,
    // so all does not. A single component skips the loop and is its own answer.
    Value nonzero = Compare("!=", call.a[0], Splat(0, call.N(0)));
    bool any = call.node.text == "any";
    Value r = Pick(nonzero, std::vector<size_t>{0});
    for (size_t i = 1; i < nonzero.comps.size(); ++i) {
        Value next = Pick(nonzero, std::vector<size_t>{i});
        r = Componentwise(any ? SHADER_OP_MAX : SHADER_OP_MUL, 1, {&r, &next});
    }
    *out = r;
    out->type.base = B_BOOL;
    return true;
}

// isnan: a value unequal to itself; isinf: a magnitude beyond the largest float.
bool CCompiler::LowerIsNanInf(const IntrinsicCall& call, Value* out) {
    const Value& x = call.a[0];
    // The isnan test works because NaN compares unequal even to itself. Treating x != x as a
    // constant false would break it.
    if (call.node.text == "isnan") {
        *out = Compare("!=", x, x);
    } else {
        // Taking the magnitude first lets one comparison cover both infinities. The comparison is
        // strict, so the largest finite float itself does not count as infinite.
        Value mag = Componentwise(SHADER_OP_ABS, call.N(0), {&x});
        *out = Compare("<", Splat(3.40282347e38f, call.N(0)), mag);
    }
    out->type.base = B_BOOL;
    return true;
}

// Sine and cosine come from one call, so the angle is reduced once for both.
bool CCompiler::LowerTan(const IntrinsicCall& call, Value* out) {
    Value sinv, cosv;
    SinAndCos(call.a[0], &sinv, &cosv);
    *out = Binary("/", sinv, cosv);
    return true;
}

// From e^x: sinh (e^x - e^-x) / 2, cosh (e^x + e^-x) / 2, tanh 1 - 2 / (e^2x + 1), which
// reaches +-1 rather than inf / inf for large x.
bool CCompiler::LowerHyperbolic(const IntrinsicCall& call, Value* out) {
    const std::string& name = call.node.text;
    const Value& x = call.a[0];
    Value log2e = Splat(1.44269504f, 1);
    if (name == "tanh") {
        // The factor is 2 / ln 2, which makes the base-2 exponential give e^2x in one step. For x
        // = 1 that is 7.389, and 1 - 2 / 8.389 is about 0.762.
        Value e2 = Scalarwise(SHADER_OP_EXP, Binary("*", x, Splat(2.88539008f, 1)));
        Value q = Binary("/", Splat(2, 1), Binary("+", e2, Splat(1, 1)));
        *out = Binary("-", Splat(1, call.N(0)), q);
        return true;
    }
    // Both exponentials are computed from x directly, with no division. For x = 1 they are 2.718
    // and 0.368, so sinh is about 1.175 and cosh about 1.543.
    Value ep = Scalarwise(SHADER_OP_EXP, Binary("*", x, log2e));
    Value en = Scalarwise(SHADER_OP_EXP, Binary("*", Negate(x), log2e));
    *out = Binary("*", Binary(name == "sinh" ? "-" : "+", ep, en), Splat(0.5f, 1));
    return true;
}

// atan of a ratio t in [0, 1]: t times an odd polynomial in t^2 (error under 1e-5 rad).
Value CCompiler::AtanOfRatio(const Value& t) {
    // Evaluates the polynomial from the highest power down, one multiply-add per coefficient, with
    // a last multiply by t that makes it odd. At t = 1 the coefficients add up to 0.78541, close
    // to pi/4. The caller must keep t within [0, 1], where the fit holds.
    uint32_t n = uint32_t(t.comps.size());
    Value s = Binary("*", t, t);
    Value p = Splat(0.0208351f, n);
    for (float k : {-0.0851330f, 0.1801410f, -0.3302995f, 0.9998660f})
        p = Mad(p, s, Splat(k, n));
    return Binary("*", p, t);
}

// atan(x), atan2(y, x): the angle of the smaller magnitude over the larger, mirrored into its
// octant; atan2(0, 0) is 0.
bool CCompiler::LowerAtan(const IntrinsicCall& call, Value* out) {
    uint32_t n = call.wide;
    // With one argument x stands at 1, so the ratio is y itself, and the correction for negative x
    // is left out.
    bool two = call.a.size() == 2;
    Value y = Broadcast(call.a[0], n), x = two ? Broadcast(call.a[1], n) : Splat(1, n);
    Value ay = Componentwise(SHADER_OP_ABS, n, {&y}), ax = Componentwise(SHADER_OP_ABS, n, {&x});
    Value low = Componentwise(SHADER_OP_MIN, n, {&ay, &ax}), high = Componentwise(SHADER_OP_MAX, n, {&ay, &ax});
    // Keeps the divisor above zero when both inputs are zero: 0 / 1e-30 is 0, and no later step
    // changes it.
    Value tiny = Splat(1e-30f, n);
    Value r = AtanOfRatio(Binary("/", low, Componentwise(SHADER_OP_MAX, n, {&high, &tiny})));
    Value zero = Splat(0, n);
    // The corrections must run in this order, since each one uses the angle left by the one
    // before. For atan2(-2, -1) the ratio 0.5 gives 0.4636; |x| < |y| turns it into 1.5708 -
    // 0.4636 = 1.1071; the negative x into 3.1416 - 1.1071 = 2.0344; the negative y into -2.0344.
    r = Select(Compare("<", ax, ay), Binary("-", Splat(1.57079637f, n), r), r);
    if (two)
        r = Select(Compare("<", x, zero), Binary("-", Splat(3.14159274f, n), r), r);
    *out = Select(Compare("<", y, zero), Negate(r), r);
    return true;
}

// acos(|x|) ~ sqrt(1 - |x|) * cubic(|x|) (error under 7e-5 rad), mirrored for negative x;
// asin is pi/2 - acos.
bool CCompiler::LowerArcSinCos(const IntrinsicCall& call, Value* out) {
    uint32_t n = call.N(0);
    const Value& x = call.a[0];
    // For x = -0.5 the cubic gives 1.4809 at 0.5; times sqrt(0.5) that is 1.0472. Mirroring gives
    // an acos of 2.0944, and asin is 1.5708 - 2.0944 = -0.5236.
    Value ax = Componentwise(SHADER_OP_ABS, n, {&x});
    Value p = Mad(ax, Splat(-0.0187293f, n), Splat(0.0742610f, n));
    p = Mad(p, ax, Splat(-0.2121144f, n));
    p = Mad(p, ax, Splat(1.5707288f, n));
    // Outside [-1, 1] the input of the root is negative, so the approximation holds for arguments
    // within that range.
    Value r = Binary("*", p, SquareRoot(Binary("-", Splat(1, n), ax)));
    Value zero = Splat(0, n);
    Value negative = Compare("<", x, zero);
    r = Select(negative, Binary("-", Splat(3.14159274f, n), r), r);
    *out = call.node.text == "acos" ? r : Binary("-", Splat(1.57079637f, n), r);
    return true;
}

// i - 2 dot(n, i) n.
bool CCompiler::LowerReflect(const IntrinsicCall& call, Value* out) {
    if (call.N(0) != call.N(1))
        return Fail(call.node.offset, "reflect of vectors of different sizes");
    // With i = (1, -1) and n = (0, 1) the dot product is -1, the factor 2 and the result (1, 1). n
    // is used as it comes, so it must have unit length for a true mirror image.
    Value d = Dot(call.a[1], call.a[0], 0, 0, call.N(0));
    Value twice = Binary("*", d, Splat(-2, 1));
    *out = Mad(Broadcast(twice, call.N(0)), call.a[1], call.a[0]);
    return true;
}

// k = 1 - eta^2 (1 - dot(n, i)^2); 0 where k < 0, else eta i - (eta dot(n, i) + sqrt(k)) n.
bool CCompiler::LowerRefract(const IntrinsicCall& call, Value* out) {
    uint32_t n = call.N(0);
    if (call.N(1) != n || call.N(2) != 1)
        return Fail(call.node.offset, "refract takes two vectors of one size and a scalar");
    const Value &i = call.a[0], &nv = call.a[1], &eta = call.a[2];
    Value d = Dot(nv, i, 0, 0, n);
    Value one = Splat(1, 1);
    // For eta = 1.5 and dot(n, i) = -0.5, k is 1 - 2.25 * 0.75 = -0.6875, so the result is the
    // zero vector.
    Value k = Binary("-", one, Binary("*", Binary("*", eta, eta), Binary("-", one, Binary("*", d, d))));
    Value zero = Splat(0, 1);
    // The root is computed even where k is negative and its result is dropped by the Select at the
    // end. Raising k to 0 first keeps a negative number out of the root.
    Value root = SquareRoot(Componentwise(SHADER_OP_MAX, 1, {&k, &zero}));
    Value t = Mad(eta, d, root);
    Value r = Binary("-", Binary("*", Broadcast(eta, n), i), Binary("*", Broadcast(t, n), nv));
    *out = Select(Broadcast(Compare("<", k, zero), n), Splat(0, n), r);
    return true;
}

// n where dot(ng, i) < 0, else -n.
bool CCompiler::LowerFaceforward(const IntrinsicCall& call, Value* out) {
    uint32_t n = call.N(0);
    // The dot product uses just the second and third arguments, so those two must agree in size;
    // the first sets the width of the result. A dot product of exactly 0 gives the negated vector,
    // as the comparison is strict.
    if (call.N(1) != call.N(2))
        return Fail(call.node.offset, "faceforward of vectors of different sizes");
    Value d = Dot(call.a[2], call.a[1], 0, 0, call.N(1));
    *out = Select(Broadcast(Compare("<", d, Splat(0, 1)), n), call.a[0], Negate(call.a[0]));
    return true;
}

// (1, max(n.l, 0), n.l < 0 || n.h < 0 ? 0 : n.h^m, 1).
bool CCompiler::LowerLit(const IntrinsicCall& call, Value* out) {
    if (call.N(0) != 1 || call.N(1) != 1 || call.N(2) != 1)
        return Fail(call.node.offset, "lit takes three scalars");
    const Value &nl = call.a[0], &nh = call.a[1], &m = call.a[2];
    Value zero = Splat(0, 1);
    Value diffuse = Componentwise(SHADER_OP_MAX, 1, {&nl, &zero});
    // The power is computed whether or not it is wanted, and the Select below replaces it with 0
    // for the dark case.
    Value specular = Scalarwise(SHADER_OP_POW, nh, &m);
    Value backL = Compare("<", nl, zero), backH = Compare("<", nh, zero);
    // Both tests are 1 or 0, so their maximum acts as a logical or.
    Value dark = Componentwise(SHADER_OP_MAX, 1, {&backL, &backH});
    specular = Select(dark, zero, specular);
    *out = Splat(1, 4);
    // The first and last components keep the 1 they were filled with. lit(0.5, 0.5, 2) gives (1,
    // 0.5, 0.25, 1).
    out->comps[1] = diffuse.comps[0];
    out->comps[2] = specular.comps[0];
    return true;
}

bool CCompiler::LowerTranspose(const IntrinsicCall& call, Value* out) {
    const Value& m = call.a[0];
    *out = m;
    // A value that is not a matrix comes back unchanged.
    if (!m.type.matrix)
        return true;
    out->comps.clear();
    // Reorders the component list and emits no instruction. A 2x3 matrix with components 0 to 5
    // comes out as 0, 3, 1, 4, 2, 5. The loops read the shape from m, and the row and column
    // counts of the result must be swapped to match the new order.
    for (uint32_t c = 0; c < m.type.cols; ++c) {
        for (uint32_t r = 0; r < m.type.rows; ++r)
            out->comps.push_back(m.comps[r * m.type.cols + c]);
    }
    std::swap(out->type.rows, out->type.cols);
    return true;
}

// Expansion along the first row, over the minors of the rows below.
Value CCompiler::Determinant(const Value& m, uint32_t size) {
    // A 1x1 matrix ends the recursion. A size of 0 does not occur, since each level goes down by
    // one from at least 1.
    if (size == 1)
        return Pick(m, std::vector<size_t>{0});
    Value sum;
    for (uint32_t col = 0; col < size; ++col) {
        std::vector<size_t> minor;
        // Collects the rows below the first without the current column, still row by row, so the
        // recursive call can index them in the same way. In a 3x3 matrix, column 1 leaves
        // components 3, 5, 6 and 8.
        for (uint32_t r = 1; r < size; ++r) {
            for (uint32_t c = 0; c < size; ++c) {
                if (c != col)
                    minor.push_back(r * size + c);
            }
        }
        Value term = Binary("*", Pick(m, std::vector<size_t>{col}), Determinant(Pick(m, minor), size - 1));
        // The signs alternate, starting with plus: for the rows (1, 2) and (3, 4) the sum is 1 * 4
        // - 2 * 3 = -2.
        sum = col == 0 ? term : Binary(col % 2 ? "-" : "+", sum, term);
    }
    return sum;
}

bool CCompiler::LowerDeterminant(const IntrinsicCall& call, Value* out) {
    const Value& m = call.a[0];
    // A scalar passes as a 1x1 matrix and is its own determinant, while a vector is refused along
    // with matrices that are not square.
    if (m.type.rows != m.type.cols || (!m.type.matrix && m.comps.size() != 1))
        return Fail(call.node.offset, "determinant needs a square matrix");
    *out = Determinant(m, m.type.matrix ? m.type.rows : 1);
    return true;
}

// The colour's components as bytes in the order a D3DCOLOR holds them: trunc(c.zyxw * 255.001953).
bool CCompiler::LowerColorToUbyte4(const IntrinsicCall& call, Value* out) {
    if (call.N(0) != 4)
        return Fail(call.node.offset, "D3DCOLORtoUBYTE4 needs a float4");
    // Swaps the first and third components. The scale lies slightly above 255 so that a colour of
    // n / 255 that was rounded a little low still truncates to n instead of n - 1; 1.0 gives
    // 255.001953 and so 255.
    Value c = Pick(call.a[0], std::vector<size_t>{2, 1, 0, 3});
    *out = Truncate(Binary("*", c, Splat(255.001953f, 1)));
    // The result is typed as four integers, since the product it was built from carries a float
    // type.
    out->type = Vector(4);
    out->type.base = B_INT;
    return true;
}

}  // namespace Platform::Hlsl
