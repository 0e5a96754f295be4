// Shaders on the headless device: creation and refusal, constants, binding, and draws
// through the linked-program cache, alone and paired with the fixed-function halves.
// Expected pixels come from the shader interpreter or are computed by hand.
#include "Platform/D3d9/D3d9Shader.h"
#include "Platform/D3d9/Tokens/ShaderInterpreter.h"

#include "Platform/D3d9/tests/D3d9TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace Platform;

namespace {

// The tests rely on this being 64: DrawRect calls spell out 64 for the full target, expected
// values divide by 32 or 64, and checked pixels are chosen by hand. A new size means reworking
// those numbers as well.
constexpr UINT TARGET_SIZE = 64;

// Assembles shader text into a token stream that ends with its end token. A failure to assemble is
// recorded as a non-fatal test failure with the assembler's message, and the caller still gets
// whatever words were produced.
std::vector<uint32_t> Words(const char* text) {
    std::vector<uint32_t> words;
    std::string error;
    EXPECT_TRUE(ShaderTokenAssemble(text, &words, &error)) << error;
    return words;
}

// Passes the position through and writes v1 * c0 + c1 to texture coordinate 0. With c0 all ones
// and c1 all zeros the coordinate arrives unchanged, which is how the tests that bind this shader
// set it up.
const char* const s_vertex = "vs_2_0\ndcl_position v0\ndcl_texcoord0 v1\nmov oPos, v0\nmul r0, v1, c0\nadd oT0, r0, c1\n";
// Colour is t0 * c0 + c1, so a test can choose between a gradient and a plain colour by constants
// alone: zeros in c0 leave just c1.
const char* const s_pixel = "ps_2_0\ndcl t0\nmul r0, t0, c0\nadd r0, r0, c1\nmov oC0, r0\n";

// Gives each test its own Direct3D object and 64 x 64 device, with helpers to create shaders, draw
// and read pixels back. TearDown expects both reference counts to reach zero, so a test has to
// release what it creates and unbind what it bound.
class D3d9ShaderTest : public ::testing::Test {
protected:
    // Runs once, before the first SetUp, so the headless setup is in place when the first Direct3D
    // object is created.
    static void SetUpTestSuite() { D3d9TestHeadless(); }

    void SetUp() override {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        device = D3d9TestDevice(d3d, TARGET_SIZE);
        ASSERT_NE(device, nullptr);
    }

    void TearDown() override {
        // Faults are cleared first, so that one a test injected but did not use up cannot reach
        // the next test. The null checks matter because TearDown also runs after an ASSERT in
        // SetUp has failed. The device goes before the Direct3D object that created it.
        D3d9ClearFaults();
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
    }

    // Draws vertices (stride bytes each) from a vertex buffer with DrawPrimitive under the
    // declaration of elements; the device's program links counted in *links.
    bool Draw(const D3DVERTEXELEMENT9* elements, const void* vertices, UINT bytes, UINT stride, D3DPRIMITIVETYPE type,
              UINT primitives, unsigned* links = nullptr) {
        IDirect3DVertexDeclaration9* declaration = nullptr;
        IDirect3DVertexBuffer9* buffer = nullptr;
        void* data = nullptr;
        // The && chain stops at the first failure, so a later call does not run on an object that
        // was not created. The pointers start as null, which lets the cleanup below tell what
        // there is to release.
        bool ok = device->CreateVertexDeclaration(elements, &declaration) == D3D_OK &&
                  device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr) == D3D_OK &&
                  buffer->Lock(0, 0, &data, 0) == D3D_OK;
        if (ok) {
            memcpy(data, vertices, bytes);
            ok = buffer->Unlock() == D3D_OK && device->SetVertexDeclaration(declaration) == D3D_OK &&
                 device->SetStreamSource(0, buffer, 0, stride) == D3D_OK &&
                 device->DrawPrimitive(type, 0, primitives) == D3D_OK;
        }
        // Cleanup runs on success and failure alike. The stream is unbound before the buffer is
        // released, while the declaration stays the device's current one until another declaration
        // or an FVF replaces it.
        device->SetStreamSource(0, nullptr, 0, 0);
        if (buffer)
            buffer->Release();
        if (declaration)
            declaration->Release();
        // Written even when the draw failed. The number is the device's running total, not the
        // links made by this draw, so callers compare it with an earlier value or with a total
        // they know.
        if (links)
            *links = D3d9ShaderLinkCount(device);
        return ok;
    }

    // A strip over Direct3D window coordinates [x0, x1) x [y0, y1) with texture
    // coordinates (u, v) running 0..1 across it: position then texture set 0, four floats each.
    bool DrawRect(float x0, float y0, float x1, float y1, unsigned* links = nullptr) {
        // Maps window 0 to -1, 32 to 0 and 64 to +1. There is no half-pixel shift, because
        // Direct3D 9 puts pixel centres on whole window coordinates: an edge at 0.5 runs between
        // the centres of pixels 0 and 1. Y is flipped, since window rows grow downwards.
        auto ndcX = [](float x) { return x / (TARGET_SIZE / 2.0f) - 1.0f; };
        auto ndcY = [](float y) { return 1.0f - y / (TARGET_SIZE / 2.0f); };
        // Corner order is top left, top right, bottom left, bottom right, which makes the first
        // triangle clockwise on screen, so the rectangle survives the default culling of
        // counter-clockwise faces. With w at 1 these clip coordinates equal the normalised ones.
        const float vertices[4][8] = {
            {ndcX(x0), ndcY(y0), 0.5f, 1, 0, 0, 0, 1}, {ndcX(x1), ndcY(y0), 0.5f, 1, 1, 0, 0, 1},
            {ndcX(x0), ndcY(y1), 0.5f, 1, 0, 1, 0, 1}, {ndcX(x1), ndcY(y1), 0.5f, 1, 1, 1, 0, 1}};
        // Offset 16 is the end of the four position floats, and the 32 passed below is the size of
        // one row of the vertices array. The three have to change together.
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        return Draw(elements, vertices, sizeof(vertices), 32, D3DPT_TRIANGLESTRIP, 2, links);
    }

    // A managed A8R8G8B8 texture of width x 1 texels.
    IDirect3DTexture9* Texture(std::initializer_list<uint32_t> texels) {
        // The caller owns the returned texture and has to release it; null comes back when
        // creation fails. A single mip level is asked for, so sampling cannot pick a smaller,
        // averaged one.
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device->CreateTexture(UINT(texels.size()), 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                        nullptr),
                  D3D_OK);
        if (!texture)
            return nullptr;
        D3DLOCKED_RECT locked;
        EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        // One memcpy is enough because the texture has a single row, so the pitch does not come
        // into it. With n texels the centre of texel k lies at u = (k + 0.5) / n, for two texels
        // 0.25 and 0.75, the coordinates several tests use.
        memcpy(locked.pBits, texels.begin(), texels.size() * 4);
        texture->UnlockRect(0);
        return texture;
    }

    // The back buffer (or target) as 0xAARRGGBB, top row first.
    std::vector<uint32_t> ReadBack(IDirect3DSurface9* target = nullptr) {
        IDirect3DSurface9 *back = target, *copy = nullptr;
        std::vector<uint32_t> pixels(TARGET_SIZE * TARGET_SIZE);
        // GetBackBuffer hands out a reference of its own, so a surface passed in gets one too. The
        // single Release at the end then balances both cases and the caller's reference is left
        // alone.
        if (back)
            back->AddRef();
        else
            EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        // GetRenderTargetData copies into a system-memory surface of the same size and format as
        // its source. A target passed to ReadBack therefore has to be TARGET_SIZE square and
        // A8R8G8B8.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(TARGET_SIZE, TARGET_SIZE, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
        D3DLOCKED_RECT locked;
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // Rows are copied one at a time because the surface's pitch may be larger than the 256
        // bytes of 64 pixels. Afterwards pixel (x, y) is at y * TARGET_SIZE + x.
        for (UINT y = 0; y < TARGET_SIZE; ++y)
            memcpy(&pixels[y * TARGET_SIZE], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, TARGET_SIZE * 4);
        copy->UnlockRect();
        copy->Release();
        back->Release();
        return pixels;
    }

    // The shader type picks the device call at compile time, as the two take different interface
    // pointers. A failure is recorded without ending the test and null may be returned, so callers
    // assert on the pointer before they use it. The caller owns the reference.
    template <class Shader>
    Shader* Create(const char* text) {
        std::vector<uint32_t> words = Words(text);
        Shader* shader = nullptr;
        HRESULT result;
        if constexpr (std::is_same_v<Shader, IDirect3DVertexShader9>)
            result = device->CreateVertexShader(words.data(), &shader);
        else
            result = device->CreatePixelShader(words.data(), &shader);
        EXPECT_EQ(result, D3D_OK) << text;
        return shader;
    }

    // Creates the shaders of the texts (null: the fixed-function half) and binds them until
    // UnbindShaders, which lets them go.
    void BindShaders(const char* vertex, const char* pixel) {
        // The creation references are kept in the two members until UnbindShaders. A second
        // BindShaders without that call in between would overwrite the pointers and lose the
        // references, so the calls have to come in pairs.
        boundVertex = vertex ? Create<IDirect3DVertexShader9>(vertex) : nullptr;
        boundPixel = pixel ? Create<IDirect3DPixelShader9>(pixel) : nullptr;
        EXPECT_EQ(device->SetVertexShader(boundVertex), D3D_OK);
        EXPECT_EQ(device->SetPixelShader(boundPixel), D3D_OK);
    }
    void UnbindShaders() {
        // Unbinding comes before the releases, so the device has let go of a shader by the time
        // its last reference is dropped. Clearing the members afterwards makes a repeated call
        // harmless.
        EXPECT_EQ(device->SetVertexShader(nullptr), D3D_OK);
        EXPECT_EQ(device->SetPixelShader(nullptr), D3D_OK);
        if (boundVertex)
            boundVertex->Release();
        if (boundPixel)
            boundPixel->Release();
        boundVertex = nullptr;
        boundPixel = nullptr;
    }

    // Both are created in SetUp and released in TearDown; they start as null so that TearDown can
    // tell how far a failed SetUp got.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    // The pair held between BindShaders and UnbindShaders. Null stands for the fixed-function
    // half, or for nothing bound through these helpers.
    IDirect3DVertexShader9* boundVertex = nullptr;
    IDirect3DPixelShader9* boundPixel = nullptr;
};

// Creation is the point where a bad stream has to be caught: each refused case must return
// D3DERR_INVALIDCALL and leave the output pointer null, and each accepted one must hand over
// exactly one reference.
TEST_F(D3d9ShaderTest, CreationRefusesWhatADriverRefuses) {
    // An unknown opcode whose length field is 0, so the stream still ends at its end token
    // (there is no size: the device reads a stream by its structure).
    std::vector<uint32_t> garbage = {0xFFFE0200u, 0x00005678u, SHADER_END_TOKEN};
    std::vector<uint32_t> overLimit = Words("vs_2_0\ndcl_position v0\nmov oPos, v0\n");
    // Just the register number bits are replaced, so the token keeps its type and other flags and
    // the refusal can be put down to the number. 300 is far past the 16 input registers of vs_2_0.
    overLimit[3] = (overLimit[3] & ~SHADER_REGNUM_MASK) | 300;  // mov's source: v300
    struct Case {
        const char* name;
        bool pixel;
        std::vector<uint32_t> words;
        HRESULT expected;
    } cases[] = {
        {"vs_2_0", false, Words(s_vertex), D3D_OK},
        {"ps_3_0", true, Words("ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n"), D3D_OK},
        {"vs_1_1 with def", false, Words("vs_1_1\ndcl_position v0\ndef c4, 1, 2, 3, 4\nadd oPos, v0, c4\n"), D3D_OK},
        {"unknown opcode", false, garbage, D3DERR_INVALIDCALL},
        {"register past the model", false, overLimit, D3DERR_INVALIDCALL},
        {"pixel stream as a vertex shader", false, Words(s_pixel), D3DERR_INVALIDCALL},
        {"vertex stream as a pixel shader", true, Words(s_vertex), D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag chooses the create call, not the kind of stream, which is how the last two
        // cases hand a stream to the wrong one of the two calls.
        if (c.pixel) {
            IDirect3DPixelShader9* shader = nullptr;
            EXPECT_EQ(device->CreatePixelShader(c.words.data(), &shader), c.expected);
            EXPECT_EQ(shader != nullptr, c.expected == D3D_OK);
            if (shader) {
                // A count of zero after one Release shows that creation gave the caller the one
                // and only public reference.
                EXPECT_EQ(shader->Release(), 0u);
            }
        } else {
            IDirect3DVertexShader9* shader = nullptr;
            EXPECT_EQ(device->CreateVertexShader(c.words.data(), &shader), c.expected);
            EXPECT_EQ(shader != nullptr, c.expected == D3D_OK);
            if (shader) {
                EXPECT_EQ(shader->Release(), 0u);
            }
        }
    }
    // Null arguments are refused on either side: first no stream, then a valid stream with nowhere
    // to put the shader.
    IDirect3DVertexShader9* none = nullptr;
    EXPECT_EQ(device->CreateVertexShader(nullptr, &none), D3DERR_INVALIDCALL);
    std::vector<uint32_t> words = Words(s_vertex);
    EXPECT_EQ(device->CreateVertexShader(words.data(), nullptr), D3DERR_INVALIDCALL);

    // An injected refusal answers for a valid stream (the back end's fallback path).
    D3d9InjectFault("CreateVertexShader", 1, D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexShader(words.data(), &none), D3DERR_INVALIDCALL);
    EXPECT_EQ(none, nullptr);
    // The injected fault covers a single call, so the same words are accepted on the second try.
    // That shows the refusal came from the fault and not from the stream.
    EXPECT_EQ(device->CreateVertexShader(words.data(), &none), D3D_OK);
    ASSERT_NE(none, nullptr);
    none->Release();
}

TEST_F(D3d9ShaderTest, StreamLengthFollowsTheStructure) {
    // An end token inside a comment and a def literal without the parameter bit do not end
    // the stream; GetFunction hands back exactly the words up to the end token.
    std::vector<uint32_t> words = Words("vs_1_1\ndcl_position v0\ndef c4, 0, 0, 0, 0\nmov oPos, v0\n");
    // The inserted token is a comment whose upper half gives its length as two words: an end token
    // and an arbitrary value. It sits right after the version word, so a reader that merely
    // searches for the end token would stop at index 2.
    words.insert(words.begin() + 1, {0x0002FFFEu, SHADER_END_TOKEN, 0x12345678u});
    size_t length = words.size();
    // A word placed after the real end token. A reader that misses the end token runs into it, and
    // the length no longer matches.
    words.push_back(0xDEADBEEFu);
    EXPECT_EQ(D3d9ShaderStreamLength(words.data()), length);
    IDirect3DVertexShader9* shader = nullptr;
    ASSERT_EQ(device->CreateVertexShader(words.data(), &shader), D3D_OK);
    UINT size = 0;
    // With a null buffer GetFunction reports the size in bytes, four per word. The second call
    // copies into a buffer of that size, and the copy must include the comment words too.
    EXPECT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, length * 4);
    std::vector<uint32_t> back(length);
    EXPECT_EQ(shader->GetFunction(back.data(), &size), D3D_OK);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), words.begin()));
    shader->Release();
}

// A range is valid while start plus count stays within the register file: 256 vertex and 224 pixel
// float registers, 16 integer and 16 boolean ones. So 255 + 1 passes and 250 + 7 = 257 does not;
// 12 + 4 passes and 13 + 4 = 17 does not.
TEST_F(D3d9ShaderTest, ConstantRangesAreChecked) {
    float f[8 * 4] = {};
    int i[4 * 4] = {};
    BOOL b[4] = {};
    // The device calls run while this array is being initialised, in the order written, and the
    // loop below merely compares the results. In the last row 0xFFFFFFFF + 2 wraps to 1 in 32
    // bits, so a check of the plain sum would let it through.
    struct Case {
        HRESULT got, expected;
    } cases[] = {
        {device->SetVertexShaderConstantF(255, f, 1), D3D_OK},
        {device->SetVertexShaderConstantF(250, f, 7), D3DERR_INVALIDCALL},
        {device->SetVertexShaderConstantF(0, nullptr, 1), D3DERR_INVALIDCALL},
        {device->SetPixelShaderConstantF(223, f, 1), D3D_OK},
        {device->SetPixelShaderConstantF(224, f, 1), D3DERR_INVALIDCALL},
        {device->SetVertexShaderConstantI(12, i, 4), D3D_OK},
        {device->SetPixelShaderConstantI(13, i, 4), D3DERR_INVALIDCALL},
        {device->SetVertexShaderConstantB(15, b, 1), D3D_OK},
        {device->SetPixelShaderConstantB(14, b, 3), D3DERR_INVALIDCALL},
        {device->SetPixelShaderConstantB(0xFFFFFFFFu, b, 2), D3DERR_INVALIDCALL},
    };
    for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k)
        EXPECT_EQ(cases[k].got, cases[k].expected) << "case " << k;
}

// The reference count a caller sees leaves out the device's binding: Release returns 0 although
// the shader is still bound and usable. GetVertexShader then hands the same object out with a
// fresh reference, whose Release returns 0 again.
TEST_F(D3d9ShaderTest, BindingHoldsTheShaderAfterTheCallerLetsGo) {
    auto* vs = Create<IDirect3DVertexShader9>(s_vertex);
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    EXPECT_EQ(vs->Release(), 0u);
    IDirect3DVertexShader9* bound = nullptr;
    ASSERT_EQ(device->GetVertexShader(&bound), D3D_OK);
    EXPECT_EQ(bound, vs);
    UINT size = 0;
    EXPECT_EQ(bound->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(bound->Release(), 0u);
    // Unbinding drops the last hold on the shader, so neither vs nor bound may be used after this
    // line.
    EXPECT_EQ(device->SetVertexShader(nullptr), D3D_OK);
}

// Follows two shaders sharing one vertex shader through the link cache. The link total must grow
// when a new pair is drawn and stay put for new constants or a return to a known pair, and every
// draw must show the constants as they stand at that moment.
TEST_F(D3d9ShaderTest, DrawsMatchTheInterpreterAndLinkOncePerPair) {
    auto* vs = Create<IDirect3DVertexShader9>(s_vertex);
    auto* ps = Create<IDirect3DPixelShader9>(s_pixel);
    ASSERT_TRUE(vs && ps);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    const float vc[2][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}};
    // The colour becomes (0.5u + 0.125, 0.25v + 0.25, 0.75, 1). Different factors for red and
    // green mean that swapped coordinates or registers would show up.
    const float pc[2][4] = {{0.5f, 0.25f, 0, 0}, {0.125f, 0.25f, 0.75f, 1}};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, &vc[0][0], 2), D3D_OK);
    ASSERT_EQ(device->SetPixelShaderConstantF(0, &pc[0][0], 2), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);

    // Direct3D window x in [0.5, 32.5): pixel centres 1..32 are inside (GL's would be 0..31).
    unsigned links = 0;
    ASSERT_TRUE(DrawRect(0.5f, 0.5f, 32.5f, 32.5f, &links));
    EXPECT_EQ(links, 1u);
    std::vector<uint32_t> pixels = ReadBack();
    // The centre of pixel 0 lies at 0, left of and above the edge at 0.5. Pixel 32 is inside
    // because 32 < 32.5, and pixel 33 is past the edge.
    EXPECT_EQ(pixels[1 * TARGET_SIZE + 0], 0xFF000000u) << "column 0 is outside";
    EXPECT_EQ(pixels[0 * TARGET_SIZE + 1], 0xFF000000u) << "row 0 is outside";
    EXPECT_NE(pixels[32 * TARGET_SIZE + 32], 0xFF000000u) << "pixel (32, 32) is inside";
    EXPECT_EQ(pixels[33 * TARGET_SIZE + 33], 0xFF000000u);

    // Inside: the interpreter's colour for the interpolated texture coordinate.
    std::vector<uint32_t> words = Words(s_pixel);
    ShaderInterpreter interpreter;
    std::string error;
    ASSERT_TRUE(interpreter.Load(words.data(), words.size(), &error)) << error;
    // The interpreter gets the same two registers as the device, copied to the start of its float
    // constants, so both sides compute from equal input.
    memcpy(interpreter.Constants().f, pc, sizeof(pc));
    for (UINT y : {1u, 16u, 32u}) {
        for (UINT x : {1u, 20u, 32u}) {
            // One lane is filled in and compared. The shader just multiplies, adds and moves, so
            // its result does not depend on the neighbouring lanes of the quad.
            ShaderLane quad[4];
            // The rectangle starts at 0.5 and is 32 wide, so pixel x sees u = (x - 0.5) / 32. For
            // pixel (20, 16) u is 0.609375 and v 0.484375, giving red 0.4297 (about 110) and green
            // 0.3711 (about 95).
            quad[0].texCoord[0][0] = (float(x) - 0.5f) / 32.0f;
            quad[0].texCoord[0][1] = (float(y) - 0.5f) / 32.0f;
            quad[0].texCoord[0][3] = 1.0f;
            ASSERT_TRUE(interpreter.RunQuad(quad, &error)) << error;
            uint32_t got = pixels[y * TARGET_SIZE + x];
            const int shifts[4] = {16, 8, 0, 24};  // r, g, b, a in 0xAARRGGBB
            for (int i = 0; i < 4; ++i) {
                // The target stores values clamped to 0..1 in 8 bits, so the interpreter's float
                // is brought to that scale first. One step of tolerance absorbs rounding.
                float expected = std::clamp(quad[0].colorOut[0][i], 0.0f, 1.0f) * 255.0f;
                EXPECT_NEAR(float(got >> shifts[i] & 0xFF), expected, 1.0f) << x << ", " << y << " channel " << i;
            }
        }
    }

    // The same pair again, with new constants: no second link, the new values drawn.
    const float red[2][4] = {{0, 0, 0, 0}, {1, 0, 0, 1}};
    ASSERT_EQ(device->SetPixelShaderConstantF(0, &red[0][0], 2), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(links, 1u);
    EXPECT_EQ(ReadBack()[40 * TARGET_SIZE + 40], 0xFFFF0000u);

    // Another pixel shader links once more; going back to the first pair does not.
    auto* other = Create<IDirect3DPixelShader9>("ps_2_0\nmov oC0, c1\n");
    ASSERT_EQ(device->SetPixelShader(other), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(links, 2u);
    EXPECT_EQ(ReadBack()[40 * TARGET_SIZE + 40], 0xFFFF0000u);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(links, 2u);

    // One register changed: the current program takes just that one, a program drawn
    // before the change takes all.
    const float green[4] = {0, 1, 0, 1};
    ASSERT_EQ(device->SetPixelShaderConstantF(1, green, 1), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(ReadBack()[40 * TARGET_SIZE + 40], 0xFF00FF00u);
    // The other program was last drawn while c1 was red, so it holds an outdated value. Green here
    // shows that the change reaches a program that was not current when the register was written.
    ASSERT_EQ(device->SetPixelShader(other), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(ReadBack()[40 * TARGET_SIZE + 40], 0xFF00FF00u);

    EXPECT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    EXPECT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    other->Release();
    ps->Release();
    vs->Release();
}

// Each channel of 0xAARRGGBB within one step of the expected one.
void ExpectColor(uint32_t got, uint32_t expected, const char* where) {
    for (int shift = 0; shift < 32; shift += 8) {
        // Both channels become int before the subtraction, since an unsigned difference such as
        // 0x7F - 0x80 would wrap to a huge number instead of -1.
        int a = int(got >> shift & 0xFF), b = int(expected >> shift & 0xFF);
        EXPECT_LE(std::abs(a - b), 1) << where << ": got 0x" << std::hex << got << ", expected 0x" << expected;
    }
}

// The shader supplies diffuse, specular and a texture coordinate from constants, and the
// fixed-function stages combine them. The link total also has to follow the stage setup, because
// that setup decides the generated pixel half.
TEST_F(D3d9ShaderTest, VertexShaderPairsWithTheFixedFunctionPixelStages) {
    // Position in v2, so the element reaches the shader's register, not the fixed location.
    auto* vs = Create<IDirect3DVertexShader9>(
        "vs_2_0\ndcl_texcoord0 v0\ndcl_position v2\nmov oPos, v2\nmov oD0, c0\nmov oD1, c1\nmov oT0, c2\n");
    IDirect3DTexture9* texture = Texture({0xFF000000u, 0xFFFFFFFFu});
    ASSERT_TRUE(vs && texture);
    // c0 is the diffuse colour, c1 the specular one and c2 the coordinate. White times (0.5, 0.25,
    // 0) plus (0, 0, 0.5) gives 0x80, 0x40, 0x80, and alpha 1 comes from the diffuse colour:
    // 0xFF804080.
    const float constants[3][4] = {{0.5f, 0.25f, 0, 1}, {0, 0, 0.5f, 0}, {0.75f, 0.5f, 0, 1}};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, &constants[0][0], 3), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    // Stage 0: texture (set 0 picks the white texel) times diffuse; stage 1 adds specular.
    const DWORD stages[][3] = {
        {0, D3DTSS_COLOROP, D3DTOP_MODULATE}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_DIFFUSE}, {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2},
        {0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE}, {1, D3DTSS_COLOROP, D3DTOP_ADD},
        {1, D3DTSS_COLORARG1, D3DTA_CURRENT}, {1, D3DTSS_COLORARG2, D3DTA_SPECULAR},
        {1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {1, D3DTSS_ALPHAARG1, D3DTA_CURRENT},
    };
    for (const auto& st : stages)
        ASSERT_EQ(device->SetTextureStageState(st[0], D3DTEXTURESTAGESTATETYPE(st[1]), st[2]), D3D_OK);
    // A texture matrix belongs to the fixed-function vertex stage: the shader's coordinates
    // pass untouched (this one would pick the black texel).
    D3DMATRIX squash = {};
    // m[0][0] stays 0, so applying this matrix would collapse u from 0.75 to 0 and turn the
    // product with the texel black.
    squash.m[1][1] = squash.m[2][2] = squash.m[3][3] = 1;
    ASSERT_EQ(device->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0), &squash), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);
    unsigned links = 0;
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(links, 1u);
    ExpectColor(ReadBack()[20 * TARGET_SIZE + 20], 0xFF804080u, "diffuse x texel + specular");

    // Drawn again: the same program. Another stage setup is another fixed-function half.
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(links, 1u);
    // Without stage 1 the specular blue is missing, so the expected colour drops from 0xFF804080
    // to 0xFF804000 along with the new link.
    ASSERT_EQ(device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(links, 2u);
    ExpectColor(ReadBack()[20 * TARGET_SIZE + 20], 0xFF804000u, "diffuse x texel");
    // Taking the texture away changes the stage's half as well (a texture-less stage reads white).
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    // The picture must stay the same, because the texel was white already. It is the link total
    // going to 3 that shows the change of program.
    ASSERT_TRUE(DrawRect(0, 0, 64, 64, &links));
    EXPECT_EQ(links, 3u);
    ExpectColor(ReadBack()[20 * TARGET_SIZE + 20], 0xFF804000u, "diffuse x white");

    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    texture->Release();
    vs->Release();
}

// Pre-transformed vertices go through the fixed-function vertex stage into a pixel shader that
// multiplies red and green by the coordinate. The test checks both the values handed over and the
// exact pixels covered.
TEST_F(D3d9ShaderTest, PixelShaderPairsWithTheFixedFunctionVertexStage) {
    auto* ps = Create<IDirect3DPixelShader9>("ps_2_0\ndcl v0\ndcl t0.xy\nmul r0.xy, v0, t0\nmov r0.zw, v0\nmov oC0, r0\n");
    ASSERT_NE(ps, nullptr);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    // The members follow the order the FVF implies: position with rhw, then diffuse, then the
    // texture set. sizeof(Vertex), 28 bytes, is the stride of the draw.
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
        float u, v;
    };
    // Target pixels 8..23: Direct3D's pixel centres are the whole coordinates, so the edges
    // at 7.5 and 23.5 pass between centres.
    const Vertex quad[4] = {{7.5f, 7.5f, 0.5f, 1, 0x80FF8040u, 0.5f, 1}, {23.5f, 7.5f, 0.5f, 1, 0x80FF8040u, 0.5f, 1},
                            {7.5f, 23.5f, 0.5f, 1, 0x80FF8040u, 0.5f, 1}, {23.5f, 23.5f, 0.5f, 1, 0x80FF8040u, 0.5f, 1}};
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1, 0), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    std::vector<uint32_t> pixels = ReadBack();
    // The vertex colour 0x80FF8040 has red 0xFF, green 0x80, blue 0x40 and alpha 0x80. Red is
    // multiplied by u = 0.5 and becomes 0x80, green by v = 1 and stays, and blue and alpha are
    // passed on unchanged: 0x80808040.
    ExpectColor(pixels[8 * TARGET_SIZE + 8], 0x80808040u, "first pixel inside");
    ExpectColor(pixels[23 * TARGET_SIZE + 23], 0x80808040u, "last pixel inside");
    EXPECT_EQ(pixels[7 * TARGET_SIZE + 8], 0u);
    EXPECT_EQ(pixels[8 * TARGET_SIZE + 7], 0u);
    EXPECT_EQ(pixels[24 * TARGET_SIZE + 24], 0u);
    EXPECT_EQ(D3d9ShaderLinkCount(device), 1u);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    ps->Release();
}

// The pixel shader starts with green and switches to red where vFace is above zero, so the colour
// tells which side it took a triangle for. Drawing under each cull mode checks that culling and
// the register use the same notion of front.
TEST_F(D3d9ShaderTest, FaceRegisterAgreesWithCulling) {
    auto* vs = Create<IDirect3DVertexShader9>("vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n");
    auto* ps = Create<IDirect3DPixelShader9>(
        "ps_3_0\ndcl vFace\ndef c0, 0, 0, 0, 0\ndef c1, 1, 0, 0, 1\ndef c2, 0, 1, 0, 1\nmov r0, c2\n"
        "if_gt vFace, c0.x\nmov r0, c1\nendif\nmov oC0, r0\n");
    ASSERT_TRUE(vs && ps);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    // Left: clockwise on screen (Direct3D's front face); right: counter-clockwise.
    const float triangles[6][4] = {{-1, 1, 0.5f, 1},   {0, 1, 0.5f, 1},    {-1, -1, 0.5f, 1},
                                   {0.2f, 1, 0.5f, 1}, {0.2f, -1, 0.5f, 1}, {1, 1, 0.5f, 1}};
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // Black is the clear colour and here means the triangle was culled. D3DCULL_CCW removes the
    // right one and D3DCULL_CW the left one; the survivor must keep the colour it has without
    // culling.
    struct Case {
        DWORD cull;
        uint32_t left, right;
    } cases[] = {
        {D3DCULL_NONE, 0xFFFF0000u, 0xFF00FF00u},
        {D3DCULL_CCW, 0xFFFF0000u, 0xFF000000u},
        {D3DCULL_CW, 0xFF000000u, 0xFF00FF00u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cull);
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, c.cull), D3D_OK);
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);
        ASSERT_TRUE(Draw(elements, triangles, sizeof(triangles), 16, D3DPT_TRIANGLELIST, 2));
        std::vector<uint32_t> pixels = ReadBack();
        // Column 4 of row 4 lies well inside the left triangle and column 60 inside the right one,
        // away from the edges.
        EXPECT_EQ(pixels[4 * TARGET_SIZE + 4], c.left);
        EXPECT_EQ(pixels[4 * TARGET_SIZE + 60], c.right);
    }
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    vs->Release();
    ps->Release();
}

// The size comes from oPts, written from c0.x = 5, and the colour from c1 through the
// fixed-function pixel stages, as no pixel shader is bound.
TEST_F(D3d9ShaderTest, VertexProgramSetsThePointSize) {
    auto* vs = Create<IDirect3DVertexShader9>("vs_2_0\ndcl_position v0\nmov oPos, v0\nmov oPts, c0.x\nmov oD0, c1\n");
    ASSERT_NE(vs, nullptr);
    const float constants[2][4] = {{5, 0, 0, 0}, {1, 1, 1, 1}};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, &constants[0][0], 2), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);
    // Window (32, 32): five pixels wide, 30..34.
    const float point[4] = {0, 0, 0.5f, 1};
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    ASSERT_TRUE(Draw(elements, point, sizeof(point), 16, D3DPT_POINTLIST, 1));
    std::vector<uint32_t> pixels = ReadBack();
    // The point spans 29.5 to 34.5 around window 32. Pixel (33, 33) would stay black if the
    // shader's size were ignored and a one-pixel point drawn, while column 28 lies outside the
    // five pixels.
    EXPECT_EQ(pixels[32 * TARGET_SIZE + 31], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[33 * TARGET_SIZE + 33], 0xFFFFFFFFu);
    EXPECT_EQ(pixels[32 * TARGET_SIZE + 28], 0xFF000000u);
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    vs->Release();
}

// texbeml reads stage 1's bump matrix and luminance from the stage states: stage 0's texel
// (red 1, blue 0) moves set 1 from the red texel of stage 1 onto the green one, and the
// luminance 0 * 0.5 + 0.25 scales it.
TEST_F(D3d9ShaderTest, Model1BumpMappingReadsTheStageStates) {
    IDirect3DTexture9* bump = Texture({0xFFFF0000u});
    IDirect3DTexture9* colors = Texture({0xFFFF0000u, 0xFF00FF00u});
    auto* ps = Create<IDirect3DPixelShader9>("ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n");
    ASSERT_TRUE(bump && colors && ps);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device->SetTexture(0, bump), D3D_OK);
    ASSERT_EQ(device->SetTexture(1, colors), D3D_OK);
    // Point filtering gives whole texels, so a coordinate in the red or the green half of the
    // second texture yields that pure colour.
    for (DWORD sampler : {0u, 1u}) {
        ASSERT_EQ(device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT), D3D_OK);
        ASSERT_EQ(device->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT), D3D_OK);
    }
    // These stage states carry a float as the raw bits of a DWORD. An ordinary conversion would
    // turn 0.5 into 0.
    auto floatBits = [](float f) {
        DWORD bits;
        memcpy(&bits, &f, 4);
        return bits;
    };
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX2), D3D_OK);
    struct Vertex {
        float x, y, z, rhw;
        float uv[2][2];
    };
    const Vertex quad[4] = {{0, 0, 0.5f, 1, {{0.5f, 0.5f}, {0.25f, 0.5f}}},
                            {TARGET_SIZE, 0, 0.5f, 1, {{0.5f, 0.5f}, {0.25f, 0.5f}}},
                            {0, TARGET_SIZE, 0.5f, 1, {{0.5f, 0.5f}, {0.25f, 0.5f}}},
                            {TARGET_SIZE, TARGET_SIZE, 0.5f, 1, {{0.5f, 0.5f}, {0.25f, 0.5f}}}};
    // In the first row the matrix entry is 0 and the luminance 0 * 0 + 1 = 1, so u stays at 0.25
    // and the red texel comes out at full strength. In the second u becomes 0.25 + 0.5 * 1 = 0.75,
    // the green texel, and 0.25 * 255 is about 0x40.
    const struct {
        float m00, scale, offset;
        uint32_t expected;
    } cases[] = {{0.0f, 0.0f, 1.0f, 0xFFFF0000u}, {0.5f, 0.5f, 0.25f, 0xFF004000u}};
    for (const auto& c : cases) {
        // The shader stays bound across both rows and just the stage states change, so the second
        // result shows that new values reach the shader in use.
        ASSERT_EQ(device->SetTextureStageState(1, D3DTSS_BUMPENVMAT00, floatBits(c.m00)), D3D_OK);
        ASSERT_EQ(device->SetTextureStageState(1, D3DTSS_BUMPENVLSCALE, floatBits(c.scale)), D3D_OK);
        ASSERT_EQ(device->SetTextureStageState(1, D3DTSS_BUMPENVLOFFSET, floatBits(c.offset)), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
        ExpectColor(ReadBack()[20 * TARGET_SIZE + 20], c.expected, "bumped texel");
    }
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    ASSERT_EQ(device->SetTexture(1, nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    ps->Release();
    colors->Release();
    bump->Release();
}

// Checks first which sampler numbers the device accepts, then that a vertex sampler, pixel sampler
// 0 and pixel sampler 1 are kept apart when their textures differ in colour.
TEST_F(D3d9ShaderTest, SamplersReadTheirOwnUnits) {
    IDirect3DTexture9* green = Texture({0xFF00FF00u});
    IDirect3DTexture9* red = Texture({0xFFFF0000u});
    ASSERT_TRUE(green && red);
    // Sampler numbers: pixel 0-15, vertex D3DVERTEXTEXTURESAMPLER0-3; nothing between.
    struct Case {
        DWORD sampler;
        HRESULT expected;
    } cases[] = {{15, D3D_OK}, {16, D3DERR_INVALIDCALL}, {D3DDMAPSAMPLER, D3DERR_INVALIDCALL},
                 {D3DVERTEXTEXTURESAMPLER3, D3D_OK}, {D3DVERTEXTEXTURESAMPLER3 + 1, D3DERR_INVALIDCALL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampler);
        EXPECT_EQ(device->SetTexture(c.sampler, red), c.expected);
        EXPECT_EQ(device->SetSamplerState(c.sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT), c.expected);
        // Unbinds what the accepted numbers took; for a refused number the call has to be refused
        // as well, null texture or not.
        EXPECT_EQ(device->SetTexture(c.sampler, nullptr), c.expected);
    }
    // texldl takes its coordinate and mip level from c0, so all vertices read the same texel and
    // the rectangle gets one uniform colour, passed on by the pixel shader.
    auto* vs = Create<IDirect3DVertexShader9>("vs_3_0\ndcl_position v0\ndcl_2d s0\ndcl_position o0\ndcl_color0 o1\n"
                                              "mov o0, v0\ntexldl r0, c0, s0\nmov o1, r0\n");
    auto* ps = Create<IDirect3DPixelShader9>("ps_3_0\ndcl_color0 v0\nmov oC0, v0\n");
    ASSERT_TRUE(vs && ps);
    const float where[4] = {0.5f, 0.5f, 0, 0};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, where, 1), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    // Pixel sampler 0 holds another texture: the vertex sampler must not read it.
    ASSERT_EQ(device->SetTexture(0, red), D3D_OK);
    ASSERT_EQ(device->SetTexture(D3DVERTEXTEXTURESAMPLER0, green), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64));
    EXPECT_EQ(ReadBack()[20 * TARGET_SIZE + 20], 0xFF00FF00u);
    // Pixel sampler s1 reads what SetTexture(1) bound, not unit 0's texture.
    auto* sampling = Create<IDirect3DPixelShader9>("ps_2_0\ndcl t0\ndcl_2d s1\ntexld r0, t0, s1\nmov oC0, r0\n");
    ASSERT_NE(sampling, nullptr);
    // Back to the fixed-function vertex stage, which hands DrawRect's position and texture set 0
    // to the new pixel shader. Unit 0 still holds red, so green can come from unit 1 alone.
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(sampling), D3D_OK);
    ASSERT_EQ(device->SetTexture(1, green), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64));
    EXPECT_EQ(ReadBack()[20 * TARGET_SIZE + 20], 0xFF00FF00u);
    ASSERT_EQ(device->SetTexture(0, nullptr), D3D_OK);
    ASSERT_EQ(device->SetTexture(1, nullptr), D3D_OK);
    ASSERT_EQ(device->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr), D3D_OK);
    // Let go while still bound: the binding keeps the shader alive until the
    // SetPixelShader(nullptr) just below.
    sampling->Release();
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    vs->Release();
    ps->Release();
    green->Release();
    red->Release();
}

// A vertex sampler addresses with its own states, not those of the pixel sampler of its
// number: u = 1.25 across a red and a green texel.
TEST_F(D3d9ShaderTest, AVertexSamplerAddressesWithItsOwnStates) {
    IDirect3DTexture9* texture = Texture({0xFFFF0000u, 0xFF00FF00u});
    auto* vs = Create<IDirect3DVertexShader9>("vs_3_0\ndcl_position v0\ndcl_2d s0\ndcl_position o0\ndcl_color0 o1\n"
                                              "mov o0, v0\ntexldl r0, c0, s0\nmov o1, r0\n");
    auto* ps = Create<IDirect3DPixelShader9>("ps_3_0\ndcl_color0 v0\nmov oC0, v0\n");
    ASSERT_TRUE(texture && vs && ps);
    // The coordinate for texldl: u = 1.25, v = 0.5, and mip level 0 in the last component.
    const float where[4] = {1.25f, 0.5f, 0, 0};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, where, 1), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device->SetTexture(D3DVERTEXTEXTURESAMPLER0, texture), D3D_OK);
    // With u = 1.25, wrap gives 0.25, the red texel; clamp stops at the right edge, green; mirror
    // gives 0.75, green; border returns the border colour, blue. The pixel sampler is set to a
    // mode that would give a different colour in each row, so reading the wrong sampler's state is
    // noticed.
    const struct {
        DWORD vertexAddress, pixelAddress;
        uint32_t expected;
    } cases[] = {
        {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, 0xFFFF0000u},
        {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, 0xFF00FF00u},
        {D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP, 0xFF00FF00u},
        {D3DTADDRESS_BORDER, D3DTADDRESS_WRAP, 0xFF0000FFu},
    };
    ASSERT_EQ(device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_BORDERCOLOR, 0xFF0000FFu), D3D_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vertexAddress);
        ASSERT_EQ(device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, c.vertexAddress), D3D_OK);
        ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, c.pixelAddress), D3D_OK);
        ASSERT_TRUE(DrawRect(0, 0, 64, 64));
        EXPECT_EQ(ReadBack()[20 * TARGET_SIZE + 20], c.expected);
    }
    ASSERT_EQ(device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP), D3D_OK);
    ASSERT_EQ(device->SetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_BORDERCOLOR, 0), D3D_OK);
    ASSERT_EQ(device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP), D3D_OK);
    ASSERT_EQ(device->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    vs->Release();
    ps->Release();
    texture->Release();
}

// One pixel shader writes red to oC0 and blue to oC1. Reading both surfaces shows that each output
// lands in its own target, since swapped or duplicated outputs would change one of the colours.
TEST_F(D3d9ShaderTest, ColorOutputsReachTheirTargets) {
    auto* vs = Create<IDirect3DVertexShader9>(s_vertex);
    auto* ps = Create<IDirect3DPixelShader9>("ps_2_0\nmov oC0, c0\nmov oC1, c1\n");
    IDirect3DSurface9* second = nullptr;
    ASSERT_EQ(device->CreateRenderTarget(TARGET_SIZE, TARGET_SIZE, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &second,
                                         nullptr),
              D3D_OK);
    ASSERT_TRUE(vs && ps);
    const float vc[2][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}};
    const float pc[2][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, &vc[0][0], 2), D3D_OK);
    ASSERT_EQ(device->SetPixelShaderConstantF(0, &pc[0][0], 2), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(1, second), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);
    ASSERT_TRUE(DrawRect(0, 0, 64, 64));
    EXPECT_EQ(ReadBack()[20 * TARGET_SIZE + 20], 0xFFFF0000u);
    EXPECT_EQ(ReadBack(second)[20 * TARGET_SIZE + 20], 0xFF0000FFu);
    // The extra target is taken off the device before its surface is released below.
    ASSERT_EQ(device->SetRenderTarget(1, nullptr), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    second->Release();
    vs->Release();
    ps->Release();
}

// The test value is the alpha the pixel shader writes, here straight from c0, so one shader can be
// run against several compare functions.
TEST_F(D3d9ShaderTest, AlphaTestFollowsThePixelShader) {
    auto* vs = Create<IDirect3DVertexShader9>(s_vertex);
    auto* ps = Create<IDirect3DPixelShader9>("ps_2_0\nmov oC0, c0\n");
    ASSERT_TRUE(vs && ps);
    const float vc[2][4] = {{1, 1, 1, 1}, {0, 0, 0, 0}};
    ASSERT_EQ(device->SetVertexShaderConstantF(0, &vc[0][0], 2), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAREF, 0x80), D3D_OK);
    // The shader's alpha in 8 bits against the reference; values past 1 count as 1.
    struct Case {
        bool enabled;
        DWORD func;
        float alpha;
        bool drawn;
    } cases[] = {
        {true, D3DCMP_GREATER, 128 / 255.0f, false}, {true, D3DCMP_GREATER, 129 / 255.0f, true},
        {true, D3DCMP_EQUAL, 128 / 255.0f, true},    {true, D3DCMP_LESS, 2.0f, false},
        {true, D3DCMP_NEVER, 1.0f, false},           {false, D3DCMP_NEVER, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.func << " " << c.alpha);
        const float color[4] = {1, 1, 1, c.alpha};
        ASSERT_EQ(device->SetPixelShaderConstantF(0, color, 1), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHATESTENABLE, c.enabled), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAFUNC, c.func), D3D_OK);
        // Cleared to 0 in all channels while the shader draws white, so a nonzero pixel means the
        // draw passed the alpha test.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3D_OK);
        ASSERT_TRUE(DrawRect(0, 0, 64, 64));
        EXPECT_EQ(ReadBack()[20 * TARGET_SIZE + 20] != 0, c.drawn);
    }
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
    vs->Release();
    ps->Release();
}

// The declaration gives the shader's v1 through the usage NORMAL with index 1. The shader copies
// it to the diffuse colour, so the green stored in the vertices shows up if the element was
// connected.
TEST_F(D3d9ShaderTest, ElementsOnlyAShaderReadsReachIt) {
    // NORMAL1 has no fixed-function location; a vertex shader reads it all the same.
    auto* vs = Create<IDirect3DVertexShader9>("vs_2_0\ndcl_position v0\ndcl_normal1 v1\nmov oPos, v0\nmov oD0, v1\n");
    ASSERT_NE(vs, nullptr);
    ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_NORMAL, 1},
                                          D3DDECL_END()};
    const float strip[4][8] = {{-1, 1, 0.5f, 1, 0, 1, 0, 1}, {1, 1, 0.5f, 1, 0, 1, 0, 1},
                               {-1, -1, 0.5f, 1, 0, 1, 0, 1}, {1, -1, 0.5f, 1, 0, 1, 0, 1}};
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);
    ASSERT_TRUE(Draw(elements, strip, sizeof(strip), 32, D3DPT_TRIANGLESTRIP, 2));
    EXPECT_EQ(ReadBack()[20 * TARGET_SIZE + 20], 0xFF00FF00u);

    // Usages past SAMPLE and indices past 15 exist for no one.
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // 14 is the first number after D3DDECLUSAGE_SAMPLE, and 16 the first index past the highest
    // allowed one. Both are refused, so there is no declaration to release.
    const D3DVERTEXELEMENT9 unknownUsage[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 14, 0}, D3DDECL_END()};
    const D3DVERTEXELEMENT9 indexTooHigh[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_NORMAL, 16}, D3DDECL_END()};
    EXPECT_EQ(device->CreateVertexDeclaration(unknownUsage, &declaration), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->CreateVertexDeclaration(indexTooHigh, &declaration), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
    vs->Release();
}

// SHADEMODE FLAT: every pixel of a triangle takes its first vertex's colours (a strip's
// triangle n starts at vertex n), texture coordinates stay interpolated, and GOURAUD
// interpolates again; for each pairing of shaders and fixed-function halves. The expected
// frames are computed here from the vertices: the strip covers the target, triangle 0
// where x + y < 64 and triangle 1 where x + y > 64 (the diagonal's pixels are left out).
TEST_F(D3d9ShaderTest, FlatShadingGivesEachTriangleItsFirstVertexsColours) {
    struct Vertex {
        float position[4];
        D3DCOLOR diffuse, specular;
        float uv[2];
    };
    // Each vertex has its own strongest channel or is grey, so taking the wrong vertex's colour is
    // visible. Diffuse plus specular comes to at most 0x90 per channel, which keeps the sum clear
    // of saturation, where the expected values would no longer be linear.
    const Vertex strip[4] = {{{-1, 1, 0.5f, 1}, 0xFF802010u, 0xFF102030u, {0, 0}},
                             {{1, 1, 0.5f, 1}, 0xFF108020u, 0xFF301020u, {1, 0}},
                             {{-1, -1, 0.5f, 1}, 0xFF201080u, 0xFF203010u, {0, 1}},
                             {{1, -1, 0.5f, 1}, 0xFF606060u, 0xFF101010u, {1, 1}}};
    // The offsets mirror the Vertex struct: 16 bytes of position, two 4-byte colours, then uv.
    // Draw gets sizeof(Vertex), 32, as the stride.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
                                          {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          D3DDECL_END()};
    const char* const vs2 = "vs_2_0\ndcl_position v0\ndcl_color0 v1\ndcl_color1 v2\ndcl_texcoord0 v3\nmov oPos, v0\n"
                            "mov oD0, v1\nmov oD1, v2\nmov oT0, v3\n";
    // The pixel shaders add the colours and put u in blue.
    const char* const ps2 = "ps_2_0\ndcl v0\ndcl v1\ndcl t0\nadd r0, v0, v1\nmov r0.b, t0.x\nmov oC0, r0\n";
    // Each row pairs a vertex half with a pixel half. Where the pixel shader puts u into blue,
    // that channel has to vary across a triangle even under flat shading.
    const struct {
        const char* name;
        const char* vertex;  // null: the fixed-function half
        const char* pixel;
        bool blueIsU;        // false: blue is the colours' too
        bool alphaTest = false;  // one every pixel passes
    } cases[] = {
        {"fixed function", nullptr, nullptr, false},
        {"vs_2_0, ps_2_0", vs2, ps2, true},
        {"vs_2_0, ps_2_0 with an alpha test", vs2, ps2, true, true},
        {"vs_3_0, ps_3_0",
         "vs_3_0\ndcl_position v0\ndcl_color0 v1\ndcl_color1 v2\ndcl_texcoord0 v3\ndcl_position o0\n"
         "dcl_texcoord0 o1\ndcl_color0 o2\ndcl_color1 o3\nmov o0, v0\nmov o1, v3\nmov o2, v1\nmov o3, v2\n",
         "ps_3_0\ndcl_texcoord0 v0\ndcl_color1 v1\ndcl_color0 v2\nadd r0, v2, v1\nmov r0.b, v0.x\nmov oC0, r0\n", true},
        {"vs_2_0, fixed-function pixels", vs2, nullptr, false},
        {"fixed-function vertices, ps_2_0", nullptr, ps2, true},
        {"vs_1_1, ps_1_1", "vs_1_1\ndcl_position v0\ndcl_color0 v1\ndcl_color1 v2\nmov oPos, v0\nmov oD0, v1\nmov oD1, v2\n",
         "ps_1_1\nadd r0, v0, v1\n", false},
    };
    // Fixed-function pixels: diffuse plus specular.
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_SPECULAR), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // Channel c (16 red, 8 green, 0 blue) of the colours at pixel (x, y): the first vertex's
    // when flat, else weighted by the pixel's place in its triangle.
    auto expected = [&](int x, int y, int shift, bool flat, bool blueIsU) {
        // Texture coordinates are interpolated in both shade modes, so u ignores the flat flag. It
        // runs from 0 to 1 over 64 pixels.
        if (shift == 0 && blueIsU)
            return x / 64.0 * 255.0;
        auto channel = [&](int v) { return double((strip[v].diffuse >> shift & 0xFF) + (strip[v].specular >> shift & 0xFF)); };
        double fx = x / 64.0, fy = y / 64.0;
        // The three weights add up to 1 in either triangle. Pixel (10, 20) lies in triangle 0 with
        // weights 0.53125, 0.15625 and 0.3125; the red sums 144, 64 and 64 give 106.5 under
        // Gouraud shading and 144, vertex 0's own, when flat.
        if (x + y < 64)
            return flat ? channel(0) : channel(0) * (1 - fx - fy) + channel(1) * fx + channel(2) * fy;
        return flat ? channel(1) : channel(1) * (1 - fy) + channel(2) * (1 - fx) + channel(3) * (fx + fy - 1);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BindShaders(c.vertex, c.pixel);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ALPHAREF, 0x80), D3D_OK);
        // Flat and Gouraud shading are a program each, drawn again without linking.
        unsigned links = D3d9ShaderLinkCount(device), linked = 0;
        // Both modes appear twice, so the second round goes back to programs linked in the first.
        // It also shows that switching back and forth leaves no state of the other mode behind.
        for (DWORD mode : {D3DSHADE_FLAT, D3DSHADE_GOURAUD, D3DSHADE_FLAT, D3DSHADE_GOURAUD}) {
            SCOPED_TRACE(mode == D3DSHADE_FLAT ? "flat" : "Gouraud");
            ASSERT_EQ(device->SetRenderState(D3DRS_SHADEMODE, mode), D3D_OK);
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0), D3D_OK);
            ASSERT_TRUE(Draw(elements, strip, sizeof(strip), sizeof(Vertex), D3DPT_TRIANGLESTRIP, 2, &linked));
            const std::vector<uint32_t> pixels = ReadBack();
            int wrong = 0;
            for (int y = 0; y < int(TARGET_SIZE); ++y) {
                for (int x = 0; x < int(TARGET_SIZE); ++x) {
                    // These pixels lie on the edge shared by the two triangles, where flat shading
                    // jumps from one colour to the other, so they are left to the rasteriser.
                    if (x + y == 64)
                        continue;
                    for (int shift : {16, 8, 0}) {
                        int got = int(pixels[size_t(y) * TARGET_SIZE + size_t(x)] >> shift & 0xFF);
                        double want = expected(x, y, shift, mode == D3DSHADE_FLAT, c.blueIsU);
                        // All mismatches are counted, but just the first four are printed, since a
                        // broken program could fail at thousands of pixels. The tolerance of 1.5
                        // covers rounding to 8 bits and interpolation.
                        if (std::abs(got - want) > 1.5 && wrong++ < 4)
                            ADD_FAILURE() << "pixel " << x << ", " << y << " channel " << shift << ": " << got
                                          << ", expected " << want;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
        // Two links for four draws: one program for flat and one for Gouraud shading. The row
        // without any shader is left out, as the count is checked for pairs with at least one
        // shader.
        if (c.vertex || c.pixel) {
            EXPECT_EQ(linked - links, 2u);
        }
        UnbindShaders();
    }
    // Phong shading is no Direct3D 9 hardware's: refused, and flat shading stays.
    ASSERT_EQ(device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT), D3D_OK);
    EXPECT_EQ(device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_PHONG), D3DERR_INVALIDCALL);
    // A refused SetRenderState must leave the old value in place, so the state is read back and
    // still has to be flat.
    DWORD mode = 0;
    ASSERT_EQ(device->GetRenderState(D3DRS_SHADEMODE, &mode), D3D_OK);
    EXPECT_EQ(mode, DWORD(D3DSHADE_FLAT));
}

// ---- User clip planes --------------------------------------------------------------------------

// A plane's signed distance at a point (x, y, z, w).
double PlaneAt(const float plane[4], const double point[4]) {
    // Zero or more is the side that is kept. The w component scales the constant term: for the
    // plane (1, 0, 0, -0.3) a point with x = 0.5 gives 0.2 when w is 1 but -0.1 when w is 2.
    return plane[0] * point[0] + plane[1] * point[1] + plane[2] * point[2] + plane[3] * point[3];
}

// Each kind of program is clipped in its own space: fixed function in world space, a vertex
// shader in the clip space of the position it writes. The object's transform to clip space
// is (x + 1, 2y, z, 2), so object, world, clip and normalised coordinates all differ, and
// the same plane numbers cut each kind at other columns.
TEST_F(D3d9ShaderTest, ClipPlanesCutEveryKindOfProgramInItsOwnSpace) {
    struct Vertex {
        float x, y, z;
        D3DCOLOR diffuse;
    };
    constexpr D3DCOLOR DRAWN = 0xFF2080C0u, CLEAR = 0xFF000000u;
    // Over the whole target and past it: object x from -3.5 to 1.5, y from -1.5 to 1.5.
    const Vertex quad[4] = {{-3.5f, 1.5f, 0.5f, DRAWN}, {1.5f, 1.5f, 0.5f, DRAWN}, {-3.5f, -1.5f, 0.5f, DRAWN},
                            {1.5f, -1.5f, 0.5f, DRAWN}};
    // Fixed function: world moves x by 1, the projection doubles y and makes w 2.
    D3DMATRIX world = {}, view = {}, projection = {};
    // Direct3D multiplies a row vector by the matrix, so m[3][0] is the move along x. The
    // projection's m[3][3] = 2 sets w to 2, which halves the doubled y again after the divide.
    world.m[0][0] = world.m[1][1] = world.m[2][2] = world.m[3][3] = world.m[3][0] = 1;
    view.m[0][0] = view.m[1][1] = view.m[2][2] = view.m[3][3] = 1;
    projection.m[0][0] = projection.m[2][2] = 1;
    projection.m[1][1] = projection.m[3][3] = 2;
    // Shaders: the same clip position through dp4 with the matrix's columns.
    const float columns[4][4] = {{1, 0, 0, 1}, {0, 2, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 2}};
    const char* const transform = "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n";
    // These strings have to live as long as the kinds table, which keeps plain pointers into them.
    const std::string vs11 = std::string("vs_1_1\ndcl_position v0\ndcl_color v1\n") + transform + "mov oD0, v1\n";
    const std::string vs20 = std::string("vs_2_0\ndcl_position v0\ndcl_color v1\n") + transform + "mov oD0, v1\n";
    const std::string vs30 = "vs_3_0\ndcl_position v0\ndcl_color v1\ndcl_position o0\ndcl_color o1\n"
                             "dp4 o0.x, v0, c0\ndp4 o0.y, v0, c1\ndp4 o0.z, v0, c2\ndp4 o0.w, v0, c3\nmov o1, v1\n";
    const struct {
        const char* name;
        const char* vertex;  // null: fixed function, clipped in world space
        const char* pixel;
    } kinds[] = {
        {"fixed function", nullptr, nullptr},
        {"vs_1_1", vs11.c_str(), nullptr},
        {"vs_2_0", vs20.c_str(), nullptr},
        {"vs_3_0", vs30.c_str(), nullptr},
        {"vs_2_0, ps_2_0", vs20.c_str(), "ps_2_0\ndcl v0\nmov oC0, v0\n"},
    };
    struct Plane {
        DWORD slot;
        float p[4];
    };
    // For x >= 0.3 world space puts the cut at normalised x = 0.15, since world x is twice that.
    // In clip space w = 2 makes it x >= 0.6, which is 0.3 normalised. A plane applied in the wrong
    // space therefore cuts at another column.
    const struct {
        const char* name;
        std::vector<Plane> planes;
        DWORD enable;  // D3DRS_CLIPPLANEENABLE
    } cases[] = {
        {"x >= 0.3", {{0, {1, 0, 0, -0.3f}}}, 0x1},
        {"x <= 0.3", {{0, {-1, 0, 0, 0.3f}}}, 0x1},
        {"a plane behind everything clips nothing", {{0, {1, 0, 0, 5}}}, 0x1},
        {"a plane in front of everything clips everything", {{0, {1, 0, 0, -5}}}, 0x1},
        // Slots 2 and 5 on, slot 1 set to clip everything but switched off.
        {"two planes: x >= -0.7 and y <= x", {{2, {1, 0, 0, 0.7f}}, {1, {0, 0, 0, -1}}, {5, {1, -1, 0, 0}}}, 0x24},
        {"planes switched off", {{0, {1, 0, 0, -5}}}, 0x0},
    };
    ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    ASSERT_EQ(device->SetVertexShaderConstantF(0, &columns[0][0], 4), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Planes set by earlier cases stay in their slots. The enable mask, written anew for each
        // case, decides which of them take part.
        BindShaders(kind.vertex, kind.pixel);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            for (const Plane& plane : c.planes)
                ASSERT_EQ(device->SetClipPlane(plane.slot, plane.p), D3D_OK);
            ASSERT_EQ(device->SetRenderState(D3DRS_CLIPPLANEENABLE, c.enable), D3D_OK);
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, CLEAR, 1, 0), D3D_OK);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
            const std::vector<uint32_t> pixels = ReadBack();
            int wrong = 0, drawn = 0, decided = 0;
            for (UINT y = 0; y < TARGET_SIZE; ++y) {
                for (UINT x = 0; x < TARGET_SIZE; ++x) {
                    // The pixel centre in normalised coordinates, then in the program's space.
                    const double nx = (x + 0.5) / (TARGET_SIZE / 2) - 1, ny = 1 - (y + 0.5) / (TARGET_SIZE / 2);
                    // The transform run backwards: clip coordinates are the normalised ones times
                    // w = 2, and world x is 2 * nx while world y is ny, because the projection
                    // doubles y alone.
                    const double worldPoint[4] = {2 * nx, ny, 0.5, 1}, clipPoint[4] = {2 * nx, 2 * ny, 0.5, 2};
                    bool kept = true, near = false;
                    for (const Plane& plane : c.planes) {
                        // Bit n of the mask switches slot n: 0x24 has bits 2 and 5 set, so the
                        // plane in slot 1 of that case has no say in what is expected.
                        if (!(c.enable >> plane.slot & 1))
                            continue;
                        const double d = PlaneAt(plane.p, kind.vertex ? clipPoint : worldPoint);
                        // A pixel has to be on the kept side of all enabled planes, and with none
                        // enabled it stays kept. Being close to any one of them leaves it
                        // undecided, as rounding could put it on either side.
                        kept = kept && d >= 0;
                        near = near || std::fabs(d) < 0.05;  // within about half a pixel
                    }
                    if (near)
                        continue;
                    ++decided;
                    drawn += kept;
                    const uint32_t got = pixels[y * TARGET_SIZE + x];
                    // The counter goes up on mismatches alone, because && skips the second operand
                    // otherwise. Up to four of them are printed, and the total is checked below.
                    if (got != (kept ? DRAWN : CLEAR) && ++wrong <= 4)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << got << ", expected "
                                      << (kept ? DRAWN : CLEAR);
                }
            }
            EXPECT_EQ(wrong, 0) << "of " << decided << " pixels, " << drawn << " drawn";
            // At least nine tenths of the 4096 pixels must have been judged; otherwise the band
            // left out around the planes could hide a failure and the case would pass without
            // proving much.
            EXPECT_GT(decided, int(TARGET_SIZE * TARGET_SIZE * 9 / 10));
        }
        // Inside the loop over kinds, so that the next BindShaders starts with empty members and
        // the references of this pair are not lost.
        UnbindShaders();
    }
}

}  // namespace
