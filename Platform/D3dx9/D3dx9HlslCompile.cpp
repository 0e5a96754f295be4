// The HLSL subset compiler. The entry function is run symbolically: every variable holds,
// per component, either a constant or a component of a register, so constants fold and
// copies propagate as the source is read; functions are inlined, constant loops unrolled and
// dynamic ifs merged as selects. A loop counted by an int uniform stays a loop: the variables
// it changes live in temporaries of their own, written before it and at the end of each pass
// (the only temporaries written more than once). The code that results is pruned of dead
// instructions, given registers (uniforms, samplers and literals in order of first use,
// temporaries by liveness, held to a loop's end when the next pass reads them) and encoded
// with its constant table, then validated. Uniform arrays read at a run-time index in vertex
// shaders carry their address with each component; the movas that load a0 go in last, before
// the instructions that read through it (aL serves an array read at a loop's counter).
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

// The pipeline: the profile, the syntax tree of the whole text, the entry run symbolically
// into the instruction list (types, scopes, calls and folding on the way), its outputs
// written, then the back end's passes.
bool CCompiler::Compile(std::string_view entry, std::string_view profile, size_t call, std::vector<DWORD>* words) {
    size_t at = call == std::string_view::npos ? 0 : call;
    if (!ChooseProfile(profile, at) || !TopLevel())
        return false;
    const Function* f = nullptr;
    for (const Function& candidate : m_functions)
        f = !f && candidate.name == entry ? &candidate : f;
    if (!f)
        return Fail(at, "entry point '" + std::string(entry) + "' not found");
    if (!RunEntry(*f, call) || !CollectOutputs(*f))
        return false;
    for (const Output& o : m_outputs) {
        if (!WriteOutput(o))
            return false;
    }
    return !m_failed && Finish(words);
}

// Profiles compiled from HLSL; 1.x is written in assembly. ps_2_a and ps_2_b are the
// extended 2.0 model (version 2.x): more temporaries and 512 instruction slots; ps_2_a also
// has the gradient instructions (ddx, ddy, texldd). ps_2_x is taken as ps_2_a.
bool CCompiler::ChooseProfile(std::string_view profile, size_t at) {
    static const struct {
        const char* name;
        bool pixel;
        uint8_t major, minor;
        uint16_t temps;  // where fewer than the model's
        bool gradients;
        const char* as;
    } s_profiles[] = {{"vs_2_0", false, 2, 0, 0, false, nullptr}, {"ps_2_0", true, 2, 0, 0, false, nullptr},
                      {"ps_2_a", true, 2, 1, 22, true, nullptr},  {"ps_2_b", true, 2, 1, 0, false, nullptr},
                      {"ps_2_x", true, 2, 1, 22, true, "ps_2_a"}, {"vs_3_0", false, 3, 0, 0, true, nullptr},
                      {"ps_3_0", true, 3, 0, 0, true, nullptr}};
    const auto* chosen = std::find_if(std::begin(s_profiles), std::end(s_profiles), [&](const auto& p) { return profile == p.name; });
    if (chosen == std::end(s_profiles)) {
        if (profile.size() >= 4 && profile[3] == '1')
            return Fail(at, "profile " + std::string(profile) + " is not compiled from HLSL: write 1.x shaders in asm");
        return Fail(at, "unknown profile '" + std::string(profile) + "'");
    }
    m_pixel = chosen->pixel;
    m_major = chosen->major;
    m_minor = chosen->minor;
    m_tempLimit = chosen->temps;
    m_gradients = chosen->gradients;
    m_profile = chosen->as ? chosen->as : chosen->name;
    return true;
}

// Runs the entry's body with its parameters bound: uniform ones to the compile statement's
// arguments (read at `call`, the "(" of their list), else to uniforms of their own; out
// parameters start at 0; the others are inputs.
bool CCompiler::RunEntry(const Function& f, size_t call) {
    std::vector<NodePtr> arguments;
    if (call != std::string_view::npos) {
        Seek(call);
        if (!Expect("("))
            return false;
        if (!Accept(")")) {
            do {
                NodePtr e = Expression(0);
                if (!e)
                    return false;
                arguments.push_back(std::move(e));
            } while (Accept(","));
            if (!Expect(")"))
                return false;
        }
    }
    Frame frame;
    frame.scopes.emplace_back();
    m_frames.push_back(std::move(frame));
    size_t nextArgument = 0;
    for (const Param& p : f.params) {
        Value v;
        if (p.mode == P_UNIFORM) {
            if (nextArgument < arguments.size()) {
                const Node& arg = *arguments[nextArgument++];
                if (!Eval(arg, 0, &v) || !Convert(v, p.type, arg.offset, &v))
                    return false;
            } else {
                m_globals.push_back({"$" + p.name, p.type, p.offset, -1});
                if (!ValueOfGlobal(uint32_t(m_globals.size() - 1), &v))
                    return false;
            }
        } else if (p.mode == P_OUT) {
            v.type = p.type;
            v.comps.assign(Components(p.type, m_structs), Const(0));
        } else if (!ValueOfInput(p.type, p.semantic, p.offset, &v)) {
            return false;
        }
        m_frames.back().scopes.back()[p.name] = std::move(v);
    }
    if (nextArgument < arguments.size())
        return Fail(arguments[nextArgument]->offset, "more arguments than uniform parameters of '" + f.name + "'");
    m_callStack.push_back(&f);
    if (!Exec(*f.body, 0))
        return false;
    m_callStack.pop_back();
    return true;
}

// Outputs: the result, then out parameters, each split into its semantics.
bool CCompiler::CollectOutputs(const Function& f) {
    Frame& top = m_frames.back();
    if (f.result.base != B_VOID) {
        if (!top.returned)
            return Fail(f.offset, "'" + f.name + "' must return a value");
        Value result;
        if (!Convert(top.result, f.result, top.resultOffset, &result) ||
            !AddOutputs(f.result, f.semantic, result, f.offset))
            return false;
    }
    for (const Param& p : f.params) {
        if ((p.mode == P_OUT || p.mode == P_INOUT) && !AddOutputs(p.type, p.semantic, top.scopes.front()[p.name], p.offset))
            return false;
    }
    m_at = f.offset;  // limits of the whole shader are the entry's
    if (m_outputs.empty() && !m_pixel)
        return Fail(f.offset, "a vertex shader must write an output");
    return true;
}

bool CCompiler::AddOutputs(const Type& type, const std::string& semantic, const Value& value, size_t offset) {
    std::vector<std::pair<std::string, Value>> parts;
    if (type.base == B_STRUCT) {
        uint32_t atComp = 0;
        for (const Field& field : m_structs[size_t(type.structIndex)].fields) {
            uint32_t n = Components(field.type, m_structs);
            Value part;
            part.type = field.type;
            part.comps.assign(value.comps.begin() + atComp, value.comps.begin() + atComp + n);
            parts.push_back({field.semantic, std::move(part)});
            atComp += n;
        }
    } else {
        parts.push_back({semantic, value});
    }
    for (auto& [name, part] : parts) {
        Output o;
        if (!ParseSemantic(name, &o.usage, &o.index))
            return Fail(offset, "output semantic '" + name + "' is not valid");
        o.value = std::move(part);
        o.offset = offset;
        m_outputs.push_back(std::move(o));
    }
    return true;
}

bool CCompiler::WriteOutput(const Output& output) {
    Operand dst;
    uint8_t usage = output.usage, index = output.index;
    uint32_t n = uint32_t(output.value.comps.size());
    if (n == 0 || n > 4)
        return Fail(output.offset, "an output must be a scalar or a vector");
    if (m_pixel) {
        if (usage == SHADER_USAGE_COLOR && index < 4) {
            dst.kind = O_COLOROUT;
            dst.reg = index;
        } else if (usage == SHADER_USAGE_DEPTH && index == 0) {
            dst.kind = O_DEPTH;
        } else {
            return Fail(output.offset, "not a pixel shader output");
        }
    } else if (m_major >= 3) {
        dst.kind = O_OUTPUT;
        dst.reg = uint32_t(&output - m_outputs.data());
        if (dst.reg >= 12)
            return Fail(output.offset, "more than 12 outputs");
    } else if (usage == SHADER_USAGE_POSITION && index == 0) {
        dst.kind = O_RASTOUT;
        dst.reg = SHADER_RASTOUT_POSITION;
    } else if (usage == SHADER_USAGE_FOG && index == 0) {
        dst.kind = O_RASTOUT;
        dst.reg = SHADER_RASTOUT_FOG;
    } else if (usage == SHADER_USAGE_PSIZE && index == 0) {
        dst.kind = O_RASTOUT;
        dst.reg = SHADER_RASTOUT_POINT_SIZE;
    } else if (usage == SHADER_USAGE_COLOR && index < 2) {
        dst.kind = O_ATTROUT;
        dst.reg = index;
    } else if (usage == SHADER_USAGE_TEXCOORD && index < 8) {
        dst.kind = O_OUTPUT;
        dst.reg = index;
    } else {
        return Fail(output.offset, "not a vertex shader output in " + m_profile);
    }
    if ((dst.kind == O_DEPTH || (dst.kind == O_RASTOUT && dst.reg != SHADER_RASTOUT_POSITION)) && n != 1)
        return Fail(output.offset, "this output is a scalar");
    // One mov per source register, each writing its components.
    const std::vector<Comp>& c = output.value.comps;
    std::vector<bool> done(n, false);
    for (uint32_t i = 0; i < n; ++i) {
        if (done[i])
            continue;
        Value part;
        part.type = Vector(4);
        part.comps.assign(4, c[i]);
        uint8_t mask = 0;
        for (uint32_t k = i; k < n; ++k) {
            bool same = c[i].kind == C_CONST ? c[k].kind == C_CONST : (c[k].kind != C_CONST && c[k].SameRegister(c[i]));
            if (!done[k] && same) {
                done[k] = true;
                mask |= uint8_t(1 << k);
                part.comps[k] = c[k];
            }
        }
        Instr ins;
        ins.op = SHADER_OP_MOV;
        ins.dst = dst;
        ins.dst.mask = mask;
        ins.src[0] = Source(part, 0, 4);
        ins.srcCount = 1;
        m_code.push_back(ins);
    }
    return true;
}

// The back end: the instruction list made by running the entry goes through these passes in
// order. Until PlaceAddressLoads they work on m_code in place; from there on, on the final list.
bool CCompiler::Finish(std::vector<DWORD>* words) {
    const ShaderModelLimits* model = ShaderModelFind(m_pixel, uint16_t(m_major << 8 | m_minor));
    if (!model)
        return Fail(m_at, "unsupported profile");
    ShaderModelLimits profileLimits = *model;
    if (m_tempLimit)
        profileLimits.temps = m_tempLimit;
    const ShaderModelLimits* limits = &profileLimits;
    TempUses uses = CountTempUses();
    FuseMultiplyAdd(&uses);
    FoldOutputs(uses);
    RemoveDeadCode();
    LowerLoops();
    std::vector<Instr> code = PlaceAddressLoads();
    Allocation alloc;
    if (!AllocateConstants(code, *limits, &alloc))
        return false;
    if (!m_pixel && m_major < 3)
        SplitConstantReads(alloc, &code);
    AllocateTemporaries(&code, &alloc);
    if (!CheckLimits(code, *limits, alloc))
        return false;
    std::vector<uint32_t> encoded = Encode(code, alloc);
    return WriteConstantTable(encoded, alloc, words);
}

}  // namespace Platform::Hlsl

namespace Platform {

bool D3dxHlslCompile(const D3dxSource& source, std::string_view entry, std::string_view profile, size_t call,
                     D3dxMessages* messages, std::vector<DWORD>* words) {
    return Hlsl::CCompiler(source, messages).Compile(entry, profile, call, words);
}

}  // namespace Platform
