// Running the entry symbolically, expressions: scopes and names, conversions between
// types, uniforms and inputs as values, assignments, operators, constructors and calls
// (functions are inlined).
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

// Evaluates expression trees into Values, lists of components that stand for constants, register
// components or uniforms, and emits instructions where the arithmetic cannot be settled at compile
// time. Eval dispatches on the node kind to the Eval methods, which recurse through it for their
// operands. Names resolve in the scopes of the top frame, and Assign rebinds components there
// through LValue. For a user function, CallUserFunction picks the overload and Inline runs its
// body in a fresh frame, copying results back afterwards. Failure travels up as a false return.
bool CCompiler::Convert(const Value& in, const Type& to, size_t offset, Value* out) {
    uint32_t want = Components(to, m_structs);
    // A sampler has no components to convert, so it passes through as it is, keeping its own type,
    // and only to another sampler.
    if (to.base == B_SAMPLER || in.type.base == B_SAMPLER) {
        if (to.base != in.type.base)
            return Fail(offset, "cannot convert a sampler");
        *out = in;
        return true;
    }
    if (!to.elements && !in.type.elements && IsNumeric(to) && IsNumeric(in.type)) {
        Value r;
        r.type = to;
        // A scalar fills the target whatever its shape, matrices included. This test comes first
        // so that the size comparisons below never see a single component.
        if (in.comps.size() == 1) {
            r.comps.assign(want, in.comps[0]);
        } else if (to.matrix && in.type.matrix && to.rows <= in.type.rows && to.cols <= in.type.cols) {
            // Keeps the upper left corner. Components are stored row by row, so float4x4 to
            // float3x3 takes positions 0, 1, 2, 4, 5, 6, 8, 9 and 10. Matrices of equal shape come
            // through here too and are copied whole.
            for (uint32_t row = 0; row < to.rows; ++row) {
                for (uint32_t col = 0; col < to.cols; ++col)
                    r.comps.push_back(in.comps[row * in.type.cols + col]);
            }
        } else if (in.comps.size() >= want && !to.matrix && !in.type.matrix) {
            // A longer vector loses its tail: float4 to float2 keeps x and y.
            r.comps.assign(in.comps.begin(), in.comps.begin() + long(want));
        } else if (in.comps.size() == want) {
            // Equal counts in different shapes, such as float4 to float2x2, are taken over in row
            // order.
            r.comps = in.comps;
        } else {
            return Fail(offset, "cannot convert " + std::to_string(in.comps.size()) + " components to " +
                                    std::to_string(want));
        }
        // Constants are converted at compile time and cost no instruction: to int, -1.7 becomes
        // -1; to bool, any value but 0 becomes 1.
        if (to.base != B_FLOAT) {
            for (Comp& c : r.comps) {
                if (c.kind == C_CONST)
                    c.value = to.base == B_BOOL ? float(c.value != 0) : std::trunc(c.value);
            }
        }
        // Ints are held as floats, so a run-time float must have its fraction removed by
        // instructions. Values that were int or bool are whole already and skip that cost.
        // Truncate returns a plain float vector, hence the target type is put back afterwards.
        if (to.base == B_INT && in.type.base != B_INT && in.type.base != B_BOOL && !AllConst(r)) {
            Type keep = r.type;
            r = Truncate(r);
            r.type = keep;
        }
        *out = std::move(r);
        return true;
    }
    // What is left involves arrays or structs, which are never resized: the component counts must
    // agree, and a struct matches only the same struct.
    if (in.comps.size() != want || (to.base == B_STRUCT) != (in.type.base == B_STRUCT) ||
        (to.base == B_STRUCT && to.structIndex != in.type.structIndex))
        return Fail(offset, "type mismatch", D3DX_ERR_TYPE);
    *out = in;
    out->type = to;
    return true;
}

// The components of uniform `global`: matrices column by column, one register a column
// (a row with row_major); arrays one register per element (per column of each element).
bool CCompiler::ValueOfGlobal(uint32_t global, Value* out) {
    const Type& t = m_globals[global].type;
    out->type = t;
    out->sampler = -1;
    out->comps.clear();
    if (t.base == B_SAMPLER) {
        out->sampler = int(global);
        return true;
    }
    if (!IsNumeric(t))
        return Fail(m_globals[global].offset, "'" + m_globals[global].name + "' cannot be used in a shader");
    // Registers taken by one element. A matrix of 3 rows and 4 columns takes 4 registers by
    // columns, 3 with row_major.
    uint32_t perElement = t.matrix ? (t.rowMajor ? t.rows : t.cols) : 1;
    // A type that is not an array has elements 0 and still needs one pass.
    for (uint32_t e = 0; e < std::max<uint32_t>(t.elements, 1); ++e) {
        // Components are listed row by row for both layouts, as EvalIndex and Convert expect; only
        // the register they point at differs. Row 1, column 2 of a float4x4 is register 2,
        // component 1 by columns, but register 1, component 2 with row_major. In element 1 of an
        // array of such matrices the column form is register 4 + 2 = 6.
        for (uint32_t row = 0; row < t.rows; ++row) {
            for (uint32_t col = 0; col < t.cols; ++col) {
                Comp c;
                c.kind = C_UNIFORM;
                c.reg = global;
                if (t.matrix) {
                    c.sub = e * perElement + (t.rowMajor ? row : col);
                    c.comp = uint8_t(t.rowMajor ? col : row);
                } else {
                    c.sub = e;
                    c.comp = uint8_t(col);
                }
                out->comps.push_back(c);
            }
        }
    }
    return true;
}

// Searches innermost scope first, so an inner declaration hides an outer one, and looks only at
// the top frame, so an inlined function cannot see its caller's locals. Uniforms are not found
// here: Eval looks for them afterwards and LValue refuses them. The pointer goes into the scope's
// own storage and must be fetched again after names are added or removed.
Value* CCompiler::Lookup(const std::string& name) {
    if (!m_frames.empty()) {
        auto& scopes = m_frames.back().scopes;
        for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
            auto found = it->find(name);
            if (found != it->end())
                return &found->second;
        }
    }
    auto found = m_staticGlobals.find(name);
    return found == m_staticGlobals.end() ? nullptr : &found->second;
}


// A struct takes its components from its fields in order, each with the field's own semantic, so
// the semantic passed for the struct itself goes unused. Anything else must fit one register.
bool CCompiler::ValueOfInput(const Type& type, const std::string& semantic, size_t offset, Value* out) {
    out->type = type;
    out->comps.clear();
    if (type.base == B_STRUCT) {
        for (const Field& f : m_structs[size_t(type.structIndex)].fields) {
            Value part;
            if (!ValueOfInput(f.type, f.semantic, offset, &part))
                return false;
            out->comps.insert(out->comps.end(), part.comps.begin(), part.comps.end());
        }
        return true;
    }
    uint32_t n = Components(type, m_structs);
    if (!IsNumeric(type) || type.elements || n > 4)
        return Fail(offset, "an input must be a scalar or a vector");
    Comp c;
    if (m_pixel && (semantic == "VPOS" || semantic == "VFACE")) {
        if (m_major < 3)
            return Fail(offset, semantic + " needs ps_3_0");
        c.kind = C_MISC;
        c.reg = semantic == "VPOS" ? SHADER_MISC_POSITION : SHADER_MISC_FACE;
    } else {
        uint8_t usage = 0, index = 0;
        if (semantic.empty() || !ParseSemantic(semantic, &usage, &index))
            return Fail(offset, "input semantic '" + semantic + "' is not valid");
        // Pixel shaders below 3.0 have fixed inputs: TEXCOORD0 to 7 are texture registers and
        // COLOR0 and 1 are input registers. Another semantic is only recorded, so a struct shared
        // with the vertex shader may contain it as long as the code does not read it.
        if (m_pixel && m_major < 3) {
            if (usage == SHADER_USAGE_TEXCOORD && index < 8) {
                c.kind = C_TEXTURE;
                c.reg = index;
            } else if (usage == SHADER_USAGE_COLOR && index < 2) {
                c.kind = C_INPUT;
                c.reg = index;
            } else {
                c.kind = C_UNAVAILABLE;  // an error once read (Source)
                c.reg = uint32_t(m_unavailable.size());
                m_unavailable.push_back(semantic);
            }
        } else {
            uint32_t reg = 0;
            // Each distinct usage and index pair gets one register, numbered by first appearance.
            // Two parameters with the same semantic therefore read the same register, and
            // DeclareRegisters can go back from the number to the pair.
            for (; reg < m_inputs.size(); ++reg) {
                if (m_inputs[reg] == std::make_pair(usage, index))
                    break;
            }
            if (reg == m_inputs.size())
                m_inputs.push_back({usage, index});
            c.kind = C_INPUT;
            c.reg = reg;
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        c.comp = uint8_t(i);
        out->comps.push_back(c);
    }
    return true;
}

// Indices may repeat or change order, but each must be below v.comps.size(), as nothing is checked
// here. The result is typed as a float vector whatever v was.
Value Pick(const Value& v, const std::vector<size_t>& indices) {
    Value out;
    for (size_t i : indices)
        out.comps.push_back(v.comps[i]);
    out.type = Vector(uint32_t(out.comps.size()));
    return out;
}

// "TEXCOORD3" -> usage 5, index 3.
bool ParseSemantic(const std::string& semantic, uint8_t* usage, uint8_t* index) {
    static const struct {
        const char* name;
        uint8_t usage;
    } s_names[] = {{"POSITIONT", SHADER_USAGE_POSITIONT}, {"POSITION", SHADER_USAGE_POSITION}, {"SV_POSITION", SHADER_USAGE_POSITION},
                   {"BLENDWEIGHT", SHADER_USAGE_BLENDWEIGHT}, {"BLENDINDICES", SHADER_USAGE_BLENDINDICES},
                   {"NORMAL", SHADER_USAGE_NORMAL}, {"PSIZE", SHADER_USAGE_PSIZE}, {"TEXCOORD", SHADER_USAGE_TEXCOORD},
                   {"TANGENT", SHADER_USAGE_TANGENT}, {"BINORMAL", SHADER_USAGE_BINORMAL},
                   {"TESSFACTOR", SHADER_USAGE_TESSFACTOR}, {"COLOR", SHADER_USAGE_COLOR}, {"SV_TARGET", SHADER_USAGE_COLOR},
                   {"FOG", SHADER_USAGE_FOG}, {"DEPTH", SHADER_USAGE_DEPTH}, {"SV_DEPTH", SHADER_USAGE_DEPTH}};
    for (const auto& n : s_names) {
        size_t len = strlen(n.name);
        // A prefix match is not enough: the rest must be at most two digits. "POSITIONT" also
        // starts with "POSITION", but the leftover "T" rejects that entry, so the table's order
        // does not decide the result. The comparison is exact, so the semantic must arrive in
        // upper case.
        if (semantic.compare(0, len, n.name) != 0)
            continue;
        std::string digits = semantic.substr(len);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 2)
            continue;
        // No digits means index 0, so "COLOR" and "COLOR0" are the same. The usage index has four
        // bits in a declaration, hence the limit of 15.
        int i = digits.empty() ? 0 : atoi(digits.c_str());
        if (i > 15)
            return false;
        *usage = n.usage;
        *index = uint8_t(i);
        return true;
    }
    return false;
}

// Resolves an assignable expression to its variable and the positions of the components it names,
// in the order written: v.zx gives 2, 0, and m[1].xy on a float4x4 gives 4, 5. *type is the type
// of the selected part, to which Assign converts the value. *var points into a scope and is good
// only until that scope changes.
bool CCompiler::LValue(const Node& node, unsigned depth, Value** var, std::vector<uint32_t>* indices, Type* type) {
    if (depth > HLSL_MAX_DEPTH)
        return Fail(node.offset, "expression nested too deeply");
    if (node.kind == N_NAME) {
        *var = Lookup(node.text);
        if (!*var) {
            for (const Global& g : m_globals) {
                if (g.name == node.text)
                    return Fail(node.offset, "uniform '" + node.text + "' cannot be assigned");
            }
            return Fail(node.offset, "undeclared identifier '" + node.text + "'", D3DX_ERR_UNDECLARED);
        }
        *type = (*var)->type;
        indices->clear();
        for (uint32_t i = 0; i < (*var)->comps.size(); ++i)
            indices->push_back(i);
        return true;
    }
    if (node.kind == N_MEMBER || node.kind == N_INDEX) {
        Type inner;
        std::vector<uint32_t> all;
        if (!LValue(*node.kids[0], depth + 1, var, &all, &inner))
            return false;
        Value place;
        place.type = inner;
        place.comps.resize(all.size());
        for (uint32_t i = 0; i < all.size(); ++i) {
            place.comps[i].kind = C_TEMP;
            place.comps[i].reg = all[i];
        }
        // Select on a stand-in whose components name their positions.
        Value picked;
        std::vector<NodePtr> none;
        Node copy;
        copy.kind = node.kind;
        copy.offset = node.offset;
        copy.text = node.text;
        Node holder;
        holder.kind = N_NAME;
        // The leading control character keeps this name apart from any identifier a shader can
        // spell.
        holder.text = "\x01place";
        holder.offset = node.kids[0]->offset;
        copy.kids.push_back(std::make_unique<Node>(std::move(holder)));
        if (node.kind == N_INDEX) {
            auto clone = std::make_unique<Node>();
            clone->kind = N_NAME;
            clone->text = "\x01index";
            clone->offset = node.kids[1]->offset;
            Value index;
            if (!Eval(*node.kids[1], depth + 1, &index))
                return false;
            m_frames.back().scopes.back()["\x01index"] = index;
            copy.kids.push_back(std::move(clone));
        }
        m_frames.back().scopes.back()["\x01place"] = place;
        bool ok = Eval(copy, depth + 1, &picked);
        // Both names are removed before the outcome is looked at, so a failure leaves none of them
        // in the scope.
        m_frames.back().scopes.back().erase("\x01place");
        m_frames.back().scopes.back().erase("\x01index");
        if (!ok)
            return false;
        indices->clear();
        for (const Comp& c : picked.comps) {
            // Since reg is a position, equal regs mean a target such as v.xx, where two values
            // would compete for one component.
            if (std::count_if(picked.comps.begin(), picked.comps.end(), [&](const Comp& o) { return o.reg == c.reg; }) > 1)
                return Fail(node.offset, "a component is written twice");
            indices->push_back(c.reg);
        }
        *type = picked.type;
        return true;
    }
    return Fail(node.offset, "not an assignable value");
}

// Storing is a change of bookkeeping: the variable's components are pointed at the new value, and
// no mov is emitted. Components outside the target keep what they had. Converting to the type of
// the target part first lets v.xy take the front of a float4, or a scalar fill both.
bool CCompiler::Assign(const Node& target, unsigned depth, const Value& value) {
    Value* var = nullptr;
    std::vector<uint32_t> indices;
    Type type;
    if (!LValue(target, depth, &var, &indices, &type))
        return false;
    Value converted;
    if (!Convert(value, type, target.offset, &converted))
        return false;
    var = nullptr;  // LValue's stand-ins may have moved the scope's storage
    std::vector<uint32_t> again;
    if (!LValue(target, depth, &var, &again, &type))
        return false;
    // indices[i] receives component i of the value, so v.zx = float2(a, b) puts a in position 2
    // and b in position 0.
    for (size_t i = 0; i < indices.size(); ++i)
        var->comps[indices[i]] = converted.comps[i];
    return true;
}

// The single entry for evaluating a node; the other Eval methods rely on the failure test, the
// depth limit and the resets made here.
bool CCompiler::Eval(const Node& node, unsigned depth, Value* out) {
    // Helpers such as Emit return a Value, not a status, and hand back a filler after reporting an
    // error, so the failure has to be picked up here.
    if (m_failed)
        return false;
    if (depth > HLSL_MAX_DEPTH)
        return Fail(node.offset, "expression nested too deeply");
    // Helpers that are given no node, such as Emit and Source, report their errors at m_at. It
    // moves as operands are evaluated, which is why EvalBinary sets it again before computing.
    m_at = node.offset;
    // Many branches set just type and comps, so a sampler left over from an earlier use of *out
    // must be cleared here.
    out->sampler = -1;
    switch (node.kind) {
    case N_NUMBER:
        out->type = Vector(1);
        // Keeping a literal's int base matters for division: 7 / 2 is 3, while 7.0 / 2 is 3.5.
        out->type.base = node.type.base == B_INT ? B_INT : B_FLOAT;
        out->comps = {Const(D3dxToFloat(node.number))};
        return true;
    case N_NAME: {
        // Variables come before uniforms, so a local or parameter hides a uniform of the same
        // name.
        if (Value* v = Lookup(node.text)) {
            *out = *v;
            return true;
        }
        for (uint32_t g = 0; g < m_globals.size(); ++g) {
            if (m_globals[g].name == node.text)
                return ValueOfGlobal(g, out);
        }
        return Fail(node.offset, "undeclared identifier '" + node.text + "'", D3DX_ERR_UNDECLARED);
    }
    case N_UNARY:
        return EvalUnary(node, depth, out);
    case N_BINARY:
        return EvalBinary(node, depth, out);
    case N_TERNARY:
        return EvalTernary(node, depth, out);
    case N_CAST: {
        Value v;
        if (!Eval(*node.kids[0], depth + 1, &v))
            return false;
        // Convert refuses a struct or array whose component count differs, so the scalar fill must
        // be handled before it is called.
        bool whole = node.type.base == B_STRUCT || node.type.elements;
        if (whole && IsNumeric(v.type) && v.sampler < 0 && v.comps.size() == 1 && !v.type.elements) {
            // (VS_OUTPUT)0: a scalar cast to a struct (or an array type) fills every component.
            out->type = node.type;
            out->comps.assign(Components(node.type, m_structs), v.comps[0]);
            return true;
        }
        return Convert(v, node.type, node.offset, out);
    }
    case N_ASSIGN:
        return EvalAssignment(node, depth, out);
    case N_POSTFIX:
        return EvalPostfix(node, depth, out);
    case N_MEMBER:
        return EvalMember(node, depth, out);
    case N_INDEX:
        return EvalIndex(node, depth, out);
    case N_CALL:
        return EvalCall(node, depth + 1, out);
    case N_INIT_LIST:
        return Fail(node.offset, "an initialiser list is only allowed in a declaration");
    default:
        return Fail(node.offset, "not an expression");
    }
}

bool CCompiler::EvalUnary(const Node& node, unsigned depth, Value* out) {
    Value v;
    if (!Eval(*node.kids[0], depth + 1, &v))
        return false;
    if (v.sampler >= 0 || v.comps.empty() || v.type.elements || v.type.base == B_STRUCT)
        return Fail(node.offset, "operator '" + node.text + "' needs numbers");
    // Negation flips signs in the components and emits nothing. Logical not is a comparison with
    // zero, giving 1 where the operand is 0 and 0 elsewhere.
    if (node.text == "-") {
        *out = Negate(v);
    } else if (node.text == "!") {
        Value zero = Splat(0, uint32_t(v.comps.size()));
        *out = Compare("==", v, zero);
    } else {
        *out = v;
    }
    return true;
}

bool CCompiler::EvalBinary(const Node& node, unsigned depth, Value* out) {
    Value a, b;
    // Both operands are evaluated for every operator, so && and || do not short-circuit.
    if (!Eval(*node.kids[0], depth + 1, &a) || !Eval(*node.kids[1], depth + 1, &b))
        return false;
    if (a.sampler >= 0 || b.sampler >= 0 || a.comps.empty() || b.comps.empty() || a.type.elements ||
        b.type.elements || a.type.base == B_STRUCT || b.type.base == B_STRUCT)
        return Fail(node.offset, "operator '" + node.text + "' needs numbers");
    // Vectors of different length are cut to the shorter one, so float4 * float3 works on three
    // components. A scalar is left alone and widened later; matrices must match in count.
    if (a.comps.size() != b.comps.size() && a.comps.size() != 1 && b.comps.size() != 1) {
        size_t n = std::min(a.comps.size(), b.comps.size());  // truncation to the smaller vector
        if (a.type.matrix || b.type.matrix || n == 0)
            return Fail(node.offset, "operands of '" + node.text + "' do not match");
        a.comps.resize(n);
        b.comps.resize(n);
    }
    if (node.text == "|" || node.text == "&" || node.text == "^")
        return Fail(node.offset, "bitwise operators are not supported");
    // The arithmetic returns a flat float vector, so shape and base are restored from the operand
    // with more components: scalar * float4x4 stays a matrix, and int + int stays int.
    Type t = a.comps.size() >= b.comps.size() ? a.type : b.type;
    if (a.type.base == B_FLOAT || b.type.base == B_FLOAT)
        t.base = B_FLOAT;  // int with float is float
    m_at = node.offset;
    *out = Arithmetic(node.text, a, b);
    // After a cut to the shorter vector, t can still describe the longer one. Its count then
    // disagrees with the result, and the type set by the arithmetic is kept.
    if (out->comps.size() == Components(t, m_structs))
        out->type = t;
    // The operators left are comparisons and logic, which yield 0 or 1. Marking them bool also
    // spares a later conversion to int its truncation.
    if (node.text != "+" && node.text != "-" && node.text != "*" && node.text != "/" && node.text != "%")
        out->type.base = B_BOOL;
    return true;
}

bool CCompiler::EvalTernary(const Node& node, unsigned depth, Value* out) {
    Value c, a, b;
    // Both branches are evaluated whatever the condition, as there is no jump: Select chooses
    // between finished values, component by component. Assignments inside either branch therefore
    // take effect.
    if (!Eval(*node.kids[0], depth + 1, &c) || !Eval(*node.kids[1], depth + 1, &a) ||
        !Eval(*node.kids[2], depth + 1, &b))
        return false;
    for (const Value* v : {&c, &a, &b}) {
        if (v->sampler >= 0 || v->comps.empty() || v->type.elements || v->type.base == B_STRUCT)
            return Fail(node.offset, "the operands of '?:' must be numbers");
    }
    if (a.comps.size() != b.comps.size() && a.comps.size() != 1 && b.comps.size() != 1)
        return Fail(node.offset, "the branches of '?:' do not match");
    // Select returns a flat vector, so the matrix shape and the base are taken from the branches;
    // an int beside a float gives float.
    Type t = a.comps.size() >= b.comps.size() ? a.type : b.type;
    if (a.type.base == B_FLOAT || b.type.base == B_FLOAT)
        t.base = B_FLOAT;
    *out = Select(c, a, b);
    out->type = t;
    return true;
}

bool CCompiler::EvalAssignment(const Node& node, unsigned depth, Value* out) {
    Value v;
    if (!Eval(*node.kids[1], depth + 1, &v))
        return false;
    if (node.text != "=") {
        Value old;
        if (!Eval(*node.kids[0], depth + 1, &old))
            return false;
        if (old.comps.empty() || v.comps.empty() || old.sampler >= 0 || v.sampler >= 0)
            return Fail(node.offset, "operator '" + node.text + "' needs numbers");
        // The operator is the first character, so "+=" computes with "+". Going through Arithmetic
        // keeps integer division for ints: with i at 7, i /= 2 stores 3.
        v = Arithmetic(node.text.substr(0, 1), old, v);
    }
    if (!Assign(*node.kids[0], depth + 1, v))
        return false;
    // The result is read back from the target, so it has the target's type: with an int i, the
    // value of i = 2.7 is 2.
    return Eval(*node.kids[0], depth + 1, out);
}

bool CCompiler::EvalPostfix(const Node& node, unsigned depth, Value* out) {
    Value old;
    if (!Eval(*node.kids[0], depth + 1, &old))
        return false;
    if (old.comps.empty() || old.sampler >= 0)
        return Fail(node.offset, "operator '" + node.text + "' needs a number");
    // The old value can be returned by plain copy, since storing the new one only rebinds the
    // variable and leaves registers as they are. For a constant, say 3, the step folds to 4
    // without an instruction.
    Value one = Splat(1, 1);
    Value v = Binary(node.text == "++" ? "+" : "-", old, one);
    *out = old;
    return Assign(*node.kids[0], depth + 1, v);
}

bool CCompiler::EvalMember(const Node& node, unsigned depth, Value* out) {
    Value v;
    if (!Eval(*node.kids[0], depth + 1, &v))
        return false;
    if (v.type.base == B_STRUCT && !v.type.elements) {
        const StructDef& def = m_structs[size_t(v.type.structIndex)];
        // A struct is one flat list of its fields' components, so a field starts at the sum of the
        // sizes before it: after a float4, a float2 occupies positions 4 and 5.
        uint32_t at = 0;
        for (const Field& f : def.fields) {
            uint32_t n = Components(f.type, m_structs);
            if (f.name == node.text) {
                out->type = f.type;
                out->comps.assign(v.comps.begin() + at, v.comps.begin() + at + n);
                return true;
            }
            at += n;
        }
        return Fail(node.offset, "'" + node.text + "' is not a member of '" + def.name + "'");
    }
    if (!IsNumeric(v.type) || v.type.elements || node.text.size() > 4)
        return Fail(node.offset, "invalid member '" + node.text + "'");
    if (v.type.matrix)
        return Fail(node.offset, "matrix swizzles are not supported");
    out->comps.clear();
    for (char c : node.text) {
        const char* xyzw = strchr("xyzw", c);
        const char* rgba = strchr("rgba", c);
        // The test of c is needed because strchr also finds the terminating zero of the string.
        // The position must exist in the value, so .z on a float2 fails, while .xxx on a scalar
        // gives three copies of it.
        int k = c && xyzw ? int(xyzw - "xyzw") : c && rgba ? int(rgba - "rgba") : -1;
        if (k < 0 || size_t(k) >= v.comps.size())
            return Fail(node.offset, "invalid swizzle '" + node.text + "'");
        out->comps.push_back(v.comps[size_t(k)]);
    }
    out->type = Vector(uint32_t(out->comps.size()));
    // Vector yields float, so the base is carried over; otherwise i.x of an int2 would no longer
    // divide as an int.
    out->type.base = v.type.base;
    return true;
}

bool CCompiler::EvalIndex(const Node& node, unsigned depth, Value* out) {
    Value v, index;
    float at = 0;
    if (!Eval(*node.kids[0], depth + 1, &v) || !Eval(*node.kids[1], depth + 1, &index))
        return false;
    // Only arrays go on to run-time indexing. A vector or matrix needs a constant index and gets
    // the error from ConstantOf otherwise.
    if (index.comps.size() == 1 && index.comps[0].kind != C_CONST && v.type.elements)
        return IndexAtRunTime(v, index, node.kids[1]->offset, out);
    if (!ConstantOf(index, node.kids[1]->offset, &at))
        return false;
    // The outermost dimension is indexed first: the array's elements, then a matrix's rows, then a
    // vector's components.
    uint32_t count = v.type.elements ? v.type.elements : v.type.matrix ? v.type.rows : v.type.cols;
    // Written as a negated range test so that a NaN index, for which both comparisons are false,
    // is refused too.
    if (!(at >= 0 && at < float(count)) || v.sampler >= 0)
        return Fail(node.offset, "index out of range");
    Type inner = v.type;
    if (inner.elements)
        inner.elements = 0;
    else if (inner.matrix)
        inner = Vector(inner.cols);
    else
        inner = Vector(1);
    if (IsNumeric(v.type))
        inner.base = v.type.base;  // a component of an int4 is an int
    // Relies on the row by row order of components: m[2] of a float4x4 has n = 4 and takes
    // positions 8 to 11.
    uint32_t n = Components(inner, m_structs);
    out->type = inner;
    out->comps.assign(v.comps.begin() + long(uint32_t(at) * n), v.comps.begin() + long(uint32_t(at) * n + n));
    return true;
}

bool CCompiler::EvalCall(const Node& node, unsigned depth, Value* out) {
    // Constructors: the components of the arguments in order.
    if (node.type.base != B_VOID && node.type.base != B_STRUCT)
        return Construct(node, depth, out);
    // User functions are looked for by name alone and ahead of the intrinsics, so defining one
    // hides an intrinsic of that name for every number of arguments.
    if (std::any_of(m_functions.begin(), m_functions.end(), [&](const Function& f) { return f.name == node.text; }))
        return CallUserFunction(node, depth, out);
    const IntrinsicDef* intrinsic = FindIntrinsic(node.text, node.kids.size());
    // This second look-up only tells which arguments are outputs. A call without a matching
    // intrinsic still fails, but after its arguments have been evaluated, so an error inside an
    // argument is reported first. Skipped outputs leave an empty Value in args.
    const IntrinsicDef* named = intrinsic ? intrinsic : FindIntrinsic(node.text, SIZE_MAX);
    std::vector<Value> args(node.kids.size());
    for (size_t i = 0; i < node.kids.size(); ++i) {
        if (named && named->args == IA_NUMBER_THEN_OUTPUTS && i > 0)
            continue;  // written, not read
        if (!Eval(*node.kids[i], depth + 1, &args[i]))
            return false;
    }
    if (!intrinsic)
        return Fail(node.offset, "undeclared function '" + node.text + "' with " + std::to_string(node.kids.size()) +
                                     " arguments", D3DX_ERR_UNDECLARED);
    if (!CheckIntrinsicArguments(*intrinsic, node, args))
        return false;
    // The component count of the widest argument is handed to the lowering method with the
    // arguments and the node.
    uint32_t wide = 0;
    for (const Value& v : args)
        wide = std::max(wide, uint32_t(v.comps.size()));
    if (!(this->*intrinsic->lower)({*intrinsic, node, args, wide}, out))
        return false;
    // Without this, an int base left on the result would make a following division an integer one.
    if (intrinsic->result == IR_FLOAT && IsNumeric(out->type))
        out->type.base = B_FLOAT;
    return true;
}

bool CCompiler::Construct(const Node& node, unsigned depth, Value* out) {
    if (!IsNumeric(node.type))
        return Fail(node.offset, "'" + node.text + "' cannot be constructed");
    Value all;
    bool integral = true;  // of int and bool parts only: int2(x, y) of floats truncates
    for (const NodePtr& arg : node.kids) {
        Value part;
        if (!Eval(*arg, depth + 1, &part))
            return false;
        if (part.sampler >= 0)
            return Fail(arg->offset, "a sampler is not a number");
        integral = integral && (part.type.base == B_INT || part.type.base == B_BOOL);
        all.comps.insert(all.comps.end(), part.comps.begin(), part.comps.end());
    }
    uint32_t want = Components(node.type, m_structs);
    // Arguments are counted by components, not by number: float4(v.xyz, 1) supplies 3 + 1. A
    // single component is accepted for any size and repeated by Convert.
    if (all.comps.size() != want && all.comps.size() != 1)
        return Fail(node.offset, "'" + node.text + "' takes " + std::to_string(want) + " components, not " +
                                     std::to_string(all.comps.size()));
    // The base given here decides whether Convert truncates. int2(x, 1) with a float x counts as
    // float, so x is truncated; parts that are all int or bool pass unchanged.
    all.type = all.comps.size() == 1 ? Vector(1) : node.type;
    all.type.base = integral ? B_INT : B_FLOAT;
    return Convert(all, node.type, node.offset, out);
}

// How far an argument of type `from` is from a parameter of type `to`: 0 the same type, 1 another
// base of the same shape, 2 a scalar widened, 3 a vector cut short; -1 no conversion.
static int ConversionCost(const Type& from, const Type& to, uint32_t fromComps, uint32_t toComps) {
    // Structs and samplers do not convert: they either match exactly or rule the overload out.
    if (from.base == B_STRUCT || to.base == B_STRUCT || from.base == B_SAMPLER || to.base == B_SAMPLER)
        return from.base == to.base && from.structIndex == to.structIndex && from.elements == to.elements ? 0 : -1;
    if (from.elements != to.elements || !IsNumeric(from) || !IsNumeric(to))
        return -1;
    // The tests run from cheapest to dearest, so the first that holds gives the cost: int3 to
    // float3 is 1, float to float3 is 2, float4 to float3 is 3.
    if (fromComps == toComps && from.matrix == to.matrix)
        return from.base == to.base ? 0 : 1;
    if (fromComps == 1)
        return 2;
    if (fromComps > toComps && !from.matrix && !to.matrix)
        return 3;
    // The same number of components in another shape, such as float4 for float2x2, also costs 3.
    // Cutting down a matrix is not offered to overloads.
    return fromComps == toComps ? 3 : -1;
}

std::string CCompiler::TypeText(const Type& t) const {
    // Indexed by the base type, so the order must follow its enum. An array of two float4x4 reads
    // "float4x4[2]"; a single column without a matrix gets no number.
    static const char* const s_bases[] = {"void", "float", "bool", "int", "sampler", "struct", "?"};
    std::string text = t.base == B_STRUCT ? m_structs[size_t(t.structIndex)].name : s_bases[t.base];
    if (t.matrix)
        text += std::to_string(t.rows) + "x" + std::to_string(t.cols);
    else if (t.cols > 1)
        text += std::to_string(t.cols);
    return t.elements ? text + "[" + std::to_string(t.elements) + "]" : text;
}

// Gives text such as "float4 f(float3, float2)", used to show both candidates of an ambiguous
// call.
std::string CCompiler::Signature(const Function& f) const {
    std::string text = TypeText(f.result) + " " + f.name + "(";
    for (size_t i = 0; i < f.params.size(); ++i)
        text += (i ? ", " : "") + TypeText(f.params[i].type);
    return text + ")";
}

// A call of a user function: of the functions of the name taking as many arguments, the one
// the arguments convert to most cheaply (summed over the arguments); a tie is ambiguous.
bool CCompiler::CallUserFunction(const Node& node, unsigned depth, Value* out) {
    // Arguments are evaluated once, before an overload is chosen, because the choice depends on
    // their types. Any instructions they need are emitted here and shared by whichever function
    // wins.
    std::vector<Value> args(node.kids.size());
    for (size_t i = 0; i < node.kids.size(); ++i) {
        if (!Eval(*node.kids[i], depth + 1, &args[i]))
            return false;
    }
    const Function* best = nullptr;
    const Function* tied = nullptr;
    int bestCost = INT32_MAX;
    for (const Function& f : m_functions) {
        if (f.name != node.text || f.params.size() != args.size())
            continue;
        int cost = 0;
        // One impossible argument sets the cost to -1, which ends the loop and drops the
        // candidate.
        for (size_t i = 0; i < args.size() && cost >= 0; ++i) {
            const Type& want = f.params[i].type;
            int c = ConversionCost(args[i].sampler >= 0 ? Type{B_SAMPLER} : args[i].type, want,
                                   uint32_t(args[i].comps.size()), Components(want, m_structs));
            cost = c < 0 ? -1 : cost + c;
        }
        if (cost < 0 || cost > bestCost)
            continue;
        // A strictly cheaper candidate clears an earlier tie. For a bool argument, f(float) and
        // f(int) both cost 1 and the call is ambiguous; for an int, f(int) costs 0 and wins in
        // either order of declaration.
        tied = cost == bestCost ? best : nullptr;
        best = &f;
        bestCost = cost;
    }
    if (!best)
        return Fail(node.offset, "no overload of '" + node.text + "' takes these " + std::to_string(args.size()) + " arguments", D3DX_ERR_NO_OVERLOAD);
    if (tied)
        return Fail(node.offset, "ambiguous call to '" + node.text + "': '" + Signature(*tied) + "' and '" + Signature(*best) + "'", D3DX_ERR_NO_OVERLOAD);
    return Inline(*best, node, depth, args, out);
}

// Runs the body of f in place of the call. Parameters are copies in a new frame, and out and inout
// parameters are copied back when the body is done.
bool CCompiler::Inline(const Function& f, const Node& node, unsigned depth, const std::vector<Value>& args, Value* out) {
    // Every call is expanded at compile time, so recursion would never end. The call stack holds
    // the functions being expanded, and meeting one again is an error.
    if (std::find(m_callStack.begin(), m_callStack.end(), &f) != m_callStack.end())
        return Fail(node.offset, "recursive call to '" + f.name + "'");
    if (m_callStack.size() >= HLSL_MAX_DEPTH)
        return Fail(node.offset, "calls nested too deeply");
    Frame frame;
    frame.scopes.emplace_back();
    for (size_t i = 0; i < f.params.size(); ++i) {
        const Param& p = f.params[i];
        Value v;
        // An out parameter ignores the argument's value and starts as zeros, so each of its
        // components is defined even before the body writes it.
        if (p.mode == P_OUT) {
            v.type = p.type;
            v.comps.assign(Components(p.type, m_structs), Const(0));
        } else if (!Convert(args[i], p.type, node.kids[i]->offset, &v)) {
            return false;
        }
        frame.scopes.back()[p.name] = std::move(v);
    }
    // Pushed only once all parameters are converted, so errors in that step leave the frame stack
    // as it was. From here on Lookup sees the parameters and not the caller's locals.
    m_frames.push_back(std::move(frame));
    m_callStack.push_back(&f);
    bool ok = Exec(*f.body, depth + 1);
    m_callStack.pop_back();
    // The frame is moved out before the pop because the final parameter values and the result are
    // still needed, while the copies back must resolve their targets in the caller's frame. Both
    // stacks are unwound before ok is tested.
    Frame done = std::move(m_frames.back());
    m_frames.pop_back();
    if (!ok)
        return false;
    // Copied back in parameter order, so when one variable is passed to two outputs, the later
    // parameter decides its value. The front scope is the one that holds the parameters.
    for (size_t i = 0; i < f.params.size(); ++i) {
        if (f.params[i].mode == P_OUT || f.params[i].mode == P_INOUT) {
            if (!Assign(*node.kids[i], depth + 1, done.scopes.front()[f.params[i].name]))
                return false;
        }
    }
    if (f.result.base != B_VOID) {
        if (!done.returned)
            return Fail(f.offset, "'" + f.name + "' must return a value");
        // The returned value takes the declared type, so an int function returning 2.7 yields 2. A
        // mismatch is reported at the return statement.
        return Convert(done.result, f.result, done.resultOffset, out);
    }
    *out = Value();
    return true;
}

}  // namespace Platform::Hlsl
