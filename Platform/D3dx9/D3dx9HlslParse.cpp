// Parsing: declarations, statements and expressions into the syntax tree.
#include "Platform/D3dx9/D3dx9HlslCompiler.h"

namespace Platform::Hlsl {

// Turns the token stream into structs, functions and globals by recursive descent. TopLevel takes
// one declaration at a time and hands it to the reader for its kind; function bodies go through
// Statement, and expressions through Expression, Unary, Primary and Postfix. Results collect in
// m_structs, m_functions, m_globals and m_staticGlobals. Later declarations look up struct types
// and named array sizes there, so those must be declared before use. A step that fails reports
// through Fail or Unexpected and returns false or a null node, which its callers pass up.
uint32_t Components(const Type& t, const std::vector<StructDef>& structs, unsigned depth) {
    uint32_t one = 0;
    if (t.base == B_STRUCT) {
        // Nesting past the limit, or a struct type without a valid index, counts as zero
        // components and raises no error here.
        if (depth > HLSL_MAX_DEPTH || t.structIndex < 0)
            return 0;
        // Array sizes of the fields are already included by the recursive call: a float4x4 field
        // and a float2x2 field with two elements give 16 + 8 = 24.
        for (const Field& f : structs[size_t(t.structIndex)].fields)
            one += Components(f.type, structs, depth + 1);
    } else if (t.base == B_SAMPLER || t.base == B_OTHER || t.base == B_VOID) {
        one = 0;
    } else {
        one = uint32_t(t.rows) * t.cols;
    }
    // elements is zero for a type that is not an array, so it must not be multiplied in unchecked.
    // A float4x3 with two elements gives 12 * 2 = 24.
    return t.elements ? one * t.elements : one;
}

namespace {

// Binding strength of a binary operator, where a higher number binds tighter, or -1 for a token
// that is none. Expression uses level 0 for assignment and level 1 for the ternary, so the entries
// here have to start at 2.
int Precedence(const Token& t) {
    static const struct {
        const char* op;
        int precedence;
    } s_ops[] = {{"||", 2}, {"&&", 3}, {"|", 4}, {"^", 5}, {"&", 6}, {"==", 7}, {"!=", 7}, {"<", 8}, {">", 8},
                 {"<=", 8}, {">=", 8}, {"+", 10}, {"-", 10}, {"*", 11}, {"/", 11}, {"%", 11}};
    if (t.kind != D3DX_TOKEN_PUNCT)
        return -1;
    for (const auto& op : s_ops) {
        if (t.text == op.op)
            return op.precedence;
    }
    return -1;
}

}  // namespace

// Reads past a bracketed group, inner groups of the same kind included, up to and including the
// closing token that brings depth back to zero. The opening token must still be unread, because it
// is what raises depth to 1. Reaching the end of the text first is an error.
bool CCompiler::SkipBalanced(std::string_view open, std::string_view close) {
    int depth = 0;
    for (;;) {
        Token t = Next();
        if (t.kind == D3DX_TOKEN_END)
            return Unexpected(t);
        if (Is(t, open))
            ++depth;
        else if (Is(t, close) && --depth == 0)
            return true;
    }
}

// Resolves a type name and fills in *type, which is reset first, so a caller must set extras such
// as rowMajor afterwards. The tests run in order, samplers, void, structs, opaque types and then
// numbers, and the first match wins. An unknown name returns false without reporting, which lets
// Statement and Unary use this as a test for whether a type comes next.
bool CCompiler::ParseTypeName(std::string_view name, Type* type) {
    *type = Type();
    static const struct {
        const char* name;
        D3DXPARAMETER_TYPE type;
    } s_samplers[] = {{"sampler", D3DXPT_SAMPLER},     {"sampler1D", D3DXPT_SAMPLER1D}, {"sampler2D", D3DXPT_SAMPLER2D},
                      {"sampler3D", D3DXPT_SAMPLER3D}, {"samplerCUBE", D3DXPT_SAMPLERCUBE}};
    for (const auto& s : s_samplers) {
        if (name == s.name) {
            type->base = B_SAMPLER;
            type->sampler = s.type;
            return true;
        }
    }
    // void succeeds with the type left at its defaults. Callers that need a real value test for
    // B_VOID themselves.
    if (name == "void")
        return true;
    for (size_t i = 0; i < m_structs.size(); ++i) {
        if (m_structs[i].name == name) {
            type->base = B_STRUCT;
            type->structIndex = int(i);
            return true;
        }
    }
    static const char* const s_others[] = {"string", "texture", "texture1D", "texture2D", "texture3D", "textureCUBE",
                                           "pixelshader", "vertexshader", "PixelShader", "VertexShader"};
    for (const char* other : s_others) {
        if (name == other) {
            type->base = B_OTHER;
            return true;
        }
    }
    static const struct {
        const char* name;
        BaseType base;
    } s_numbers[] = {{"float", B_FLOAT}, {"half", B_FLOAT}, {"double", B_FLOAT}, {"bool", B_BOOL}, {"int", B_INT},
                     {"uint", B_INT},   {"dword", B_INT}};
    for (const auto& n : s_numbers) {
        size_t len = strlen(n.name);
        // Only the front of the name has to match here; what follows must be a valid size. For
        // "float3x4" the rest is "3x4", giving 3 rows and 4 columns, while "interval" matches
        // "int" but its rest fits neither form, so the search goes on.
        if (name.substr(0, len) != n.name)
            continue;
        std::string_view dims = name.substr(len);
        type->base = n.base;
        auto digit = [](char c) { return c >= '1' && c <= '4'; };
        if (dims.empty())
            return true;
        // A single digit from 1 to 4 makes a vector: "half2" sets cols to 2 and leaves rows and
        // matrix at their defaults.
        if (dims.size() == 1 && digit(dims[0])) {
            type->cols = uint8_t(dims[0] - '0');
            return true;
        }
        if (dims.size() == 3 && digit(dims[0]) && dims[1] == 'x' && digit(dims[2])) {
            type->rows = uint8_t(dims[0] - '0');
            type->cols = uint8_t(dims[2] - '0');
            type->matrix = true;
            return true;
        }
    }
    return false;
}


// Reads declarations until the end of the text, which is the only successful way out. A function
// and a global both begin with modifiers, a type and a name, so these are read here and the token
// after the name tells them apart.
bool CCompiler::TopLevel() {
    for (;;) {
        if (m_failed)
            return false;
        Token t = Next();
        if (t.kind == D3DX_TOKEN_END)
            return true;
        if (Is(t, ";"))
            continue;
        if (Is(t, "technique") || Is(t, "technique9") || Is(t, "technique10")) {
            if (!SkipTechnique())
                return false;
            continue;
        }
        if (Is(t, "struct")) {
            if (!StructDefinition())
                return false;
            continue;
        }
        bool isStatic = false, rowMajor = false, isConst = false;
        // Modifiers may come in any order and may repeat. static, const and row_major are
        // remembered, while the others are read past without effect.
        while (t.kind == D3DX_TOKEN_IDENT && (Is(t, "static") || Is(t, "uniform") || Is(t, "extern") || Is(t, "shared") ||
                                     Is(t, "const") || Is(t, "volatile") || Is(t, "row_major") ||
                                     Is(t, "column_major") || Is(t, "inline"))) {
            isStatic = isStatic || Is(t, "static");
            isConst = isConst || Is(t, "const");
            rowMajor = rowMajor || Is(t, "row_major");
            t = Next();
        }
        Type type;
        if (t.kind != D3DX_TOKEN_IDENT)
            return Unexpected(t);
        if (!ParseTypeName(t.text, &type))
            return Fail(t.offset, "unknown type '" + std::string(t.text) + "'");
        // This has to follow ParseTypeName, which resets the whole type and would clear the flag.
        type.rowMajor = rowMajor;
        Token name = Next();
        if (name.kind != D3DX_TOKEN_IDENT)
            return Unexpected(name);
        // Peek leaves the parenthesis unread, as FunctionDefinition expects to consume it itself.
        // static and const matter only for globals and are not passed on for a function.
        bool ok = Is(Peek(), "(") ? FunctionDefinition(type, name) : GlobalDeclarations(type, name, isStatic, isConst);
        if (!ok)
            return false;
    }
}

// A technique of an effect: the HLSL compiler reads past it.
bool CCompiler::SkipTechnique() {
    // Annotations before the body are skipped as a group, so a brace inside them is not mistaken
    // for the start of the body. If the text ends before any brace, SkipBalanced below reports it.
    while (!Is(Peek(), "{") && Peek().kind != D3DX_TOKEN_END) {
        if (Is(Peek(), "<")) {
            if (!SkipBalanced("<", ">"))
                return false;
        } else {
            Next();
        }
    }
    return SkipBalanced("{", "}");
}

// After "struct": the name, the fields and the closing ";".
bool CCompiler::StructDefinition() {
    Token name = Next();
    if (name.kind != D3DX_TOKEN_IDENT)
        return Unexpected(name);
    StructDef def;
    def.name = std::string(name.text);
    if (!Expect("{"))
        return false;
    while (!Accept("}")) {
        Token typeName = Next();
        Type type;
        // Interpolation and matrix layout words before a field type are read past and not
        // recorded.
        while (Is(typeName, "linear") || Is(typeName, "centroid") || Is(typeName, "nointerpolation") ||
               Is(typeName, "noperspective") || Is(typeName, "row_major") || Is(typeName, "column_major"))
            typeName = Next();
        if (typeName.kind != D3DX_TOKEN_IDENT || !ParseTypeName(typeName.text, &type) || type.base == B_VOID)
            return typeName.kind == D3DX_TOKEN_END ? Unexpected(typeName)
                                          : Fail(typeName.offset, "unknown type '" + std::string(typeName.text) + "'");
        // Several names may share one type. Declarator starts from the plain type for each of
        // them, so in "float a[2], b;" only a becomes an array.
        do {
            Token fieldName = Next();
            if (fieldName.kind != D3DX_TOKEN_IDENT)
                return Unexpected(fieldName);
            Field field{std::string(fieldName.text), type, {}};
            int reg = -1;
            // The null initialiser makes Declarator reject a field with a default value. A
            // register number is accepted by the syntax but dropped with reg.
            if (!Declarator(type, fieldName, false, &field.type, &field.semantic, &reg, nullptr))
                return false;
            def.fields.push_back(std::move(field));
        } while (Accept(","));
        if (!Expect(";"))
            return false;
    }
    // The struct becomes known only after its fields are read, so a field cannot have the type of
    // its own struct and struct types cannot form a cycle.
    m_structs.push_back(std::move(def));
    return Expect(";");
}

// A function's parameters, semantic and body (none for a prototype), its "(" next.
bool CCompiler::FunctionDefinition(const Type& result, const Token& name) {
    Function f;
    f.name = std::string(name.text);
    f.result = result;
    f.offset = name.offset;
    Next();
    if (!Accept(")")) {
        do {
            Param p;
            if (!Parameter(&p))
                return false;
            f.params.push_back(std::move(p));
        } while (Accept(","));
        if (!Expect(")"))
            return false;
    }
    if (Accept(":")) {
        Token s = Next();
        if (s.kind != D3DX_TOKEN_IDENT)
            return Unexpected(s);
        f.semantic = UpperSemantic(s.text);
    }
    // A prototype is checked for syntax but not added to m_functions, so that list holds only
    // functions with a body.
    if (Accept(";"))
        return true;  // a prototype
    // Statement would accept any kind of statement, so the brace is checked first to make sure the
    // body is a block.
    if (!Is(Peek(), "{"))
        return Unexpected(Next());
    f.body = Statement(0);
    if (!f.body)
        return false;
    m_functions.push_back(std::move(f));
    return true;
}

// Reads one parameter: modifiers, type, name and whatever Declarator accepts after the name. If
// several mode words appear, the last one sets the mode; without any, Param's default stays. A
// register number or a default value is parsed, but neither is stored in the parameter.
bool CCompiler::Parameter(Param* p) {
    Token pt = Next();
    for (;;) {
        if (Is(pt, "in"))
            p->mode = P_IN;
        else if (Is(pt, "out"))
            p->mode = P_OUT;
        else if (Is(pt, "inout"))
            p->mode = P_INOUT;
        else if (Is(pt, "uniform"))
            p->mode = P_UNIFORM;
        else if (!Is(pt, "const") && !Is(pt, "linear") && !Is(pt, "centroid"))
            break;
        pt = Next();
    }
    if (pt.kind != D3DX_TOKEN_IDENT || !ParseTypeName(pt.text, &p->type) || p->type.base == B_VOID)
        return pt.kind == D3DX_TOKEN_IDENT ? Fail(pt.offset, "unknown type '" + std::string(pt.text) + "'") : Unexpected(pt);
    Token pn = Next();
    if (pn.kind != D3DX_TOKEN_IDENT)
        return Unexpected(pn);
    p->name = std::string(pn.text);
    p->offset = pn.offset;
    int reg = -1;
    NodePtr init;
    return Declarator(p->type, pn, false, &p->type, &p->semantic, &reg, &init);
}

// Global variables from the first name on, to the closing ";". Static and const ones (but
// const samplers) are values known at compile time; the others are uniforms.
bool CCompiler::GlobalDeclarations(const Type& type, Token name, bool isStatic, bool isConst) {
    for (;;) {
        Global g;
        g.name = std::string(name.text);
        g.offset = name.offset;
        std::string semantic;
        NodePtr init;
        if (!Declarator(type, name, true, &g.type, &semantic, &g.registerIndex, &init))
            return false;
        bool known = false;
        if (isStatic || isConst) {
            Value v;
            // Initialise evaluates outside any function here, so it gets a temporary frame with
            // one empty scope. The frame is popped before the result is tested, so a failure does
            // not leave it on the stack.
            m_frames.push_back({});
            m_frames.back().scopes.emplace_back();
            bool ok = Initialise(init.get(), g.type, init ? init->offset : g.offset, 0, &v);
            m_frames.pop_back();
            if (!ok)
                return false;
            // A const sampler is the exception: it is initialised like the others but still goes
            // to m_globals. A static sampler counts as known.
            known = isStatic || g.type.base != B_SAMPLER;
            // Values stored here can serve as array sizes in later declarations, as Declarator
            // looks them up by name.
            if (known)
                m_staticGlobals[g.name] = std::move(v);
        }
        if (!known)
            m_globals.push_back(std::move(g));
        if (!Accept(","))
            break;
        name = Next();
        if (name.kind != D3DX_TOKEN_IDENT)
            return Unexpected(name);
    }
    return Expect(";");
}

// After a name: array size, semantic or register, annotations, initialiser.
bool CCompiler::Declarator(const Type& base, const Token& name, bool uniformGlobal, Type* type, std::string* semantic,
                           int* registerIndex, NodePtr* init) {
    *type = base;
    if (Accept("[")) {
        // A literal, or a static const scalar declared before.
        Token n = Next();
        // Anything that is neither a number nor a known constant keeps -1 and so fails the range
        // test. With "static const int N = 4;" declared earlier, "[N]" finds one constant
        // component and gives 4 elements. A fractional size such as 2.5 fails the floor
        // comparison.
        double size = n.kind == D3DX_TOKEN_NUMBER ? n.number : -1;
        auto known = n.kind == D3DX_TOKEN_IDENT ? m_staticGlobals.find(std::string(n.text)) : m_staticGlobals.end();
        if (known != m_staticGlobals.end() && known->second.comps.size() == 1 && AllConst(known->second))
            size = known->second.comps[0].value;
        if (size < 1 || size > 4096 || size != std::floor(size))
            return Fail(n.offset, "array size must be a constant from 1 to 4096");
        type->elements = uint32_t(size);
        if (!Expect("]"))
            return false;
    }
    // The loop allows a semantic and a register together, in either order. If two semantics are
    // given, the later one replaces the earlier.
    while (Accept(":")) {
        Token s = Next();
        if (s.kind != D3DX_TOKEN_IDENT)
            return Unexpected(s);
        if (Is(s, "register")) {
            if (!Expect("("))
                return false;
            Token r = Next();
            // A register is one letter and one to four digits, so the number handed to atoi is at
            // most 9999 and cannot overflow.
            if (r.kind != D3DX_TOKEN_IDENT || r.text.size() < 2 || r.text.size() > 5 ||
                r.text.find_first_not_of("0123456789", 1) != std::string_view::npos)
                return Fail(r.offset, "bad register '" + std::string(r.text) + "'");
            char set = r.text[0];
            // Samplers take only s registers and other types only c registers: s0 on a float4
            // fails the first comparison, and so does c0 on a sampler.
            if ((set == 's') != (base.base == B_SAMPLER) || (set != 's' && set != 'c'))
                return Fail(r.offset, "register '" + std::string(r.text) + "' does not fit '" + std::string(name.text) + "'");
            *registerIndex = atoi(std::string(r.text.substr(1)).c_str());
            if (!Expect(")"))
                return false;
        } else {
            *semantic = UpperSemantic(s.text);
        }
    }
    // Only globals may carry annotations. Elsewhere the "<" stays unread and the caller fails on
    // it.
    if (Is(Peek(), "<") && uniformGlobal && !SkipBalanced("<", ">"))
        return false;
    if (Accept("=")) {
        if (!init)
            return Fail(name.offset, "no initial value allowed here");
        // A sampler_state block is skipped as a whole, so *init stays null and the states inside
        // are not kept.
        if (Is(Peek(), "sampler_state") || Is(Peek(), "compile")) {
            Next();
            if (!Is(Peek(), "{"))
                return Unexpected(Next());
            return SkipBalanced("{", "}");
        }
        if (Is(Peek(), "{")) {
            size_t at = Next().offset;
            NodePtr list = MakeNode(N_INIT_LIST, at);
            if (!Accept("}")) {
                do {
                    // A comma before the closing brace is allowed, so {1, 2,} gives two values.
                    if (Is(Peek(), "}"))
                        break;
                    // {{1, 2}, {3, 4}} ends up as one list of four values. Only one inner level is
                    // handled, since the values in it are read as expressions and a further brace
                    // is not one.
                    if (Is(Peek(), "{")) {  // nested braces flatten
                        Next();
                        do {
                            if (!Adopt(list.get(), Expression(1)))
                                return false;
                        } while (Accept(","));
                        if (!Expect("}"))
                            return false;
                        // In a do-while loop, continue goes on to the condition, so the comma
                        // after the inner brace is still consumed.
                        continue;
                    }
                    if (!Adopt(list.get(), Expression(1)))
                        return false;
                } while (Accept(","));
                if (!Expect("}"))
                    return false;
            }
            *init = std::move(list);
        } else if (Peek().kind == D3DX_TOKEN_STRING) {
            Next();
        } else {
            *init = Expression(0);
            if (!*init)
                return false;
        }
    }
    return true;
}

// Reads one statement with its trailing semicolon and returns its node, or null after reporting an
// error. Keywords are tried first, then a declaration, and what is left must be an expression.
// depth grows with each nested statement and carries on into the expressions, so deeply nested
// input ends in an error instead of exhausting the stack.
NodePtr CCompiler::Statement(unsigned depth) {
    if (depth > HLSL_MAX_DEPTH) {
        Fail(Peek().offset, "statements nested too deeply");
        return nullptr;
    }
    Token t = Peek();
    if (Is(t, "{")) {
        Next();
        NodePtr block = MakeNode(N_BLOCK, t.offset);
        std::set<std::string> declared;  // the names this block declares itself
        while (!Accept("}")) {
            if (Peek().kind == D3DX_TOKEN_END) {
                Unexpected(Peek());
                return nullptr;
            }
            if (!Adopt(block.get(), Statement(depth + 1)))
                return nullptr;
            // A second declaration of a name in one block would silently hide the first.
            const Node& statement = *block->kids.back();
            // Only a group of declarations has the text "decl"; a braced block has none and keeps
            // its own set of names. So "float a; { float a; }" passes, while "float a, a;" is a
            // redefinition.
            if (statement.kind != N_BLOCK || statement.text != "decl")
                continue;
            for (const NodePtr& decl : statement.kids) {
                if (!declared.insert(decl->text).second) {
                    Fail(decl->offset, "redefinition of '" + decl->text + "'", D3DX_ERR_REDEFINITION);
                    return nullptr;
                }
            }
        }
        return block;
    }
    if (Is(t, ";")) {
        Next();
        return MakeNode(N_EMPTY, t.offset);
    }
    if (Is(t, "return")) {
        Next();
        NodePtr r = MakeNode(N_RETURN, t.offset);
        if (!Accept(";")) {
            NodePtr e = Expression(depth + 1);
            if (!e || !Expect(";"))
                return nullptr;
            r->kids.push_back(std::move(e));
        }
        return r;
    }
    if (Is(t, "break") || Is(t, "continue")) {
        Next();
        return Expect(";") ? MakeNode(Is(t, "break") ? N_BREAK : N_CONTINUE, t.offset) : nullptr;
    }
    if (Is(t, "do")) {  // do body while (cond);
        Next();
        NodePtr n = MakeNode(N_DO, t.offset);
        NodePtr body = Statement(depth + 1);
        if (!body || !Expect("while") || !Expect("("))
            return nullptr;
        NodePtr cond = Expression(depth + 1);
        if (!cond || !Expect(")") || !Expect(";"))
            return nullptr;
        // The condition comes first among the kids although the body is read first, which gives
        // N_DO the same layout as N_WHILE.
        n->kids.push_back(std::move(cond));
        n->kids.push_back(std::move(body));
        return n;
    }
    if (Is(t, "discard")) {
        Next();
        return Expect(";") ? MakeNode(N_DISCARD, t.offset) : nullptr;
    }
    // Attributes are dropped and the statement after them is returned in their place. It gets a
    // deeper level, so a long run of attributes also meets the depth limit.
    if (Is(t, "[")) {  // [unroll], [branch] ... attributes
        Next();
        while (!Accept("]")) {
            if (Next().kind == D3DX_TOKEN_END) {
                Unexpected(Peek());
                return nullptr;
            }
        }
        return Statement(depth + 1);
    }
    if (Is(t, "if") || Is(t, "while")) {
        Next();
        NodePtr n = MakeNode(Is(t, "if") ? N_IF : N_WHILE, t.offset);
        if (!Expect("("))
            return nullptr;
        NodePtr cond = Expression(depth + 1);
        if (!cond || !Expect(")"))
            return nullptr;
        NodePtr body = Statement(depth + 1);
        if (!body)
            return nullptr;
        n->kids.push_back(std::move(cond));
        n->kids.push_back(std::move(body));
        // An else belongs to the nearest if, because the inner Statement call has already taken it
        // before control returns to an outer one. A third kid is present only when there is an
        // else.
        if (n->kind == N_IF && Accept("else")) {
            if (!Adopt(n.get(), Statement(depth + 1)))
                return nullptr;
        }
        return n;
    }
    if (Is(t, "for")) {
        Next();
        NodePtr n = MakeNode(N_FOR, t.offset);
        if (!Expect("("))
            return nullptr;
        // Statement consumes the first semicolon together with a declaration or expression, and in
        // the empty case Next does so. That is why no Expect(";") follows here.
        NodePtr init = Is(Peek(), ";") ? MakeNode(N_EMPTY, Next().offset) : Statement(depth + 1);
        if (!init)
            return nullptr;
        // A null cond can mean an empty condition or one that failed to parse. The test below lets
        // the empty case through for now, and it is turned into an error once the body has been
        // read.
        NodePtr cond = Is(Peek(), ";") ? nullptr : Expression(depth + 1);
        if ((!cond && !Is(Peek(), ";")) || !Expect(";"))
            return nullptr;
        NodePtr step = Is(Peek(), ")") ? MakeNode(N_EMPTY, Peek().offset) : Expression(depth + 1);
        if (step && Is(Peek(), ",")) {  // i++, j += 2: expressions in turn
            // The list has the same shape as a group of declarations, a block with the text
            // "decl", with each expression wrapped in N_EXPR. A single step stays a bare
            // expression node.
            NodePtr list = MakeNode(N_BLOCK, step->offset, "decl");
            NodePtr first = MakeNode(N_EXPR, step->offset);
            first->kids.push_back(std::move(step));
            list->kids.push_back(std::move(first));
            while (Accept(",")) {
                NodePtr e = Expression(depth + 1);
                if (!e)
                    return nullptr;
                NodePtr next = MakeNode(N_EXPR, e->offset);
                next->kids.push_back(std::move(e));
                list->kids.push_back(std::move(next));
            }
            step = std::move(list);
        }
        if (!step || !Expect(")"))
            return nullptr;
        NodePtr body = Statement(depth + 1);
        if (!body)
            return nullptr;
        if (!cond) {
            Fail(t.offset, "a loop needs a constant bound");
            return nullptr;
        }
        // The kids have fixed places: init, condition, step, body. An absent init or step is
        // filled with N_EMPTY so that the others do not shift.
        n->kids.push_back(std::move(init));
        n->kids.push_back(std::move(cond));
        n->kids.push_back(std::move(step));
        n->kids.push_back(std::move(body));
        return n;
    }
    // A declaration starts with a type name followed by a name.
    {
        // Whether this is a declaration shows only after a type and a name have been seen, so the
        // position is saved and restored if the guess fails. "float3 v;" is a declaration, but in
        // "float3(1, 2, 3);" a parenthesis follows the type, so it is read again as an expression.
        size_t save = m_pos;
        Token first = Next();
        bool isConst = false;
        while (Is(first, "const") || Is(first, "static")) {
            isConst = true;
            first = Next();
        }
        Type type;
        if (first.kind == D3DX_TOKEN_IDENT && ParseTypeName(first.text, &type) && type.base != B_VOID && Peek().kind == D3DX_TOKEN_IDENT) {
            NodePtr block = MakeNode(N_BLOCK, first.offset, "decl");
            do {
                Token name = Next();
                if (name.kind != D3DX_TOKEN_IDENT) {
                    Unexpected(name);
                    return nullptr;
                }
                NodePtr decl = MakeNode(N_DECL, name.offset, std::string(name.text));
                std::string semantic;
                int reg = -1;
                NodePtr init;
                if (!Declarator(type, name, false, &decl->type, &semantic, &reg, &init))
                    return nullptr;
                if (init)
                    decl->kids.push_back(std::move(init));
                block->kids.push_back(std::move(decl));
            } while (Accept(","));
            (void)isConst;
            return Expect(";") ? std::move(block) : nullptr;
        }
        Seek(save);
    }
    NodePtr e = Expression(depth + 1);
    if (!e || !Expect(";"))
        return nullptr;
    NodePtr s = MakeNode(N_EXPR, e->offset);
    s->kids.push_back(std::move(e));
    return s;
}


// Precedence climbing: an operand is read, then operators are folded into left as long as they
// bind tighter than precedence. A chain such as a + b + c runs in the loop and does not add depth
// for each term, while a pair of parentheses costs three levels, one each for Unary, Primary and
// the inner Expression.
NodePtr CCompiler::Expression(unsigned depth, int precedence) {
    if (depth > HLSL_MAX_DEPTH) {
        Fail(Peek().offset, "expression nested too deeply");
        return nullptr;
    }
    NodePtr left = Unary(depth + 1);
    if (!left)
        return nullptr;
    for (;;) {
        const Token& t = Peek();
        // Assignment is taken only at the lowest level, and its right side is read at that level
        // too, so a = b = c becomes a = (b = c).
        if (precedence == 0 && (Is(t, "=") || Is(t, "+=") || Is(t, "-=") || Is(t, "*=") || Is(t, "/=") || Is(t, "%="))) {
            Token op = Next();
            NodePtr right = Expression(depth + 1, 0);
            if (!right)
                return nullptr;
            NodePtr n = MakeNode(N_ASSIGN, op.offset, std::string(op.text));
            n->kids.push_back(std::move(left));
            n->kids.push_back(std::move(right));
            return n;
        }
        // In "a < b ? x : y" the right side of "<" is read at level 8 and leaves the "?" alone, so
        // the whole comparison becomes the condition. The branches are read at level 1, which lets
        // the last one hold another ternary: a ? b : c ? d : e groups as a ? b : (c ? d : e).
        if (precedence <= 1 && Is(t, "?")) {
            Token op = Next();
            NodePtr a = Expression(depth + 1, 1);
            if (!a || !Expect(":"))
                return nullptr;
            NodePtr b = Expression(depth + 1, 1);
            if (!b)
                return nullptr;
            NodePtr n = MakeNode(N_TERNARY, op.offset);
            n->kids.push_back(std::move(left));
            n->kids.push_back(std::move(a));
            n->kids.push_back(std::move(b));
            left = std::move(n);
            continue;
        }
        int p = Precedence(t);
        // Equal strength also stops the loop, which makes operators group to the left. In a - b -
        // c the right side of the first minus is read at level 10 and returns at the second minus,
        // giving (a - b) - c. In a + b * c the "*" has 11, so it goes into the right side.
        if (p < 0 || p <= precedence)
            return left;
        Token op = Next();
        NodePtr right = Expression(depth + 1, p);
        if (!right)
            return nullptr;
        NodePtr n = MakeNode(N_BINARY, op.offset, std::string(op.text));
        n->kids.push_back(std::move(left));
        n->kids.push_back(std::move(right));
        left = std::move(n);
    }
}

// Reads prefix operators and casts, then a primary with its suffixes. The operand of a prefix is
// read by Unary again, so -a * b is (-a) * b, and suffixes bind tighter still, so -a.x negates
// a.x.
NodePtr CCompiler::Unary(unsigned depth) {
    if (depth > HLSL_MAX_DEPTH) {
        Fail(Peek().offset, "expression nested too deeply");
        return nullptr;
    }
    const Token& t = Peek();
    if (Is(t, "-") || Is(t, "+") || Is(t, "!") || Is(t, "++") || Is(t, "--")) {
        Token op = Next();
        NodePtr operand = Unary(depth + 1);
        if (!operand)
            return nullptr;
        if (op.text == "++" || op.text == "--") {
            NodePtr n = MakeNode(N_POSTFIX, op.offset, std::string(op.text));
            n->kids.push_back(std::move(operand));
            return n;
        }
        NodePtr n = MakeNode(N_UNARY, op.offset, std::string(op.text));
        n->kids.push_back(std::move(operand));
        return n;
    }
    if (Is(t, "(")) {
        // A parenthesis opens a cast only if it holds just a type name. "(float3)v" is one, but
        // "(float3(1, 2, 3))" has no closing parenthesis right after the type, so the position is
        // restored and Primary reads it as a grouped expression.
        size_t save = m_pos;
        Token open = Next();
        Token name = Next();
        Type type;
        if (name.kind == D3DX_TOKEN_IDENT && ParseTypeName(name.text, &type) && type.base != B_VOID && Accept(")")) {
            NodePtr operand = Unary(depth + 1);
            if (!operand)
                return nullptr;
            NodePtr n = MakeNode(N_CAST, open.offset);
            n->type = type;
            n->kids.push_back(std::move(operand));
            return n;
        }
        Seek(save);
    }
    NodePtr p = Primary(depth + 1);
    return p ? Postfix(std::move(p), depth + 1) : nullptr;
}

// Wraps node in one new node per suffix, working outwards, so the expression being accessed is the
// first kid. a.b[1].x becomes member x of index 1 of member b of a. Swizzles and struct fields
// look alike here: both are N_MEMBER with the name as text.
NodePtr CCompiler::Postfix(NodePtr node, unsigned depth) {
    for (;;) {
        const Token& t = Peek();
        if (Is(t, ".")) {
            Next();
            Token member = Next();
            if (member.kind != D3DX_TOKEN_IDENT) {
                Unexpected(member);
                return nullptr;
            }
            NodePtr n = MakeNode(N_MEMBER, member.offset, std::string(member.text));
            n->kids.push_back(std::move(node));
            node = std::move(n);
        } else if (Is(t, "[")) {
            Token open = Next();
            NodePtr index = Expression(depth + 1);
            if (!index || !Expect("]"))
                return nullptr;
            NodePtr n = MakeNode(N_INDEX, open.offset);
            n->kids.push_back(std::move(node));
            n->kids.push_back(std::move(index));
            node = std::move(n);
        } else if (Is(t, "++") || Is(t, "--")) {
            Token op = Next();
            NodePtr n = MakeNode(N_POSTFIX, op.offset, std::string(op.text));
            n->kids.push_back(std::move(node));
            node = std::move(n);
        } else {
            return node;
        }
    }
}

NodePtr CCompiler::Primary(unsigned depth) {
    Token t = Next();
    if (t.kind == D3DX_TOKEN_NUMBER) {
        NodePtr n = MakeNode(N_NUMBER, t.offset);
        n->number = t.number;
        n->type.base = t.isFloat ? B_FLOAT : B_INT;
        return n;
    }
    if (Is(t, "true") || Is(t, "false")) {
        NodePtr n = MakeNode(N_NUMBER, t.offset);
        // true and false become the numbers 1 and 0.
        n->number = Is(t, "true");
        return n;
    }
    if (Is(t, "(")) {
        NodePtr e = Expression(depth + 1);
        // Parentheses leave no node of their own, since the shape of the tree already records the
        // grouping.
        return e && Expect(")") ? std::move(e) : nullptr;
    }
    if (t.kind != D3DX_TOKEN_IDENT) {
        Unexpected(t);
        return nullptr;
    }
    if (Is(Peek(), "(")) {
        Next();
        NodePtr n = MakeNode(N_CALL, t.offset, std::string(t.text));
        // A constructor such as float3(...) is parsed as a call as well, and this fills in the
        // type it builds. The result is ignored because an ordinary function name is no type and
        // is not an error here.
        ParseTypeName(t.text, &n->type);
        if (!Accept(")")) {
            do {
                if (!Adopt(n.get(), Expression(depth + 1)))
                    return nullptr;
            } while (Accept(","));
            if (!Expect(")"))
                return nullptr;
        }
        return n;
    }
    return MakeNode(N_NAME, t.offset, std::string(t.text));
}

}  // namespace Platform::Hlsl
