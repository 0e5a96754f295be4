// Lowering to the instruction list: values become operands, operations instructions (or
// constants, folded where the result is what the hardware computes bit for bit).
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

Value CCompiler::Splat(float f, uint32_t n) {
    Value v;
    v.type = Vector(n);
    v.comps.assign(n, Const(f));
    return v;
}

Value CCompiler::Broadcast(const Value& v, uint32_t n) {
    if (v.comps.size() != 1)
        return v;
    Value out;
    out.type = Vector(n);
    out.comps.assign(n, v.comps[0]);
    return out;
}

Value CCompiler::Negate(const Value& v) {
    Value out = v;
    for (Comp& c : out.comps) {
        if (c.kind == C_CONST)
            c.value = -c.value;
        else
            c.neg = !c.neg;
    }
    return out;
}


// A source operand reading components [first, first + count) of v, with movs into a new
// temporary when they come from more than one register.
Operand CCompiler::Source(const Value& v, size_t first, size_t count) {
    Operand o;
    if (count == 0 || first + count > v.comps.size())
        return o;
    const Comp* c = &v.comps[first];
    for (size_t i = 0; i < count; ++i) {
        if (c[i].kind == C_UNAVAILABLE) {
            Fail(m_at, "input semantic '" + m_unavailable[c[i].reg] + "' is not available in " + m_profile, D3DX_ERR_PROFILE);
            return o;
        }
    }
    bool allConst = true, oneRegister = true;
    for (size_t i = 0; i < count; ++i) {
        allConst = allConst && c[i].kind == C_CONST;
        oneRegister = oneRegister && c[i].kind != C_CONST && c[i].SameRegister(c[0]);
    }
    auto swizzle = [&](auto component) {
        uint8_t s = 0;
        for (int i = 0; i < 4; ++i)
            s |= uint8_t(component(size_t(std::min<size_t>(size_t(i), count - 1))) << (2 * i));
        return s;
    };
    if (allConst) {
        // A literal register holding the distinct values, shared with earlier literals
        // where they fit: a register's unused components take new values.
        std::vector<float> values;
        for (size_t i = 0; i < count; ++i) {
            bool seen = std::any_of(values.begin(), values.end(), [&](float v) { return memcmp(&v, &c[i].value, 4) == 0; });
            if (!seen)
                values.push_back(c[i].value);
        }
        auto slotOf = [](const Literal& l, float v) {
            for (int k = 0; k < l.used; ++k) {
                if (memcmp(&l.values[size_t(k)], &v, 4) == 0)
                    return k;
            }
            return -1;
        };
        size_t index = 0;
        for (; index < m_literals.size(); ++index) {
            int missing = 0;
            for (float v : values)
                missing += slotOf(m_literals[index], v) < 0;
            if (m_literals[index].used + missing <= 4)
                break;
        }
        if (index == m_literals.size())
            m_literals.push_back({});
        Literal& literal = m_literals[index];
        for (float v : values) {
            if (slotOf(literal, v) < 0) {
                for (int k = literal.used; k < 4; ++k)
                    literal.values[size_t(k)] = v;  // the unused components repeat the last value
                ++literal.used;
            }
        }
        o.kind = O_LITERAL;
        o.reg = uint32_t(index);
        o.swizzle = swizzle([&](size_t i) { return uint8_t(slotOf(literal, c[i].value)); });
        return o;
    }
    if (oneRegister) {
        static const OperandKind s_kinds[] = {O_NONE, O_TEMP, O_INPUT, O_UNIFORM, O_MISC, O_TEXTURE};
        o.kind = s_kinds[c[0].kind];
        o.reg = c[0].reg;
        o.sub = c[0].sub;
        o.addr = c[0].addr;
        o.neg = c[0].neg;
        o.swizzle = swizzle([&](size_t i) { return c[i].comp; });
        return o;
    }
    // Gather into a temporary: one mov per source register (and one for the constants). The
    // same components gathered again read the same temporary: what it copied still holds.
    std::vector<Comp> wanted(c, c + count);
    for (const auto& [comps, gathered] : m_gathers) {
        if (comps == wanted)
            return gathered;
    }
    uint32_t temp = NewTemp();
    std::vector<bool> done(count, false);
    for (size_t i = 0; i < count; ++i) {
        if (done[i])
            continue;
        Value part;
        part.type = Vector(4);
        uint8_t mask = 0;
        Comp fill = c[i];
        part.comps.assign(4, fill);
        for (size_t k = i; k < count; ++k) {
            bool same = c[i].kind == C_CONST ? c[k].kind == C_CONST : (c[k].kind != C_CONST && c[k].SameRegister(c[i]));
            if (!done[k] && same) {
                done[k] = true;
                mask |= uint8_t(1 << k);
                part.comps[k] = c[k];
            }
        }
        for (size_t k = 0; k < 4; ++k) {
            if (!(mask & (1 << k)))
                part.comps[k] = fill;
        }
        Instr ins;
        ins.op = SHADER_OP_MOV;
        ins.dst.kind = O_TEMP;
        ins.dst.reg = temp;
        ins.dst.mask = mask;
        ins.src[0] = Source(part, 0, 4);
        ins.srcCount = 1;
        m_code.push_back(ins);
    }
    o.kind = O_TEMP;
    o.reg = temp;
    o.swizzle = swizzle([&](size_t i) { return uint8_t(i); });
    m_gathers.push_back({std::move(wanted), o});
    return o;
}

// Folds an operation on constants, only where the result is what the hardware computes bit
// for bit: the IEEE operations, not the approximations (rcp, rsq, exp, log, pow, sincos).
bool CCompiler::Fold(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, Value* out) {
    for (const Value* s : srcs) {
        if (!AllConst(*s))
            return false;
    }
    std::vector<const Value*> in(srcs);
    auto at = [&](size_t s, size_t i) { return in[s]->comps[std::min(i, in[s]->comps.size() - 1)].value; };
    Value r;
    r.type = Vector(n);
    for (uint32_t i = 0; i < n; ++i) {
        float v;
        switch (op) {
        case SHADER_OP_MOV: v = at(0, i); break;
        case SHADER_OP_ADD: v = at(0, i) + at(1, i); break;
        case SHADER_OP_MUL: v = at(0, i) * at(1, i); break;
        case SHADER_OP_MAD: v = at(0, i) * at(1, i) + at(2, i); break;
        case SHADER_OP_MIN: v = at(0, i) < at(1, i) ? at(0, i) : at(1, i); break;
        case SHADER_OP_MAX: v = at(0, i) >= at(1, i) ? at(0, i) : at(1, i); break;
        case SHADER_OP_SLT: v = at(0, i) < at(1, i) ? 1.0f : 0.0f; break;
        case SHADER_OP_SGE: v = at(0, i) >= at(1, i) ? 1.0f : 0.0f; break;
        case SHADER_OP_CMP: v = at(0, i) >= 0 ? at(1, i) : at(2, i); break;
        case SHADER_OP_ABS: v = std::fabs(at(0, i)); break;
        default: return false;
        }
        r.comps.push_back(Const(v));
    }
    *out = std::move(r);
    return true;
}

Value CCompiler::Emit(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, uint8_t control, bool sat) {
    Value folded;
    if (n == 0 || n > 4) {
        Fail(m_at, "internal: an instruction of " + std::to_string(n) + " components");
        return Splat(0, 1);
    }
    if (!sat && Fold(op, n, srcs, &folded))
        return folded;
    if (m_code.size() > HLSL_MAX_INSTRUCTIONS) {
        Fail(m_at, "the shader needs more than " + std::to_string(HLSL_MAX_INSTRUCTIONS) + " instructions before pruning");
        return Splat(0, n);
    }
    Instr ins;
    ins.op = op;
    ins.control = control;
    size_t k = 0;
    for (const Value* s : srcs) {
        size_t count = s->sampler >= 0 ? 0 : std::min<size_t>(s->comps.size(), op == SHADER_OP_DP4 || op == SHADER_OP_TEX || op == SHADER_OP_TEXLDL ? 4 : op == SHADER_OP_DP3 || op == SHADER_OP_CRS || op == SHADER_OP_NRM ? 3 : n);
        if (s->sampler >= 0) {
            ins.src[k].kind = O_SAMPLER;
            ins.src[k].reg = uint32_t(s->sampler);
        } else {
            ins.src[k] = Source(*s, 0, count);
        }
        ++k;
    }
    ins.srcCount = uint8_t(k);
    uint32_t temp = NewTemp();
    ins.dst.kind = O_TEMP;
    ins.dst.reg = temp;
    ins.dst.mask = uint8_t((1 << n) - 1);
    ins.dst.saturate = sat;
    m_code.push_back(ins);
    Value out;
    out.type = Vector(n);
    for (uint32_t i = 0; i < n; ++i) {
        Comp c;
        c.kind = C_TEMP;
        c.reg = temp;
        c.comp = uint8_t(i);
        out.comps.push_back(c);
    }
    return out;
}

// An operation whose sources are broadcast to n components.
Value CCompiler::Componentwise(uint16_t op, uint32_t n, std::initializer_list<const Value*> srcs, bool sat) {
    std::vector<Value> wide;
    wide.reserve(srcs.size());
    for (const Value* s : srcs) {
        if (s->comps.empty()) {  // void, a sampler: reported where it is caught, never read
            Fail(m_at, "a number is needed here");
            return Splat(0, std::max(n, 1u));
        }
        wide.push_back(Broadcast(*s, n));
    }
    Value out;
    out.type = Vector(n);
    // Matrices go four components at a time.
    for (uint32_t first = 0; first < n; first += 4) {
        uint32_t count = std::min(4u, n - first);
        std::vector<Value> part(wide.size());
        for (size_t k = 0; k < wide.size(); ++k) {
            part[k].type = Vector(count);
            for (uint32_t i = 0; i < count; ++i)
                part[k].comps.push_back(wide[k].comps[std::min<size_t>(first + i, wide[k].comps.size() - 1)]);
        }
        Value r = part.size() == 1   ? Emit(op, count, {&part[0]}, 0, sat)
                  : part.size() == 2 ? Emit(op, count, {&part[0], &part[1]}, 0, sat)
                                     : Emit(op, count, {&part[0], &part[1], &part[2]}, 0, sat);
        out.comps.insert(out.comps.end(), r.comps.begin(), r.comps.end());
    }
    if (n <= 4)
        out.type = Vector(n);
    return out;
}

// rcp, rsq, exp, log, frc-like scalar instructions, one per component (pow takes b too).
// The last instruction wrote component 0 of a fresh temporary for out->comps[i]: it
// writes component i of the temporary of out->comps[0] instead, so a vector of scalar
// results takes one register.
void CCompiler::PackInto(Value* out, size_t i) {
    Comp& c = out->comps[i];
    if (c.kind != C_TEMP || m_code.empty() || m_code.back().dst.kind != O_TEMP || m_code.back().dst.reg != c.reg ||
        m_code.back().dst.mask != 1 || i >= 4)
        return;
    if (i > 0 && (out->comps[0].kind != C_TEMP || out->comps[0].comp != 0 || out->comps[0].reg == c.reg))
        return;
    uint32_t shared = out->comps[0].reg;
    if (i > 0) {
        for (size_t k = 1; k < i; ++k) {
            if (out->comps[k].kind != C_TEMP || out->comps[k].reg != shared)
                return;
        }
    }
    m_code.back().dst.reg = shared;
    m_code.back().dst.mask = uint8_t(1 << i);
    c.reg = shared;
    c.comp = uint8_t(i);
}

// rcp, rsq, exp, log and pow: one instruction per distinct component.
Value CCompiler::Scalarwise(uint16_t op, const Value& a, const Value* b) {
    Value out;
    size_t n = std::max(a.comps.size(), b ? b->comps.size() : 0);
    if (a.comps.empty() || (b && b->comps.empty())) {
        Fail(m_at, "a number is needed here");
        return Splat(0, 1);
    }
    for (size_t i = 0; i < n; ++i) {
        Value x, y;
        x.type = y.type = Vector(1);
        x.comps = {a.comps[std::min(i, a.comps.size() - 1)]};
        if (b)
            y.comps = {b->comps[std::min(i, b->comps.size() - 1)]};
        size_t same = 0;
        for (; same < i; ++same) {
            if (a.comps[std::min(same, a.comps.size() - 1)] == x.comps[0] &&
                (!b || b->comps[std::min(same, b->comps.size() - 1)] == y.comps[0]))
                break;
        }
        if (same < i) {
            out.comps.push_back(out.comps[same]);
            continue;
        }
        out.comps.push_back((b ? Emit(op, 1, {&x, &y}) : Emit(op, 1, {&x})).comps[0]);
        PackInto(&out, i);
    }
    out.type = Vector(uint32_t(n));
    return out;
}

Value CCompiler::Mad(const Value& a, const Value& b, const Value& c) {
    uint32_t n = uint32_t(std::max({a.comps.size(), b.comps.size(), c.comps.size()}));
    return Componentwise(SHADER_OP_MAD, n, {&a, &b, &c});
}

Value CCompiler::Dot(const Value& a, const Value& b, size_t aFirst, size_t bFirst, uint32_t n) {
    Value x, y;
    x.type = y.type = Vector(n);
    x.comps.assign(a.comps.begin() + long(aFirst), a.comps.begin() + long(aFirst + n));
    y.comps.assign(b.comps.begin() + long(bFirst), b.comps.begin() + long(bFirst + n));
    if (n == 4)
        return Emit(SHADER_OP_DP4, 1, {&x, &y});
    if (n == 3)
        return Emit(SHADER_OP_DP3, 1, {&x, &y});
    Value xs, ys;
    xs.type = ys.type = Vector(1);
    xs.comps = {x.comps[0]};
    ys.comps = {y.comps[0]};
    Value sum = Emit(SHADER_OP_MUL, 1, {&xs, &ys});
    for (uint32_t i = 1; i < n; ++i) {
        xs.comps = {x.comps[i]};
        ys.comps = {y.comps[i]};
        sum = Emit(SHADER_OP_MAD, 1, {&xs, &ys, &sum});
    }
    return sum;
}

// cond ? a : b per component, cond holding 0 or 1.
Value CCompiler::Select(const Value& cond, const Value& a, const Value& b) {
    uint32_t n = uint32_t(std::max({cond.comps.size(), a.comps.size(), b.comps.size()}));
    if (AllConst(cond)) {
        Value out;
        out.type = Vector(n);
        Value wa = Broadcast(a, n), wb = Broadcast(b, n), wc = Broadcast(cond, n);
        for (uint32_t i = 0; i < n; ++i)
            out.comps.push_back(wc.comps[i].value != 0 ? wa.comps[i] : wb.comps[i]);
        return out;
    }
    if (m_pixel) {
        Value negCond = Negate(cond);
        return Componentwise(SHADER_OP_CMP, n, {&negCond, &b, &a});
    }
    // a * c + b * (1 - c): exact for c of 0 or 1.
    Value one = Splat(1, n);
    Value negCond = Negate(cond);
    Value rest = Componentwise(SHADER_OP_ADD, n, {&one, &negCond});
    Value part = Componentwise(SHADER_OP_MUL, n, {&a, &cond});
    return Mad(b, rest, part);
}

Value CCompiler::Compare(const std::string& op, const Value& a, const Value& b) {
    uint32_t n = uint32_t(std::max(a.comps.size(), b.comps.size()));
    const Value* x = &a;
    const Value* y = &b;
    bool less = op == "<" || op == ">";
    if (op == ">" || op == "<=")
        std::swap(x, y);
    // less: x < y; else x >= y.
    Value result;
    if (op == "==" || op == "!=") {
        Value ge = Compare(">=", a, b), le = Compare("<=", a, b);
        Value both = Componentwise(SHADER_OP_MUL, n, {&ge, &le});
        if (op == "==")
            return both;
        Value one = Splat(1, n), neg = Negate(both);
        return Componentwise(SHADER_OP_ADD, n, {&one, &neg});
    }
    if (!m_pixel)
        return Componentwise(less ? SHADER_OP_SLT : SHADER_OP_SGE, n, {x, y});
    Value negY = Negate(*y);
    Value diff = Componentwise(SHADER_OP_ADD, n, {x, &negY});
    Value one = Splat(1, n), zero = Splat(0, n);
    return less ? Componentwise(SHADER_OP_CMP, n, {&diff, &zero, &one}) : Componentwise(SHADER_OP_CMP, n, {&diff, &one, &zero});
}

// x - y * trunc(x / y), the sign of x: fmod and the % operator.
Value CCompiler::Remainder(const Value& x, const Value& y) {
    uint32_t n = uint32_t(std::max(x.comps.size(), y.comps.size()));
    Value q = Binary("/", x, y);
    Value mag = Componentwise(SHADER_OP_ABS, n, {&q});
    Value f = Componentwise(SHADER_OP_FRC, n, {&mag});
    Value negF = Negate(f);
    Value zero = Splat(0, n);
    Value isNeg = Compare("<", q, zero);
    Value signedF = Select(isNeg, negF, f);
    return Binary("*", signedF, y);
}

// Toward zero, as a conversion to int: the magnitude less its fraction, given back the sign.
Value CCompiler::Truncate(const Value& v) {
    uint32_t n = uint32_t(v.comps.size());
    Value mag = Componentwise(SHADER_OP_ABS, n, {&v});
    Value f = Componentwise(SHADER_OP_FRC, n, {&mag});
    Value whole = Binary("-", mag, f);
    if (m_pixel) {
        Value negWhole = Negate(whole);
        return Componentwise(SHADER_OP_CMP, n, {&v, &whole, &negWhole});
    }
    Value zero = Splat(0, n), minusTwo = Splat(-2, n), one = Splat(1, n);
    Value negative = Compare("<", v, zero);
    Value sign = Mad(negative, minusTwo, one);
    return Componentwise(SHADER_OP_MUL, n, {&whole, &sign});
}

Value CCompiler::Binary(const std::string& op, const Value& a, const Value& b) {
    uint32_t n = uint32_t(std::max(a.comps.size(), b.comps.size()));
    auto zero = [](const Value& v) {
        return std::all_of(v.comps.begin(), v.comps.end(), [](const Comp& c) { return c.kind == C_CONST && c.value == 0; });
    };
    if ((op == "+" || op == "-") && zero(b) && !AllConst(a))
        return Broadcast(a, n);  // x + 0: x itself, no instruction
    if (op == "+" && zero(a) && !AllConst(b))
        return Broadcast(b, n);
    if (op == "+")
        return Componentwise(SHADER_OP_ADD, n, {&a, &b});
    if (op == "-") {
        Value nb = Negate(b);
        return Componentwise(SHADER_OP_ADD, n, {&a, &nb});
    }
    if (op == "*")
        return Componentwise(SHADER_OP_MUL, n, {&a, &b});
    if (op == "/") {
        Value wb = Broadcast(b, n);
        Value r = Scalarwise(SHADER_OP_RCP, wb);
        return Componentwise(SHADER_OP_MUL, n, {&a, &r});
    }
    if (op == "&&")
        return Componentwise(SHADER_OP_MUL, n, {&a, &b});
    if (op == "||")
        return Componentwise(SHADER_OP_MAX, n, {&a, &b});
    return Compare(op, a, b);
}

// An operator of the language on numbers: / and % of two ints are integer division,
// % of floats fmod's, the rest Binary's.
Value CCompiler::Arithmetic(const std::string& op, const Value& a, const Value& b) {
    if ((op == "/" || op == "%") && a.type.base == B_INT && b.type.base == B_INT)
        return IntegerDivide(a, b, op == "%");
    if (op == "%")
        return Remainder(a, b);
    return Binary(op, a, b);
}

// a / b truncated toward zero, or a % b with the sign of a, for ints held as floats. Constants
// fold exactly. At run time the quotient of the magnitudes, floor(|a| * rcp(|b|)), may be one
// off; the remainder it leaves, |a| - q|b|, says which way, and one step mends it: exact for
// magnitudes under 2^23, where every product here is an exact float.
Value CCompiler::IntegerDivide(const Value& a, const Value& b, bool remainder) {
    uint32_t n = uint32_t(std::max(a.comps.size(), b.comps.size()));
    Value wa = Broadcast(a, n), wb = Broadcast(b, n);
    Value out;
    if (AllConst(wa) && AllConst(wb)) {
        out.type = Vector(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto x = int64_t(wa.comps[i].value), y = int64_t(wb.comps[i].value);
            if (y == 0) {
                Fail(m_at, "division by zero");
                y = 1;
            }
            out.comps.push_back(Const(float(remainder ? x % y : x / y)));
        }
    } else {
        Value zero = Splat(0, n);
        Value magA = Componentwise(SHADER_OP_ABS, n, {&wa}), magB = Componentwise(SHADER_OP_ABS, n, {&wb});
        Value q = Floor(Binary("/", magA, magB));
        Value r = Binary("-", magA, Binary("*", q, magB));
        Value under = Compare(">=", r, magB), over = Compare("<", r, zero);
        q = Binary("-", Binary("+", q, under), over);
        if (remainder) {
            Value rest = Binary("-", magA, Binary("*", q, magB));
            out = Select(Compare("<", wa, zero), Negate(rest), rest);
        } else {
            out = Select(Compare("<", Binary("*", wa, wb), zero), Negate(q), q);
        }
    }
    out.type = Vector(n);
    out.type.base = B_INT;
    return out;
}

bool CCompiler::ConstantOf(const Value& v, size_t offset, float* out) {
    if (v.comps.size() != 1 || v.comps[0].kind != C_CONST)
        return Fail(offset, "a constant scalar is needed here");
    *out = v.comps[0].value;
    return true;
}

// An element of a uniform array at a run-time index: its components read c[a0.? + register]
// with the address register holding the index times the registers of an element.
bool CCompiler::IndexAtRunTime(const Value& array, const Value& index, size_t offset, Value* out) {
    if (m_pixel)
        return Fail(offset, m_profile + " has no relative addressing of constants: the index must be a constant");
    uint32_t elements = array.type.elements;
    size_t n = array.comps.size() / elements;
    // Only a uniform array as declared lays its elements out a stride of registers apart.
    uint32_t stride = n && array.comps.size() > n ? array.comps[n].sub - array.comps[0].sub : 1;
    bool regular = n > 0 && array.comps.size() == n * elements;
    for (size_t i = 0; i < array.comps.size() && regular; ++i) {
        const Comp& c = array.comps[i];
        const Comp& first = array.comps[i % n];
        regular = c.kind == C_UNIFORM && !c.neg && !c.addr && c.reg == first.reg && c.comp == first.comp &&
                  c.sub == first.sub + uint32_t(i / n) * stride;
    }
    if (!regular)
        return Fail(offset, "only a uniform array can be indexed by a non-constant value");
    // The same index into arrays of the same stride shares its address: registers are written
    // once, so what was computed for it before still holds.
    auto known = std::find_if(m_addressOf.begin(), m_addressOf.end(), [&](const AddressKey& k) {
        return k.index == index.comps[0] && k.stride == stride;
    });
    uint32_t id = known == m_addressOf.end() ? 0 : known->id;
    // The counter of the loop at hand indexes an array of one register an element through aL.
    const Comp& at = index.comps[0];
    if (!m_loops.empty() && stride == 1 && at.kind == C_TEMP && at.reg == m_loops.back().temp && at.comp == 0 && !at.neg)
        id = m_loops.back().address;
    if (!id) {
        Type asInt = Vector(1);
        asInt.base = B_INT;
        Value whole;
        if (!Convert(index, asInt, offset, &whole))
            return false;
        Value address = whole;
        if (stride != 1) {
            Value scale = Splat(float(stride), 1);
            address = Componentwise(SHADER_OP_MUL, 1, {&whole, &scale});
        }
        m_addresses.push_back(Source(address, 0, 1));
        id = uint32_t(m_addresses.size());
        m_addressOf.push_back({index.comps[0], stride, id});
    }
    out->type = array.type;
    out->type.elements = 0;
    out->comps.assign(array.comps.begin(), array.comps.begin() + long(n));
    for (Comp& c : out->comps)
        c.addr = id;
    return true;
}

}  // namespace Platform::Hlsl
