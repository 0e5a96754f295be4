// Running the entry symbolically, statements: blocks, declarations, ifs (merged as
// selects when dynamic), loops unrolled or kept as loops of run-time count, returns, kills.
#include <algorithm>

#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

bool CCompiler::Exec(const Node& node, unsigned depth) {
    Frame& frame = m_frames.back();
    if (m_failed || frame.returned)
        return !m_failed;
    if (depth > HLSL_MAX_DEPTH)
        return Fail(node.offset, "statements nested too deeply");
    switch (node.kind) {
    case N_EMPTY:
        return true;
    case N_BLOCK:
        return ExecBlock(node, depth);
    case N_DECL:
        return ExecDeclaration(node, depth);
    case N_EXPR: {
        Value ignored;
        return Eval(*node.kids[0], depth + 1, &ignored);
    }
    case N_RETURN:
        return ExecReturn(node, depth);
    case N_DISCARD:
        return ExecDiscard(node, depth);
    case N_IF:
        return ExecIf(node, depth);
    case N_FOR:
    case N_WHILE:
    case N_DO:
        return ExecLoop(node, depth);
    case N_BREAK:
    case N_CONTINUE:
        return ExecJump(node);
    default:
        return Fail(node.offset, "not a statement");
    }
}

bool CCompiler::ExecBlock(const Node& node, unsigned depth) {
    Frame& frame = m_frames.back();
    bool scoped = node.text != "decl";
    if (scoped)
        frame.scopes.emplace_back();
    // After a break or continue of an unrolled loop, the rest runs only where none was taken.
    // The flags as they were on entry are those of the code around, which masks this block.
    auto flags = [&] {
        Value* broken = Lookup("$break");
        Value* skipped = Lookup("$continue");
        return broken && skipped ? std::vector<Comp>{broken->comps[0], skipped->comps[0]} : std::vector<Comp>{};
    };
    const std::vector<Comp> entry = flags();
    for (const NodePtr& kid : node.kids) {
        std::vector<Comp> now = flags();
        Value stop = Splat(0, 1);
        if (now != entry) {
            Value broken = Splat(0, 1), skipped = Splat(0, 1);
            broken.comps[0] = now[0];
            skipped.comps[0] = now[1];
            stop = Componentwise(SHADER_OP_MAX, 1, {&broken, &skipped});
        }
        if (AllConst(stop) && stop.comps[0].value != 0)
            break;
        bool ok = AllConst(stop) ? Exec(*kid, depth + 1) : ExecBranches(Compare("==", stop, Splat(0, 1)), *kid, nullptr, depth);
        if (!ok)
            return false;
        if (m_frames.back().returned)
            break;
    }
    if (scoped)
        m_frames.back().scopes.pop_back();
    return true;
}

bool CCompiler::ExecDeclaration(const Node& node, unsigned depth) {
    Value v;
    if (!Initialise(node.kids.empty() ? nullptr : node.kids[0].get(), node.type, node.offset, depth, &v))
        return false;
    m_frames.back().scopes.back()[node.text] = std::move(v);
    return true;
}

// The value a declaration of `type` starts with: its initialiser (an expression, or a list
// of components in order), else zeros.
bool CCompiler::Initialise(const Node* init, const Type& type, size_t offset, unsigned depth, Value* out) {
    if (!init) {
        out->type = type;
        out->comps.assign(Components(type, m_structs), Const(0));
        return true;
    }
    if (init->kind != N_INIT_LIST)
        return Eval(*init, depth + 1, out) && Convert(*out, type, offset, out);
    Value list;
    list.type = type;
    for (const NodePtr& e : init->kids) {
        Value part;
        if (!Eval(*e, depth + 1, &part))
            return false;
        list.comps.insert(list.comps.end(), part.comps.begin(), part.comps.end());
    }
    if (list.comps.size() != Components(type, m_structs))
        return Fail(offset, "initialiser has the wrong number of components");
    *out = std::move(list);
    return true;
}

namespace {

// Where an expression starts: the first of its tokens (an operator, a call or a swizzle
// sits at its own token, after its first operand).
size_t FirstOffset(const Node& node) {
    size_t first = node.offset;
    for (const NodePtr& kid : node.kids)
        if (kid)
            first = std::min(first, FirstOffset(*kid));
    return first;
}

}  // namespace

bool CCompiler::ExecReturn(const Node& node, unsigned depth) {
    Frame& frame = m_frames.back();
    if (frame.dynamic)
        return Fail(node.offset, "return inside a branch on a non-constant condition is not supported");
    if (frame.loop)
        return Fail(node.offset, "return inside a loop of run-time count is not supported");
    m_frames.back().resultOffset = node.offset;
    if (!node.kids.empty()) {
        Value v;
        if (!Eval(*node.kids[0], depth + 1, &v))
            return false;
        m_frames.back().result = std::move(v);
        m_frames.back().resultOffset = FirstOffset(*node.kids[0]);
    }
    m_frames.back().returned = true;
    return true;
}

bool CCompiler::ExecDiscard(const Node& node, unsigned depth) {
    Frame& frame = m_frames.back();
    if (!m_pixel)
        return Fail(node.offset, "discard is for pixel shaders");
    if (frame.dynamic)
        return Fail(node.offset, "discard inside a branch on a non-constant condition is not supported");
    Value minus = Splat(-1, 4);
    Kill(minus);
    return true;
}

bool CCompiler::ExecIf(const Node& node, unsigned depth) {
    Value cond;
    if (!Eval(*node.kids[0], depth + 1, &cond))
        return false;
    if (cond.comps.size() != 1)
        return Fail(node.offset, "an if condition must be a scalar");
    return ExecBranches(cond, *node.kids[1], node.kids.size() > 2 ? node.kids[2].get() : nullptr, depth);
}

// break and continue set their loop's flags; the statements after them run masked
// (ExecBlock). An unrolled loop stops once its break flag is a constant 1; loop code carries
// the flag from pass to pass and masks every later pass (LoopPass).
bool CCompiler::ExecJump(const Node& node) {
    const char* word = node.kind == N_BREAK ? "break" : "continue";
    Value* flag = Lookup(node.kind == N_BREAK ? "$break" : "$continue");
    if (!flag)
        return Fail(node.offset, std::string(word) + " outside a loop");
    *flag = Splat(1, 1);
    return true;
}

bool CCompiler::ExecBranches(const Value& cond, const Node& then, const Node* otherwise, unsigned depth) {
    if (cond.comps[0].kind == C_CONST) {
        if (cond.comps[0].value != 0)
            return Exec(then, depth + 1);
        return !otherwise || Exec(*otherwise, depth + 1);
    }
    // Both branches run; each variable changed takes the select of the two.
    std::vector<Scope> before = m_frames.back().scopes;
    bool wasDynamic = m_frames.back().dynamic;
    m_frames.back().dynamic = true;
    if (!Exec(then, depth + 1))
        return false;
    std::vector<Scope> taken = m_frames.back().scopes;
    m_frames.back().scopes = before;
    if (otherwise && !Exec(*otherwise, depth + 1))
        return false;
    m_frames.back().dynamic = wasDynamic;
    auto& scopes = m_frames.back().scopes;
    for (size_t s = 0; s < scopes.size() && s < taken.size(); ++s) {
        for (auto& [name, value] : scopes[s]) {
            auto other = taken[s].find(name);
            if (other == taken[s].end() || other->second.comps == value.comps || value.sampler >= 0)
                continue;
            // The differing components, four at a time, in one select each.
            std::vector<size_t> differ;
            for (size_t i = 0; i < value.comps.size(); ++i) {
                if (!(other->second.comps[i] == value.comps[i]))
                    differ.push_back(i);
            }
            for (size_t first = 0; first < differ.size(); first += 4) {
                std::vector<size_t> part(differ.begin() + long(first),
                                         differ.begin() + long(std::min(first + 4, differ.size())));
                Value picked = Select(cond, Pick(other->second, part), Pick(value, part));
                for (size_t k = 0; k < part.size(); ++k)
                    value.comps[part[k]] = picked.comps[k];
            }
        }
    }
    return true;
}

bool CCompiler::ExecLoop(const Node& node, unsigned depth) {
    bool isFor = node.kind == N_FOR;
    m_frames.back().scopes.emplace_back();
    if (isFor && !Exec(*node.kids[0], depth + 1))
        return false;
    const Node& condition = *node.kids[isFor ? 1 : 0];
    const Node& body = *node.kids[isFor ? 3 : 1];
    m_frames.back().scopes.back()["$break"] = Splat(0, 1);
    for (unsigned iteration = 0;; ++iteration) {
        m_frames.back().scopes.back()["$continue"] = Splat(0, 1);
        const Value& broken = m_frames.back().scopes.back()["$break"];
        if (AllConst(broken) && broken.comps[0].value != 0)
            break;
        Value cond = Splat(1, 1);  // a do loop's first pass
        CodeMark before = Mark();
        if ((node.kind != N_DO || iteration > 0) && !Eval(condition, depth + 1, &cond))
            return false;
        if (cond.comps.size() != 1 || cond.comps[0].kind != C_CONST) {
            if (iteration > 0 || !isFor)
                return Fail(condition.offset, NonConstantBound());
            Rewind(std::move(before));
            if (!RunTimeLoop(node, depth))
                return false;
            break;
        }
        if (cond.comps[0].value == 0)
            break;
        if (iteration >= HLSL_MAX_ITERATIONS)
            return Fail(node.offset, "a loop runs more than " + std::to_string(HLSL_MAX_ITERATIONS) + " times");
        // A pass after a break taken in some pixels runs masked where it was.
        const Value& stopped = m_frames.back().scopes.back()["$break"];
        bool ok = AllConst(stopped) ? Exec(body, depth + 1)
                                    : ExecBranches(Compare("==", stopped, Splat(0, 1)), body, nullptr, depth);
        if (!ok)
            return false;
        if (m_frames.back().returned)
            break;
        // The step runs in every pass, unmasked: the counter stays a constant.
        if (isFor) {
            const Node& step = *node.kids[2];
            Value ignored;
            if (step.kind == N_BLOCK) {
                for (const NodePtr& e : step.kids) {
                    if (!Eval(*e->kids[0], depth + 1, &ignored))
                        return false;
                }
            } else if (step.kind != N_EMPTY && !Eval(step, depth + 1, &ignored)) {
                return false;
            }
        }
    }
    m_frames.back().scopes.pop_back();
    return true;
}

// Loops of constant bound are unrolled. Models with loop code also take the one form of
// run-time count their integer constant registers give: from 0 to an int uniform by 1.
std::string CCompiler::NonConstantBound() const {
    if (m_pixel && m_major < 3)
        return "a loop needs a constant bound: " + m_profile + " has no loop instructions";
    return "a loop needs a constant bound, or the form 'for (int i = 0; i < N; i++)' with N an int uniform";
}

Value* CCompiler::Variable(const VariableKey& key) {
    if (key.first == SIZE_MAX)
        return &m_staticGlobals.find(key.second)->second;
    return &m_frames.back().scopes[key.first].find(key.second)->second;
}

CCompiler::CodeMark CCompiler::Mark() const { return {m_code.size(), m_addresses.size(), m_gathers, m_addressOf}; }

void CCompiler::Rewind(CodeMark mark) {
    m_code.resize(mark.code);
    m_addresses.resize(mark.addresses);
    m_gathers = std::move(mark.gathers);
    m_addressOf = std::move(mark.addressOf);
}

void CCompiler::CopyTo(uint32_t temp, const Value& v, size_t first, size_t count) {
    Instr mov;
    mov.op = SHADER_OP_MOV;
    mov.dst.kind = O_TEMP;
    mov.dst.reg = temp;
    mov.dst.mask = uint8_t((1 << count) - 1);
    mov.src[0] = Source(v, first, count);
    mov.srcCount = 1;
    m_code.push_back(mov);
}

// for (int i = 0; i < N; i++) with N an int uniform: loop code counted by N's integer
// register, which holds (N, 0, 1, 0): count, aL's start and step. A variable the body changes
// is carried from pass to pass in temporaries of its own, written before the loop and again
// at the end of every pass, so that code before, inside and after the loop finds it in one
// place. Which variables change is found by trial passes over the body, each with the
// variables found so far carried (unknown values), until no more are found; their code is
// dropped. The counter itself is such a variable; an array read at it uses aL.
bool CCompiler::RunTimeLoop(const Node& node, unsigned depth) {
    const Node& condition = *node.kids[1];
    const Node& step = *node.kids[2];
    if (m_pixel && m_major < 3)
        return Fail(condition.offset, NonConstantBound());
    const Node& init = *node.kids[0];
    const Node* decl = init.kind == N_BLOCK && init.text == "decl" && init.kids.size() == 1 ? init.kids[0].get() : nullptr;
    Value* start = decl && decl->kind == N_DECL ? Lookup(decl->text) : nullptr;
    bool counterFits = start && decl->type.base == B_INT && decl->type.cols == 1 && decl->type.rows == 1 &&
                       !decl->type.elements && start->comps.size() == 1 && start->comps[0].kind == C_CONST &&
                       start->comps[0].value == 0;
    auto isCounter = [&](const Node& n) { return counterFits && n.kind == N_NAME && n.text == decl->text; };
    int bound = -1;
    if (condition.kind == N_BINARY && condition.text == "<" && isCounter(*condition.kids[0]) &&
        condition.kids[1]->kind == N_NAME && !Lookup(condition.kids[1]->text)) {
        for (uint32_t g = 0; g < m_globals.size() && bound < 0; ++g) {
            const Type& t = m_globals[g].type;
            if (m_globals[g].name == condition.kids[1]->text && t.base == B_INT && t.cols == 1 && t.rows == 1 && !t.elements)
                bound = int(g);
        }
    }
    bool stepFits = (step.kind == N_POSTFIX && step.text == "++" && isCounter(*step.kids[0])) ||
                    (step.kind == N_ASSIGN && step.text == "+=" && isCounter(*step.kids[0]) &&
                     step.kids[1]->kind == N_NUMBER && step.kids[1]->number == 1);
    if (bound < 0 || !stepFits)
        return Fail(condition.offset, NonConstantBound());
    if (m_globals[size_t(bound)].registerIndex >= 0)
        return Fail(m_globals[size_t(bound)].offset, "'" + m_globals[size_t(bound)].name +
                                                         "' counts a loop: it takes an integer register, not a float one");
    if (!m_loops.empty())
        return Fail(node.offset, "a loop of run-time count inside another is not supported");
    VariableKey counter{m_frames.back().scopes.size() - 1, decl->text};
    std::vector<VariableKey> pinned{counter};
    for (;;) {
        CodeMark before = Mark();
        std::vector<Scope> scopes = m_frames.back().scopes;
        std::map<std::string, Value> statics = m_staticGlobals;
        std::vector<VariableKey> trial = pinned, changed;
        bool passed = LoopPass(node, depth, uint32_t(bound), counter, &trial, &changed);
        Rewind(std::move(before));
        m_frames.back().scopes = std::move(scopes);
        m_staticGlobals = std::move(statics);
        if (!passed)
            return false;
        size_t known = pinned.size();
        for (const VariableKey& key : changed) {
            if (std::find(pinned.begin(), pinned.end(), key) == pinned.end())
                pinned.push_back(key);
        }
        if (pinned.size() == known)
            break;
    }
    std::vector<VariableKey> changed;
    return LoopPass(node, depth, uint32_t(bound), counter, &pinned, &changed);
}

// One pass over a loop's body with the variables of *pinned carried. Lists the variables whose
// value the pass changes; with everything that changes carried, the pass is the loop's code.
bool CCompiler::LoopPass(const Node& node, unsigned depth, uint32_t bound, const VariableKey& counter,
                         std::vector<VariableKey>* pinned, std::vector<VariableKey>* changed) {
    std::vector<VariableKey> all;
    const std::vector<Scope>& scopes = m_frames.back().scopes;
    for (size_t s = 0; s < scopes.size(); ++s) {
        for (const auto& [name, value] : scopes[s]) {
            if (value.sampler < 0)
                all.push_back({s, name});
        }
    }
    for (const auto& [name, value] : m_staticGlobals) {
        if (value.sampler < 0)
            all.push_back({SIZE_MAX, name});
    }
    // Each carried variable gets temporaries, four components each, holding its value now.
    for (const VariableKey& key : *pinned) {
        Value* v = Variable(key);
        for (size_t first = 0; first < v->comps.size(); first += 4) {
            size_t count = std::min<size_t>(4, v->comps.size() - first);
            uint32_t temp = NewTemp();
            CopyTo(temp, *v, first, count);
            m_pinned.resize(m_temps, false);
            m_pinned[temp] = true;
            for (size_t i = 0; i < count; ++i) {
                Comp c;
                c.kind = C_TEMP;
                c.reg = temp;
                c.comp = uint8_t(i);
                v->comps[first + i] = c;
            }
        }
    }
    std::vector<Value> entry;
    for (const VariableKey& key : all)
        entry.push_back(*Variable(key));
    // What was gathered or addressed before names registers the loop writes again.
    m_gathers.clear();
    m_addressOf.clear();
    Operand aL;
    aL.kind = O_LOOP;
    m_addresses.push_back(aL);
    m_loops.push_back({Variable(counter)->comps[0].reg, uint32_t(m_addresses.size())});
    Instr loop;
    loop.op = SHADER_OP_LOOP;
    loop.dst.kind = O_NONE;
    loop.src[0].kind = O_LOOP;
    loop.src[1].kind = O_CONSTINT;
    loop.src[1].reg = bound;
    loop.srcCount = 2;
    m_code.push_back(loop);
    bool wasLoop = m_frames.back().loop;
    m_frames.back().loop = true;
    const Value start = *Variable(counter);
    // A break taken in an earlier pass masks the whole body; a continue lasts for its pass.
    const Value broken = *Lookup("$break");
    bool ran = AllConst(broken) ? Exec(*node.kids[3], depth + 1)
                                : ExecBranches(Compare("==", broken, Splat(0, 1)), *node.kids[3], nullptr, depth);
    if (!ran)
        return false;
    *Lookup("$continue") = Splat(0, 1);
    if (!(Variable(counter)->comps == start.comps))
        return Fail(node.offset, "the counter '" + counter.second + "' of a loop of run-time count cannot change in its body");
    // The step: a whole number plus one is whole, no truncation needed.
    Value one = Splat(1, 1);
    Variable(counter)->comps = Binary("+", start, one).comps;
    m_frames.back().loop = wasLoop;
    m_loops.pop_back();
    for (size_t k = 0; k < all.size(); ++k) {
        if (!(Variable(all[k])->comps == entry[k].comps))
            changed->push_back(all[k]);
    }
    // The new values go to the carried temporaries; a value read from one of them is copied
    // aside first, so that no copy reads a temporary already written for the next pass.
    std::vector<std::pair<uint32_t, Value>> writes;
    for (size_t k = 0; k < all.size(); ++k) {
        if (std::find(pinned->begin(), pinned->end(), all[k]) == pinned->end())
            continue;
        Value* v = Variable(all[k]);
        for (size_t first = 0; first < v->comps.size(); first += 4) {
            size_t count = std::min<size_t>(4, v->comps.size() - first);
            if (std::equal(v->comps.begin() + long(first), v->comps.begin() + long(first + count),
                           entry[k].comps.begin() + long(first)))
                continue;
            Value part;
            part.type = Vector(uint32_t(count));
            part.comps.assign(v->comps.begin() + long(first), v->comps.begin() + long(first + count));
            bool readsCarried = std::any_of(part.comps.begin(), part.comps.end(), [&](const Comp& c) {
                return c.kind == C_TEMP && c.reg < m_pinned.size() && m_pinned[c.reg];
            });
            if (readsCarried) {
                uint32_t aside = NewTemp();
                CopyTo(aside, part, 0, count);
                for (size_t i = 0; i < count; ++i) {
                    part.comps[i] = Comp();
                    part.comps[i].kind = C_TEMP;
                    part.comps[i].reg = aside;
                    part.comps[i].comp = uint8_t(i);
                }
            }
            writes.push_back({entry[k].comps[first].reg, std::move(part)});
        }
        v->comps = entry[k].comps;
    }
    for (const auto& [temp, part] : writes)
        CopyTo(temp, part, 0, part.comps.size());
    // Once the pass's values are carried, models with breakc leave a loop whose break flag is
    // set; the 2.0 models have no break instructions and run the masked passes to the end.
    const Value& left = *Lookup("$break");
    if (m_major >= 3 && !AllConst(left)) {
        Instr leave;
        leave.op = SHADER_OP_BREAKC;
        leave.control = SHADER_COMPARE_NE;
        leave.dst.kind = O_NONE;
        leave.src[0] = Source(left, 0, 1);
        leave.src[1] = Source(Splat(0, 1), 0, 1);
        leave.srcCount = 2;
        m_code.push_back(leave);
    }
    Instr end;
    end.op = SHADER_OP_ENDLOOP;
    end.dst.kind = O_NONE;
    m_code.push_back(end);
    m_gathers.clear();
    m_addressOf.clear();
    return true;
}

void CCompiler::Kill(const Value& v) {
    Value wide = Broadcast(v, 4);
    while (wide.comps.size() < 4)
        wide.comps.push_back(wide.comps.back());
    Value temp = Emit(SHADER_OP_MOV, 4, {&wide});
    Instr ins;
    ins.op = SHADER_OP_TEXKILL;
    ins.dst.kind = O_TEMP;
    ins.dst.reg = temp.comps[0].reg;
    ins.dst.mask = 0xF;
    if (temp.comps[0].kind != C_TEMP) {  // folded: a constant that kills or not
        if (AllConst(wide) && std::all_of(wide.comps.begin(), wide.comps.end(), [](const Comp& c) { return c.value >= 0; }))
            return;
        Instr mov;
        mov.op = SHADER_OP_MOV;
        mov.dst.kind = O_TEMP;
        mov.dst.reg = NewTemp();
        mov.src[0] = Source(wide, 0, 4);
        mov.srcCount = 1;
        m_code.push_back(mov);
        ins.dst.reg = mov.dst.reg;
    }
    m_code.push_back(ins);
}

}  // namespace Platform::Hlsl
