/*
 * Builds one random HLSL function from a seed and keeps it in two forms, as source text and as a
 * tree of statements and expressions, so that a compiled run can be compared with a direct
 * evaluation. The constructor does the drawing: Generate makes the statements, Gen and Leaf their
 * expressions with the matching text, and Text prints them. After that Source and Evaluate only
 * read the object and may be called in any order. Evaluate walks the tree with an Env of its own.
 * What the generators write as text, EvalExpr, Call and Exec must compute in the same way.
 */
#pragma once
// Random well-typed HLSL functions of the compiler's subset, each with an evaluation of its
// own written here in double precision from the language's definitions: the compiled shader,
// run on the shader-token interpreter, must give what the evaluation gives.
//
// A function reads an input In (TEXCOORD0), uniforms A and B, a uniform array U[6], a
// matrix M and an int N, declares float4 and int locals and float4 arrays of two, writes them
// whole, through write masks and with +=, in ifs on computed conditions and in loops of
// constant count or of N (where the profile has loop code), and returns a float4. Expressions mix arithmetic, swizzles, intrinsics, casts to int,
// comparisons with ?:, array elements at constant and (uniform arrays of vertex shaders)
// computed indices, and mul of vectors and matrices both ways.
//
// Where a result lies within a small distance of a discontinuity (a comparison of nearly
// equal values, floor or a cast to int of a value next to an integer) the single-precision
// shader may fall on the other side, and a square root of a value near 0 magnifies its error:
// the evaluation reports the inputs as fragile and the run skips them.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace Platform {

// One set of values for what the function reads. The caller has to give the shader the same
// numbers that it passes to Evaluate.
struct HlslRandomInputs {
    double in[4], a[4], b[4];
    double u[6][4];
    double m[4][4];  // m[row][col]; register c holds column c
    // In a vertex function a loop of count N may read U[i], so N must not exceed the 6 elements of
    // u. With 0 or less the loop body is not run.
    int count;       // N
};

// The order of the draws from m_rng is part of the result. One more Pick on a path that a plain
// function takes shifts each later draw and changes what the seed stands for. New choices are
// therefore put behind m_extended.
class CHlslRandomFunction {
public:
    // `vertexShader`: a vertex profile (computed array indices allowed); `loopCode`: the
    // profile has loop instructions (loops of count N allowed).
    // `extended`: also the language added since the identity test pinned these functions
    // (integer / and %, more intrinsics, a static const table, break and continue, overloads);
    // without it a seed gives the function it always gave.
    CHlslRandomFunction(uint32_t seed, bool vertexShader, bool loopCode, bool extended = false)
        : m_rng(seed), m_vertex(vertexShader), m_loopCode(loopCode), m_extended(extended) {
        Generate();
    }

    // The whole source: uniforms and "main" returning float4 with the given semantic.
    std::string Source(const char* semantic) const {
        // K's list mixes four loose scalars with a float4, so the flattening of initialisers is
        // exercised too. The numbers must match TABLE, and the two Ov bodies must match the "Ov"
        // branch of Call.
        std::string table = m_extended ? "static const int KN = 2;\nstatic const float4 K[KN] = {1.5, -0.25, 2, 0.5, float4(-1, 3, 0.75, -2)};\n"
                                         "float2 Ov(float2 x) { return x.yx; }\nfloat Ov(float x) { return x * 3; }\n"
                                       : "";
        return table + "float4 A, B; float4 U[6]; float4x4 M; int N;\nfloat4 main(float4 In : TEXCOORD0) : " + std::string(semantic) +
               " {\n" + m_body + "}\n";
    }

    // Evaluates the function; false when the inputs are fragile or a result not finite.
    bool Evaluate(const HlslRandomInputs& inputs, double out[4], double* scale) const {
        // The locals start empty and are pushed as their declarations run. The scale starts at 1,
        // so the margin used by Near is never below 1e-3.
        Env env{inputs, {}, {}, {}, 0, false, 1};
        for (const auto& s : m_statements)
            Exec(*s, env);
        Val r = EvalExpr(*m_result, env);
        // A result that is not finite returns at once, with *scale unset and `out` only partly
        // filled. For fragile inputs both are filled, but the return value still tells the caller
        // not to compare.
        for (int i = 0; i < 4; ++i) {
            out[i] = r.v[i];
            if (!std::isfinite(out[i]))
                return false;
        }
        *scale = env.scale;
        return !env.fragile;
    }

private:
    // A value of n components. Those beyond n stay 0, and a scalar is widened by Broadcast where a
    // vector is needed.
    struct Val {
        int n = 1;
        double v[4] = {};
    };
    // The kind decides how EvalExpr computes a node, so each new kind needs a case there next to
    // the text written for it in Leaf or Gen.
    enum Kind {
        E_INPUT, E_UNIFORM_A, E_UNIFORM_B, E_VAR, E_CONST, E_ARRAY, E_ARRAY_DYNAMIC, E_ARRAY_LOOP, E_SWIZZLE, E_NEG,
        E_BINARY, E_CALL, E_SELECT, E_TRUNC, E_MUL_VM, E_MUL_MV, E_MUL_V3M3, E_CONSTRUCT, E_MOD, E_INT_VAR, E_LOCAL_ARRAY,
        E_MUL_V_ROWS, E_MUL_ROWS_V,  // with a float4x4 constructed from four rows
        E_COUNTER,                   // a loop's counter as a number
        E_INT_DIVIDE,                // (int)x / (int)y or %, op in `op`
        E_TABLE,                     // an element of the static const table K
    };
    // The evaluator's copy of the table K that Source prints. The two must be changed together.
    static constexpr double TABLE[2][4] = {{1.5, -0.25, 2, 0.5}, {-1, 3, 0.75, -2}};
    // One node of an expression. Which fields count depends on the kind, and the kids are owned by
    // their parent.
    struct Expr {
        Kind kind;
        int n = 1;
        std::string op;
        // The number of a local, an element of U, a row of K, or the literal divisor of
        // E_INT_DIVIDE.
        int index = 0;
        int swizzle[4] = {0, 1, 2, 3};
        // The components of a constant. In value[0] it also holds the modulus of E_MOD or the
        // element of a local array, whose `index` is already taken by the array's number.
        double value[4] = {};
        std::vector<std::unique_ptr<Expr>> kids;
        // The HLSL of the whole subtree, complete once the node is returned. Parents paste it into
        // their own text.
        std::string text;
    };
    enum StmtKind { S_DECL, S_MASKED, S_ADD, S_IF, S_LOOP, S_INT, S_ARRAY, S_BREAK, S_CONTINUE };
    // One statement. For S_LOOP `then` is the body; for S_IF it is the branch taken when cond is
    // not 0.
    struct Stmt {
        StmtKind kind;
        int var = 0;
        int element = -1;       // an element of local array t<var> rather than r<var>
        std::vector<int> mask;  // components written, in order
        std::unique_ptr<Expr> value, cond, second;  // second: the other element of an array
        std::vector<std::unique_ptr<Stmt>> then, otherwise;
        int count = 0;          // of a loop; -1: N
    };
    // The state of one evaluation. `in` refers to the caller's inputs, which have to live as long
    // as the Env.
    struct Env {
        const HlslRandomInputs& in;
        std::vector<Val> vars;
        std::vector<double> ints;
        std::vector<std::array<Val, 2>> arrays;
        // The current i. One counter is enough because loops are never nested.
        int loop;
        bool fragile;
        double scale;  // the largest magnitude met: tolerances grow with it
        int jump = 0;  // a break (S_BREAK) or continue (S_CONTINUE) taken, until its loop sees it
    };

    std::mt19937 m_rng;
    bool m_vertex;
    bool m_loopCode;
    bool m_extended;
    // The number of float4 locals r0, r1 ... declared so far. Leaves and assignments pick below
    // this count, so they name only locals that already exist.
    int m_vars = 0;
    int m_ints = 0;  // int locals k0, k1 ...: a float given to one truncates
    int m_arrays = 0;  // float4 t0[2], t1[2] ...
    // Set while a loop's body is drawn. Only then may Leaf write an expression that reads i.
    bool m_inLoop = false;
    bool m_inCountedLoop = false;  // a loop of count N
    std::vector<std::unique_ptr<Stmt>> m_statements;
    std::unique_ptr<Expr> m_result;
    std::string m_body;

    // Gives 0 to n - 1. n must not be 0, so draws over a count of locals are made only once that
    // count is above 0.
    int Pick(int n) { return int(m_rng() % uint32_t(n)); }

    // A number without a point or exponent gets ".0" added, so 2 is written as 2.0. As a plain 2
    // it would be an int literal, which could turn a division into an integer one or pick another
    // overload.
    static std::string Number(double v) {
        char text[32];
        snprintf(text, sizeof(text), "%.4g", v);
        std::string s = text;
        return s.find_first_of(".e") == std::string::npos ? s + ".0" : s;
    }
    static std::string Type(int n) { return n == 1 ? "float" : "float" + std::to_string(n); }
    // Turns indices into letters, so {0, 2} gives "xz". Each index must be from 0 to 3.
    static std::string Components(const int* c, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "xyzw"[c[i]];
        return s;
    }

    std::unique_ptr<Expr> Make(Kind kind, int n, std::string text) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->n = n;
        e->text = std::move(text);
        return e;
    }

    // A leaf of n components: a swizzle of a float4, a constant or an array element.
    std::unique_ptr<Expr> Leaf(int n, int depth) {
        // m_extended is tested before the draw, so a plain function uses up no random number here.
        // The checks of m_ints and m_arrays below work in the same way.
        if (m_extended && Pick(6) == 0) {
            auto e = Make(E_TABLE, n, "");
            e->index = Pick(2);
            for (int i = 0; i < n; ++i)
                e->swizzle[i] = Pick(4);
            e->text = "K[" + std::to_string(e->index) + "]." + Components(e->swizzle, n);
            return e;
        }
        if (n == 1 && m_ints > 0 && Pick(4) == 0) {
            auto e = Make(E_INT_VAR, 1, "");
            e->index = Pick(m_ints);
            e->text = "k" + std::to_string(e->index);
            return e;
        }
        if (m_arrays > 0 && Pick(5) == 0) {
            auto e = Make(E_LOCAL_ARRAY, n, "");
            e->index = Pick(m_arrays);
            // The element, 0 or 1, goes into value[0] because index already holds the number of
            // the array.
            e->value[0] = Pick(2);
            for (int i = 0; i < n; ++i)
                e->swizzle[i] = Pick(4);
            e->text = "t" + std::to_string(e->index) + "[" + std::to_string(int(e->value[0])) + "]." +
                      Components(e->swizzle, n);
            return e;
        }
        // 0 to 2 are In, A and B, 3 is a local, 4 a constant and 5 an element of U. Inside a loop
        // 6 is added, for U[i] or the counter itself.
        int choice = Pick(m_inLoop ? 7 : 6);
        if (choice == 4) {
            auto e = Make(E_CONST, n, "");
            std::string args;
            for (int i = 0; i < n; ++i) {
                // Quarters from -4 to 4: a draw of 5 gives (5 - 16) / 4 = -2.75. These are exact
                // in single precision and fit the four digits that Number prints, so the text and
                // the tree hold the same value.
                e->value[i] = double(Pick(33) - 16) / 4;
                args += (i ? ", " : "") + Number(e->value[i]);
            }
            e->text = n == 1 ? args : Type(n) + "(" + args + ")";
            return e;
        }
        // Choices 5 and 6 also start out as E_VAR and get their real kind and name further down.
        Kind kind = choice == 0 ? E_INPUT : choice == 1 ? E_UNIFORM_A : choice == 2 ? E_UNIFORM_B : E_VAR;
        std::string name = kind == E_INPUT ? "In" : kind == E_UNIFORM_A ? "A" : "B";
        auto e = Make(kind, n, "");
        // Before the first local is declared there is no r to read, so A takes its place.
        if (kind == E_VAR && m_vars == 0)
            kind = e->kind = E_UNIFORM_A, name = "A";
        if (kind == E_VAR) {
            e->index = Pick(m_vars);
            name = "r" + std::to_string(e->index);
        }
        if (choice == 5 || choice == 6) {
            // U[k], U[computed] (vertex shaders), U[i] or i in a loop (pixel shaders read
            // arrays at constant indices only, and a loop of count N has no constant i).
            if (choice == 6 && (Pick(3) == 0 || (m_inCountedLoop && !m_vertex))) {
                auto counter = Make(E_COUNTER, n, n == 1 ? "(float)i" : "((float)i)." + std::string("xxxx", size_t(n)));
                return counter;
            }
            // The index stays within U because a loop of constant count makes at most 4 passes,
            // and N is bounded by the inputs.
            if (choice == 6) {
                e->kind = E_ARRAY_LOOP;
                name = "U[i]";
            } else if (m_vertex && depth > 0 && Pick(2)) {
                // The computed index is clamped to 0..5 in the text and again in EvalExpr, and the
                // cast to int drops its fraction in both.
                e->kind = E_ARRAY_DYNAMIC;
                e->kids.push_back(Gen(1, depth - 1));
                name = "U[(int)clamp(" + e->kids[0]->text + ", 0, 5)]";
            } else {
                e->kind = E_ARRAY;
                e->index = Pick(6);
                name = "U[" + std::to_string(e->index) + "]";
            }
        }
        for (int i = 0; i < n; ++i)
            e->swizzle[i] = Pick(4);
        e->text = name + "." + Components(e->swizzle, n);
        return e;
    }

    // Returns an expression of exactly n components. Each kid is drawn with a smaller depth, which
    // ends the recursion. A choice that cannot give n components drops its node and draws again at
    // the same depth.
    std::unique_ptr<Expr> Gen(int n, int depth) {
        if (depth <= 0 || Pick(5) == 0)
            return Leaf(n, depth);
        // Choices 16 to 18 are reachable only with the extended language, and 15 falls to the
        // default, a leaf. Changing the 16 would alter the plain functions of existing seeds.
        int choice = Pick(m_extended ? 19 : 16);
        auto e = Make(E_BINARY, n, "");
        // Adds a kid to the node and returns a copy of its text. The order of the calls is the
        // order of the kids, which EvalExpr relies on.
        auto kid = [&](int size) {
            e->kids.push_back(Gen(size, depth - 1));
            return e->kids.back()->text;
        };
        switch (choice) {
        case 0: case 1: case 2: {  // + - * with a scalar operand at times
            static const char* const ops[] = {"+", "-", "*"};
            e->op = ops[choice];
            // At most one side is a scalar, so the result keeps n components. For n = 3 the widths
            // can be 1 and 3, 3 and 1, or 3 and 3.
            int left = Pick(4) == 0 ? 1 : n, right = left == 1 || Pick(4) ? n : 1;
            // The operands are drawn in separate declarators, which run from left to right. Two
            // kid calls inside one + expression could run in either order and swap the kids.
            std::string a = kid(left), b = kid(right);
            e->n = std::max(left, right);
            if (e->n != n)
                return Gen(n, depth);
            e->text = "(" + a + " " + e->op + " " + b + ")";
            return e;
        }
        case 3: {  // division by a value kept from zero
            // The divisor is at least 0.5. EvalExpr adds the same abs and 0.5 for "/", so the two
            // places have to change together.
            e->op = "/";
            std::string a = kid(n), b = kid(n);
            e->text = "(" + a + " / (abs(" + b + ") + 0.5))";
            return e;
        }
        case 4:
            e->kind = E_NEG;
            // Without the parentheses a negative constant would come out as "--2.0", which HLSL
            // reads as a decrement.
            e->text = "-(" + kid(n) + ")";
            return e;
        case 5: case 6: {  // intrinsics of one argument
            static const char* const names[] = {"abs", "saturate", "frac", "floor", "ceil", "sin", "cos", "sign", "sqrt", "rsqrt", "exp2"};
            e->kind = E_CALL;
            e->op = names[Pick(11)];
            std::string a = kid(n);
            // The added abs, offset and saturate keep the arguments in a range where the result is
            // defined and small: exp2 gets at most 3 and so stays within 8. Call repeats each of
            // them.
            e->text = e->op == "sqrt"    ? "sqrt(abs(" + a + "))"
                      : e->op == "rsqrt" ? "rsqrt(abs(" + a + ") + 0.25)"
                      : e->op == "exp2"  ? "exp2(saturate(" + a + ") * 3)"
                                         : e->op + "(" + a + ")";
            return e;
        }
        case 7: {  // two and three arguments
            static const char* const names[] = {"min", "max", "step", "lerp", "clamp", "fmod"};
            e->kind = E_CALL;
            e->op = names[Pick(6)];
            int args = e->op == "lerp" || e->op == "clamp" ? 3 : 2;
            std::string text = e->op + "(";
            for (int i = 0; i < args; ++i)
                text += (i ? ", " : "") + kid(n);
            if (e->op == "fmod") {  // a divisor kept from zero
                // The text is built anew from the kids to wrap the second argument, which makes
                // the divisor at least 0.75.
                text = "fmod(" + e->kids[0]->text + ", abs(" + e->kids[1]->text + ") + 0.75";
            }
            e->text = text + ")";
            return e;
        }
        case 8: {  // dot and length: scalars
            if (n != 1)
                return Gen(n, depth);
            e->kind = E_CALL;
            // The operands have 2 to 4 components while the result has one, so Call has to take
            // the width from the kid and not from the node.
            int m = 2 + Pick(3);
            e->op = Pick(2) ? "dot" : "length";
            std::string a = kid(m);
            e->text = e->op == "dot" ? "dot(" + a + ", " + kid(m) + ")" : "length(" + a + ")";
            return e;
        }
        case 9: {  // comparison and ?:
            e->kind = E_SELECT;
            static const char* const ops[] = {"<", ">", "<=", ">=", "==", "!="};
            e->op = ops[Pick(6)];
            std::string a = kid(n), b = kid(n), c = kid(n), d = kid(n);
            e->text = "((" + a + " " + e->op + " " + b + ") ? " + c + " : " + d + ")";
            return e;
        }
        case 10: {  // a cast to int and back
            e->kind = E_TRUNC;
            std::string a = kid(n);
            // For n = 3 this writes (float3)(int3)(...), which truncates each component.
            e->text = n == 1 ? "(float)(int)(" + a + ")" : "(" + Type(n) + ")(int" + std::to_string(n) + ")(" + a + ")";
            return e;
        }
        case 11: {  // mul both ways
            if (n == 4 && Pick(3) == 0) {
                e->kind = Pick(2) ? E_MUL_V_ROWS : E_MUL_ROWS_V;
                // The vector is drawn first and becomes kids[0], with the rows as kids 1 to 4.
                // This holds for both orders of mul, even though the text may put the vector last.
                std::string v = kid(4), rows = "float4x4(";
                for (int r = 0; r < 4; ++r)
                    rows += (r ? ", " : "") + kid(4);
                rows += ")";
                e->text = e->kind == E_MUL_V_ROWS ? "mul(" + v + ", " + rows + ")" : "mul(" + rows + ", " + v + ")";
                return e;
            }
            if (n == 3) {
                e->kind = E_MUL_V3M3;
                e->text = "mul(" + kid(3) + ", (float3x3)M)";
                return e;
            }
            if (n != 4)
                return Gen(n, depth);
            e->kind = Pick(2) ? E_MUL_VM : E_MUL_MV;
            std::string a = kid(4);
            e->text = e->kind == E_MUL_VM ? "mul(" + a + ", M)" : "mul(M, " + a + ")";
            return e;
        }
        case 12: {  // a swizzle of a computed vector
            e->kind = E_SWIZZLE;
            // The source has 2 to 4 components and each letter is picked below that width. Letters
            // may repeat, so a float2 can give four components, as in .yxxy.
            int m = 2 + Pick(3);
            std::string a = kid(m);
            for (int i = 0; i < n; ++i)
                e->swizzle[i] = Pick(m);
            e->text = "(" + a + ")." + Components(e->swizzle, n);
            return e;
        }
        case 13: {  // a constructor of smaller parts
            if (n == 1)
                return Gen(n, depth);
            e->kind = E_CONSTRUCT;
            std::string text = Type(n) + "(";
            // Each part takes from 1 to all of the components still open, so the widths add up to
            // n. For n = 4, draws of 2, 1 and 1 give a constructor of a float2 and two scalars.
            for (int left = n; left > 0;) {
                int part = 1 + Pick(left);
                text += std::string(left == n ? "" : ", ") + kid(part);
                left -= part;
            }
            e->text = text + ")";
            return e;
        }
        case 14: {  // % by a constant
            e->kind = E_MOD;
            // The modulus runs from 0.5 to 4 in halves and is never 0; a draw of 4 gives 2.5.
            e->value[0] = double(1 + Pick(8)) / 2;
            e->text = "(" + kid(n) + " % " + Number(e->value[0]) + ")";
            return e;
        }
        case 16: {  // integer / or % of truncated values, the divisor often a literal
            if (n != 1)
                return Gen(n, depth);
            e->kind = E_INT_DIVIDE;
            e->op = Pick(2) ? "/" : "%";
            std::string a = "(int)(" + kid(1) + ")";
            std::string b;
            if (Pick(2)) {
                // A literal divisor is from 1 to 9 with either sign, never 0, and is kept in
                // index. A computed one becomes a second kid, and by that EvalExpr tells the two
                // apart. It can truncate to 0, which is handled there.
                e->index = (1 + Pick(9)) * (Pick(2) ? 1 : -1);
                b = std::to_string(e->index);
            } else {
                b = "(int)(" + kid(1) + " * 4)";
            }
            e->text = "(" + a + " " + e->op + " " + b + ")";
            return e;
        }
        case 18: {  // an overloaded function: Ov(float2) declared before Ov(float)
            if (n > 2)
                return Gen(n, depth);
            e->kind = E_CALL;
            e->op = "Ov";
            e->text = "Ov(" + kid(n) + ")";
            return e;
        }
        case 17: {  // the intrinsics added with the extended language
            static const char* const names[] = {"atan", "tanh", "round", "trunc", "radians", "degrees", "reflect"};
            e->kind = E_CALL;
            // reflect needs a vector, so it stands last in the list and is left out of the draw
            // for a scalar.
            e->op = names[Pick(n > 1 ? 7 : 6)];
            std::string a = kid(n);
            e->text = e->op == "reflect" ? "reflect(" + a + ", " + kid(n) + ")" : e->op + "(" + a + ")";
            return e;
        }
        default:
            return Leaf(n, depth);
        }
    }

    // Makes a declaration, or a write to an existing local. The second form picks among the r
    // locals, so at least one must have been declared.
    std::unique_ptr<Stmt> Assignment(int depth, bool declare) {
        auto s = std::make_unique<Stmt>();
        if (declare) {
            s->kind = S_DECL;
            // The new local takes the next number, but it is counted by the caller only after its
            // value is drawn, so its initialiser cannot read it.
            s->var = m_vars;
            s->value = Gen(4, depth);
            return s;
        }
        s->kind = Pick(3) ? S_MASKED : S_ADD;
        s->var = Pick(m_vars);
        if (m_arrays > 0 && Pick(3) == 0) {
            s->var = Pick(m_arrays);
            s->element = Pick(2);
        }
        int all[4] = {0, 1, 2, 3};
        // Shuffling, taking the first `count` entries and sorting gives distinct components in
        // xyzw order: (2, 0, 3, 1) with count 2 gives .xz. HLSL refuses a write mask that names a
        // component twice.
        std::shuffle(all, all + 4, m_rng);
        int count = 1 + Pick(4);
        s->mask.assign(all, all + count);
        std::sort(s->mask.begin(), s->mask.end());
        // The value is as wide as the mask, so its component i belongs to mask[i].
        s->value = Gen(count, depth);
        return s;
    }

    // Prints a statement and, with deeper indentation, the ones inside it. The names r, t and k
    // followed by a number must be those that Leaf writes when it reads the locals.
    std::string Text(const Stmt& s, const std::string& indent) const {
        std::string var = s.element < 0 ? "r" + std::to_string(s.var)
                                         : "t" + std::to_string(s.var) + "[" + std::to_string(s.element) + "]";
        switch (s.kind) {
        case S_DECL:
            return indent + "float4 " + var + " = " + s.value->text + ";\n";
        case S_INT:
            return indent + "int k" + std::to_string(s.var) + " = " + s.value->text + ";\n";
        case S_ARRAY:
            return indent + "float4 t" + std::to_string(s.var) + "[2] = { " + s.value->text + ", " + s.second->text + " };\n";
        case S_MASKED:
        case S_ADD:
            return indent + var + "." + Components(s.mask.data(), int(s.mask.size())) + (s.kind == S_ADD ? " += " : " = ") +
                   s.value->text + ";\n";
        case S_IF: {
            std::string text = indent + "if (" + s.cond->text + ") {\n";
            for (const auto& t : s.then)
                text += Text(*t, indent + "    ");
            text += indent + "} else {\n";
            for (const auto& t : s.otherwise)
                text += Text(*t, indent + "    ");
            return text + indent + "}\n";
        }
        case S_BREAK:
        case S_CONTINUE:
            return indent + (s.kind == S_BREAK ? "break;\n" : "continue;\n");
        case S_LOOP: {
            std::string bound = s.count < 0 ? "N" : std::to_string(s.count);
            std::string text = indent + "for (int i = 0; i < " + bound + "; i++) {\n";
            for (const auto& t : s.then)
                text += Text(*t, indent + "    ");
            return text + indent + "}\n";
        }
        }
        return {};
    }

    void Generate() {
        int statements = 1 + Pick(4);
        for (int k = 0; k < statements; ++k) {
            std::unique_ptr<Stmt> s;
            // The first statement has to declare r0, since each of the other kinds may write to a
            // local.
            int choice = m_vars == 0 ? 0 : Pick(5);
            if (choice == 0) {
                s = Assignment(3, true);
                ++m_vars;
            } else if (choice == 2 && Pick(2)) {
                s = std::make_unique<Stmt>();
                s->kind = S_ARRAY;
                s->var = m_arrays;
                s->value = Gen(4, 2);
                s->second = Gen(4, 2);
                ++m_arrays;
            } else if (choice == 1 && Pick(2)) {
                // Arrays and int locals are made in half of the draws that choose them. The other
                // half falls through to a plain assignment below.
                s = std::make_unique<Stmt>();
                s->kind = S_INT;
                s->var = m_ints;
                s->value = Gen(1, 3);
                ++m_ints;
            } else if (choice <= 2) {
                s = Assignment(3, false);
            } else if (choice == 3) {
                s = std::make_unique<Stmt>();
                s->kind = S_IF;
                static const char* const ops[] = {"<", ">="};
                // A comparison is stored as an E_SELECT with two kids instead of four, which
                // EvalExpr turns into 1 or 0.
                auto cond = Make(E_SELECT, 1, "");
                cond->op = ops[Pick(2)];
                cond->kids.push_back(Gen(1, 2));
                cond->kids.push_back(Gen(1, 2));
                cond->text = cond->kids[0]->text + " " + cond->op + " " + cond->kids[1]->text;
                s->cond = std::move(cond);
                s->then.push_back(Assignment(2, false));
                if (Pick(2))
                    s->otherwise.push_back(Assignment(2, false));
            } else {
                s = std::make_unique<Stmt>();
                s->kind = S_LOOP;
                // Count -1 stands for the uniform N and is drawn only where the profile has loop
                // code. Otherwise the loop makes 1 to 4 passes.
                s->count = m_loopCode && Pick(2) ? -1 : 1 + Pick(4);
                m_inLoop = true;
                m_inCountedLoop = s->count < 0;
                auto body = Assignment(2, false);
                // With += each pass leaves its mark on the result. With a plain = a body that does
                // not read its own target would keep only the last pass, and a wrong number of
                // passes could go unnoticed.
                body->kind = S_ADD;
                s->then.push_back(std::move(body));
                if (m_inCountedLoop && Pick(2))  // a second variable, or the same, carried
                    s->then.push_back(Assignment(2, false));
                if (m_extended && !m_inCountedLoop && Pick(2)) {  // if (...) break; or continue, first or last
                    auto jump = std::make_unique<Stmt>();
                    jump->kind = S_IF;
                    auto cond = Make(E_SELECT, 1, "");
                    cond->op = "<";
                    cond->kids.push_back(Gen(1, 2));
                    cond->kids.push_back(Gen(1, 2));
                    cond->text = cond->kids[0]->text + " < " + cond->kids[1]->text;
                    jump->cond = std::move(cond);
                    auto word = std::make_unique<Stmt>();
                    word->kind = Pick(2) ? S_BREAK : S_CONTINUE;
                    jump->then.push_back(std::move(word));
                    // Placed first, a jump skips the assignment of its pass. Placed last, break
                    // still prevents the later passes, while continue changes nothing. Its
                    // condition may read i, as m_inLoop is still set.
                    s->then.insert(Pick(2) ? s->then.begin() : s->then.end(), std::move(jump));
                }
                // i goes out of scope with the loop, so later statements and the result must not
                // draw it.
                m_inLoop = m_inCountedLoop = false;
            }
            m_body += Text(*s, "    ");
            m_statements.push_back(std::move(s));
        }
        m_result = Gen(4, 3);
        m_body += "    return " + m_result->text + ";\n";
    }

    // ---- Evaluation ----

    static void Near(Env& env, double x, double edge) {
        // The margin grows with the largest magnitude met so far, as single-precision errors do:
        // at a scale of 200 it is 0.2. The flag is never cleared within an evaluation.
        if (std::fabs(x - edge) <= 1e-3 * env.scale)
            env.fragile = true;
    }
    // No number is more than 0.5 from an integer, so from a scale of 500 on each value tested here
    // counts as fragile.
    static void NearInteger(Env& env, double x) { Near(env, x, std::round(x)); }
    static Val Broadcast(const Val& v, int n) {
        if (v.n != 1)
            return v;
        Val w;
        w.n = n;
        for (int i = 0; i < n; ++i)
            w.v[i] = v.v[0];
        return w;
    }

    Val EvalExpr(const Expr& e, Env& env) const {
        Val r;
        r.n = e.n;
        std::vector<Val> k;
        // The kids are computed first, including both results of a ?:, so the side not chosen can
        // mark the inputs as fragile too.
        for (const auto& kid : e.kids)
            k.push_back(EvalExpr(*kid, env));
        auto source = [&](const double* reg) {
            for (int i = 0; i < e.n; ++i)
                r.v[i] = reg[e.swizzle[i]];
        };
        switch (e.kind) {
        case E_INPUT: source(env.in.in); break;
        case E_UNIFORM_A: source(env.in.a); break;
        case E_UNIFORM_B: source(env.in.b); break;
        case E_VAR: source(env.vars[size_t(e.index)].v); break;
        case E_INT_VAR: r.v[0] = env.ints[size_t(e.index)]; break;
        case E_LOCAL_ARRAY: source(env.arrays[size_t(e.index)][size_t(e.value[0])].v); break;
        case E_CONST: for (int i = 0; i < e.n; ++i) r.v[i] = e.value[i]; break;
        case E_ARRAY: source(env.in.u[e.index]); break;
        case E_ARRAY_LOOP: source(env.in.u[env.loop]); break;
        case E_COUNTER: for (int i = 0; i < e.n; ++i) r.v[i] = env.loop; break;
        case E_ARRAY_DYNAMIC: {
            double index = std::min(std::max(k[0].v[0], 0.0), 5.0);
            // An index that was clamped to 0 or 5 sits on an integer and so counts as fragile as
            // well.
            NearInteger(env, index);
            source(env.in.u[int(std::trunc(index))]);
            break;
        }
        case E_SWIZZLE: for (int i = 0; i < e.n; ++i) r.v[i] = k[0].v[e.swizzle[i]]; break;
        case E_NEG: for (int i = 0; i < e.n; ++i) r.v[i] = -k[0].v[i]; break;
        case E_BINARY: {
            Val a = Broadcast(k[0], e.n), b = Broadcast(k[1], e.n);
            for (int i = 0; i < e.n; ++i) {
                double x = a.v[i], y = b.v[i];
                r.v[i] = e.op == "+" ? x + y : e.op == "-" ? x - y : e.op == "*" ? x * y : x / (std::fabs(y) + 0.5);
            }
            break;
        }
        case E_MOD:
            for (int i = 0; i < e.n; ++i) {
                // fmod jumps where the quotient passes an integer, so the quotient is tested and
                // not the result. With 5 % 2.5 it is exactly 2, which is fragile.
                double q = k[0].v[i] / e.value[0];
                NearInteger(env, q);
                r.v[i] = std::fmod(k[0].v[i], e.value[0]);
            }
            break;
        case E_TABLE: for (int i = 0; i < e.n; ++i) r.v[i] = TABLE[e.index][e.swizzle[i]]; break;
        case E_INT_DIVIDE: {
            NearInteger(env, k[0].v[0]);
            // The literal divisor is used unless there is a second kid. For 7.3 and -2 the
            // dividend becomes 7, "/" gives trunc(-3.5) = -3 and "%" gives 1.
            double x = std::trunc(k[0].v[0]), y = e.index;
            if (k.size() > 1) {
                NearInteger(env, k[1].v[0] * 4);
                y = std::trunc(k[1].v[0] * 4);
            }
            if (y == 0 || std::fabs(x) >= 8388608) {
                env.fragile = true;  // undefined
                // The result no longer counts, but dividing by 1 keeps infinities and NaN out of
                // the rest of the evaluation.
                y = 1;
            }
            r.v[0] = e.op == "/" ? std::trunc(x / y) : std::fmod(x, y);
            break;
        }
        case E_CALL: Call(e, k, env, &r); break;
        case E_SELECT:
            for (int i = 0; i < e.n; ++i) {
                double x = k[0].v[i], y = k[1].v[i];
                // Operands that are equal or nearly so are fragile for each of the six operators,
                // since a rounding error in the shader could turn the comparison round.
                Near(env, x, y);
                bool c = e.op == "<" ? x < y : e.op == ">" ? x > y : e.op == "<=" ? x <= y : e.op == ">=" ? x >= y
                         : e.op == "==" ? x == y : x != y;
                r.v[i] = e.kids.size() == 2 ? double(c) : c ? k[2].v[i] : k[3].v[i];
            }
            break;
        case E_TRUNC:
            for (int i = 0; i < e.n; ++i) {
                NearInteger(env, k[0].v[i]);
                r.v[i] = std::trunc(k[0].v[i]);
            }
            break;
        case E_MUL_VM:  // row vector times M: column j
        case E_MUL_MV:  // M times column vector: row i
        case E_MUL_V3M3:
            // With three components only the upper left 3x3 part of M is read, which is what the
            // cast to float3x3 keeps.
            for (int j = 0; j < e.n; ++j) {
                double sum = 0;
                for (int i = 0; i < e.n; ++i)
                    sum += k[0].v[i] * (e.kind == E_MUL_MV ? env.in.m[j][i] : env.in.m[i][j]);
                r.v[j] = sum;
            }
            break;
        case E_MUL_V_ROWS:  // kids: the vector, then the rows
        case E_MUL_ROWS_V:
            // With the rows on the right, component j sums v[i] times component j of row i. With
            // the rows on the left, it is the dot product of row j and the vector. The 1 + skips
            // the vector in k[0].
            for (int j = 0; j < 4; ++j) {
                double sum = 0;
                for (int i = 0; i < 4; ++i)
                    sum += k[0].v[i] * (e.kind == E_MUL_V_ROWS ? k[1 + i].v[j] : k[1 + j].v[i]);
                r.v[j] = sum;
            }
            break;
        case E_CONSTRUCT: {
            int at = 0;
            for (const Val& part : k) {
                for (int i = 0; i < part.n; ++i)
                    r.v[at++] = part.v[i];
            }
            break;
        }
        }
        // Intermediate results count as well, because a large one that cancels out later still
        // leaves its rounding error behind. A NaN leaves the scale as it was, since max compares
        // it as not larger.
        for (int i = 0; i < r.n; ++i)
            env.scale = std::max(env.scale, std::fabs(r.v[i]));
        return r;
    }

    static void Call(const Expr& e, const std::vector<Val>& k, Env& env, Val* r) {
        const std::string& f = e.op;
        if (f == "Ov") {
            // The overload follows from the width: a scalar is multiplied by 3, and a float2 has
            // its components swapped through 1 - i.
            for (int i = 0; i < e.n; ++i)
                r->v[i] = e.n == 1 ? k[0].v[0] * 3 : k[0].v[1 - i];
            return;
        }
        if (f == "reflect") {
            double d = 0;
            for (int i = 0; i < e.n; ++i)
                d += k[0].v[i] * k[1].v[i];
            // The second vector is used as it is, without being normalised, as the HLSL intrinsic
            // does.
            for (int i = 0; i < e.n; ++i)
                r->v[i] = k[0].v[i] - 2 * d * k[1].v[i];
            return;
        }
        if (f == "dot" || f == "length") {
            double sum = 0;
            for (int i = 0; i < k[0].n; ++i)
                sum += k[0].v[i] * (f == "dot" ? k[1].v[i] : k[0].v[i]);
            if (f == "length")
                Near(env, sum, 0);  // a square root near 0 magnifies any error
            r->v[0] = f == "dot" ? sum : std::sqrt(sum);
            return;
        }
        // The remaining functions work component by component. Arguments that a function does not
        // have are read as 0 and not used.
        for (int i = 0; i < e.n; ++i) {
            double x = k[0].v[i];
            double y = k.size() > 1 ? k[1].v[i] : 0, z = k.size() > 2 ? k[2].v[i] : 0;
            double& out = r->v[i];
            if (f == "abs") {
                out = std::fabs(x);
            } else if (f == "saturate") {
                out = std::min(std::max(x, 0.0), 1.0);
            } else if (f == "frac" || f == "floor" || f == "ceil") {
                NearInteger(env, x);
                out = f == "frac" ? x - std::floor(x) : f == "floor" ? std::floor(x) : std::ceil(x);
            } else if (f == "sin" || f == "cos") {
                out = f == "sin" ? std::sin(x) : std::cos(x);
            } else if (f == "atan" || f == "tanh") {
                out = f == "atan" ? std::atan(x) : std::tanh(x);
            } else if (f == "round" || f == "trunc") {
                // round jumps at the halves and trunc at the integers, so each is tested against
                // its own edge. For x = 2.3 round tests against 2.5 and gives floor(2.8) = 2.
                Near(env, x, f == "round" ? std::floor(x) + 0.5 : std::round(x));
                out = f == "round" ? std::floor(x + 0.5) : std::trunc(x);
            } else if (f == "radians" || f == "degrees") {
                out = x * (f == "radians" ? M_PI / 180 : 180 / M_PI);
            } else if (f == "sign") {
                Near(env, x, 0);
                out = double(x > 0) - double(x < 0);
            } else if (f == "sqrt") {
                Near(env, std::fabs(x), 0);
                out = std::sqrt(std::fabs(x));
            } else if (f == "rsqrt") {
                out = 1 / std::sqrt(std::fabs(x) + 0.25);
            } else if (f == "exp2") {
                out = std::exp2(std::min(std::max(x, 0.0), 1.0) * 3);
            } else if (f == "min" || f == "max") {
                out = f == "min" ? std::min(x, y) : std::max(x, y);
            } else if (f == "step") {
                Near(env, x, y);
                out = double(y >= x);
            } else if (f == "lerp") {
                out = x + (y - x) * z;
            } else if (f == "clamp") {
                // The order matters because the random bounds may cross: clamp(1, 3, 2) is
                // min(max(1, 3), 2) = 2, so the upper bound wins.
                out = std::min(std::max(x, y), z);
            } else if (f == "fmod") {
                double d = std::fabs(y) + 0.75;
                // As with %, the jump lies where the quotient passes an integer. The divisor
                // repeats the 0.75 from the text.
                NearInteger(env, x / d);
                out = std::fmod(x, d);
            }
        }
    }

    void Exec(const Stmt& s, Env& env) const {
        switch (s.kind) {
        case S_DECL:
            // Declarations stand only at the top level and so run once each, in order. That makes
            // the position in vars the number in the local's name, and the same holds for ints and
            // arrays.
            env.vars.push_back(Broadcast(EvalExpr(*s.value, env), 4));
            return;
        case S_INT: {
            double x = EvalExpr(*s.value, env).v[0];
            NearInteger(env, x);
            env.ints.push_back(std::trunc(x));
            return;
        }
        case S_ARRAY:
            env.arrays.push_back({Broadcast(EvalExpr(*s.value, env), 4), Broadcast(EvalExpr(*s.second, env), 4)});
            return;
        case S_MASKED:
        case S_ADD: {
            // The right side is computed completely before anything is stored, so a statement such
            // as r0.xy = r0.yx reads the old values.
            Val v = EvalExpr(*s.value, env);
            Val& var = s.element < 0 ? env.vars[size_t(s.var)] : env.arrays[size_t(s.var)][size_t(s.element)];
            // The value is packed and the mask spreads it: for .xz component 0 goes to x and
            // component 1 to z.
            for (size_t i = 0; i < s.mask.size(); ++i)
                var.v[s.mask[i]] = s.kind == S_ADD ? var.v[s.mask[i]] + v.v[i] : v.v[i];
            return;
        }
        case S_IF: {
            Val c = EvalExpr(*s.cond, env);
            for (const auto& t : c.v[0] != 0 ? s.then : s.otherwise) {
                // Once a jump has been taken, the remaining statements are passed over until the
                // loop clears it.
                if (!env.jump)
                    Exec(*t, env);
            }
            return;
        }
        case S_BREAK:
        case S_CONTINUE:
            // The kind itself serves as the flag. This works because S_BREAK and S_CONTINUE are
            // not the first enumerators, so neither is 0, the value for no jump.
            env.jump = s.kind;
            return;
        case S_LOOP:
            for (env.loop = 0; env.loop < (s.count < 0 ? env.in.count : s.count); ++env.loop) {
                for (const auto& t : s.then) {
                    if (!env.jump)
                        Exec(*t, env);
                }
                bool broke = env.jump == S_BREAK;
                // Clearing the flag after each pass lets the next one run after a continue, and
                // keeps a break from suppressing statements after the loop.
                env.jump = 0;
                if (broke)
                    break;
            }
            return;
        }
    }
};

}  // namespace Platform
