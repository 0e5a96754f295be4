/*
 * Drives the GrDevice calls against a recording back end and checks three things: the text of the
 * commands it received, the errors logged, and the device object's own fields. Changed settings
 * gather as bits in m_changeMask and go out together as one APPLY_SETTINGS command, from
 * GrDeviceValidate or with the first drawing call of a sub-frame. GrDeviceClear opens a frame,
 * GrDeviceFlush ends the sub-frame but not the frame, and GrDevicePresent ends both. Several calls
 * act differently or are refused in between, so the order of calls is part of each test.
 * DdiRecorderStartDump comes after any setup whose commands should stay out of the compared text.
 */
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/GrId.h"
#include "Engine/Gr/GrPerfGraph.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"

namespace {

using namespace grtest;

// ---- Creation and activity -----------------------------------------------------------

TEST_F(GrDeviceTest, CreateClearPresentSendsTheGoldenStream) {
    DdiRecorderStartDump();
    HGrDevice device = Create();
    ASSERT_TRUE(device);
    EXPECT_TRUE(GrDeviceClear(device, CLEAR_COLOR | CLEAR_DEPTH, 0xFF202020));
    // The test moves the clock by hand in units of 100 ns (160000 x 100 ns = 16 ms), so the time
    // between the clear and the present is the same on every run.
    s_now += 160000;  // 16 ms
    EXPECT_TRUE(GrDevicePresent(device));
    // The graphs' ids depend on which ids earlier graphs gave back.
    std::string golden = ReadFile(GR_TEST_GOLDEN_DIR "/CreateClearPresent.txt");
    const char* names[GR_DEVICE_GRAPHS] = {"$FRAME_TIME", "$TRIANGLES", "$VERTICES"};
    // names[g] has to stand for m_graphs[g], so the two orders must stay in step. Each placeholder
    // is replaced once, at its first occurrence. The assert stops the test when one is absent,
    // because replace at npos would throw.
    for (u32 g = 0; g < GR_DEVICE_GRAPHS; ++g) {
        size_t at = golden.find(names[g]);
        ASSERT_NE(at, std::string::npos);
        golden.replace(at, strlen(names[g]), std::to_string(Ptr(device)->m_graphs[g]->GetId()));
    }
    EXPECT_EQ(Lines(), golden);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrDeviceTest, TheFirstDeviceStaysActiveUntilItDies) {
    HGrDevice first = Create();
    HGrDevice second = Create();
    ASSERT_TRUE(first && second);
    // Creating the second device did not take the active place from the first; only the explicit
    // GrDeviceSetActive below moves it.
    EXPECT_EQ(GrDeviceGetActiveId(), Ptr(first)->GetId());
    EXPECT_TRUE(GrDeviceSetActive(second));
    EXPECT_EQ(GrDeviceGetActiveId(), Ptr(second)->GetId());

    DdiRecorderStartDump();
    // Read before the close, because the object can't be asked for its id when the expected line
    // is built.
    i32 secondId = Ptr(second)->GetId();
    Close(second);
    EXPECT_EQ(Lines(), "c" + std::to_string(secondId) + " q2 DESTROY_CONTEXT\n");
    // Closing the active device does not hand its place to the surviving one. The active id
    // becomes -1, and a null handle is refused with an error until a device is active again, while
    // calls that name the first device go on working.
    EXPECT_FALSE(GrDeviceHasActive());
    EXPECT_EQ(GrDeviceGetActiveId(), -1);
    EXPECT_FALSE(GrDeviceClear(nullptr, CLEAR_COLOR, 0));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceClear: ptr"));
    EXPECT_TRUE(GrDeviceClear(first, CLEAR_COLOR, 0)) << "the other device still works";
}

TEST_F(GrDeviceTest, ARefusedContextGivesNoDevice) {
    // Adapter 1 is past the end, as the recorder has only adapter 0. The context is refused after
    // the device object was made, so creation has to undo itself: no device is active, and id 1,
    // which a test's first device gets, must not exist.
    EXPECT_FALSE(Create(1));  // the recorder has one adapter
    EXPECT_FALSE(GrDeviceHasActive());
    EXPECT_FALSE(IGrIdExists(DDI_ID_DEVICE, 1)) << "the device was destroyed again";
    EXPECT_FALSE(GrDeviceCreate(7, 0, nullptr));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceCreate: interfaceId is 0, 1 or 2"));
}

TEST_F(GrDeviceTest, AChildTakesItsParentsSettingsAndTitle) {
    HGrDevice parent = Create();
    ASSERT_TRUE(GrDeviceSetMode(parent, GR_MODE_WINDOWED));
    // Gamma is set for the hidden mode while the windowed mode is current. Finding 70000 in the
    // child shows that the parent's metrics are taken over for other modes too, not just for the
    // one in use.
    ASSERT_TRUE(GrDeviceSetMetric(parent, GR_MODE_HIDDEN, GR_METRIC_GAMMA, 70000));
    ASSERT_TRUE(GrDeviceSetTitle(parent, u"Parent"));
    HGrDevice child = Create(0, parent);
    ASSERT_TRUE(child);
    EXPECT_EQ(GrDeviceGetMode(child), GR_MODE_WINDOWED);
    EXPECT_EQ(GrDeviceGetModeMetric(child, GR_MODE_HIDDEN, GR_METRIC_GAMMA), 70000);
    EXPECT_STREQ(DdiDeviceGetTitle(u32(Ptr(child)->GetId())), "Parent");
}

TEST_F(GrDeviceTest, EveryCallRefusesAMissingDevice) {
    // No device is active, and a graph's handle names none.
    const wchar* const series[] = {u"S"};
    const u32 color = 0;
    HGrPerfGraph graph = GrPerfGraphCreate({u"G", 1, series, &color, 0, 1, 0, nullptr});
    // The second handle belongs to a live object of another type. A check for null alone would let
    // it through, so each call has to look at the kind of object before it uses it.
    for (HGrDevice device : {HGrDevice(nullptr), reinterpret_cast<HGrDevice>(graph)}) {
        const Coord4f plane = {0, 0, 1, 0};
        struct Case {
            const char* name;
            std::function<bool()> call;
        };
        // Each lambda answers true if the call got through, which lets one loop expect false for
        // all of them. Calls that don't return bool are compared with what they give on refusal:
        // GR_MODES from GrDeviceGetMode, DDI_ERR_UNKNOWN_COMMAND from GrDeviceReset, and 0 or null
        // from the other getters and from GrDeviceCreate. A new device call belongs in this table,
        // under its exact name, since the expected error is built from it.
        const Case cases[] = {
            {"GrDeviceSetActive", [&] { return GrDeviceSetActive(device); }},
            {"GrDeviceSetMetric", [&] { return GrDeviceSetMetric(device, 0, 0, 1); }},
            {"GrDeviceGetMetric", [&] { return GrDeviceGetMetric(device, 0) != 0; }},
            {"GrDeviceGetModeMetric", [&] { return GrDeviceGetModeMetric(device, 0, 0) != 0; }},
            {"GrDeviceSetMode", [&] { return GrDeviceSetMode(device, 0); }},
            {"GrDeviceGetMode", [&] { return GrDeviceGetMode(device) != GR_MODES; }},
            {"GrDeviceSetParentWindow", [&] { return GrDeviceSetParentWindow(device, nullptr); }},
            {"GrDeviceSetTitle", [&] { return GrDeviceSetTitle(device, u"T"); }},
            {"GrDeviceValidate", [&] { return GrDeviceValidate(device); }},
            {"GrDeviceClear", [&] { return GrDeviceClear(device, 0, 0); }},
            {"GrDeviceFlush", [&] { return GrDeviceFlush(device); }},
            {"GrDevicePresent", [&] { return GrDevicePresent(device); }},
            {"GrDeviceSetViewport", [&] { return GrDeviceSetViewport(device, {0, 0, 1, 1}); }},
            {"GrDeviceSetClipPlanes", [&] { return GrDeviceSetClipPlanes(device, 1, &plane); }},
            {"GrDeviceSetFog", [&] { return GrDeviceSetFog(device, 0, nullptr, nullptr, 0); }},
            {"GrDeviceSetMaterialConstant", [&] { return GrDeviceSetMaterialConstant(device, 1, plane); }},
            {"GrDeviceSetDirection", [&] { return GrDeviceSetDirection(device, {0, 0, 1}, 1); }},
            {"GrDeviceDisableCaps", [&] { return GrDeviceDisableCaps(device, 0x8000); }},
            {"GrDeviceGetWindow", [&] { return GrDeviceGetWindow(device) != nullptr; }},
            {"GrDeviceWindowCommand", [&] { return GrDeviceWindowCommand(device, 0, 0, 0); }},
            {"GrDeviceMinimize", [&] { return GrDeviceMinimize(device); }},
            {"GrDeviceReset", [&] { return GrDeviceReset(device) != DDI_ERR_UNKNOWN_COMMAND; }},
            {"GrDeviceGetResetCount", [&] { return GrDeviceGetResetCount(device) != 0; }},
            {"GrDeviceCreate", [&] { return GrDeviceCreate(GR_INTERFACE_BUILT_IN, 0, device) != nullptr; }},
        };
        for (const Case& c : cases) {
            if (!device && std::string(c.name) == "GrDeviceCreate")
                continue;  // no parent is no error
            // Both handles lead to the same message for a given call, so a line left from the null
            // pass would satisfy the check in the graph pass.
            s_errors.clear();
            EXPECT_FALSE(c.call()) << c.name;
            // The names are plain ASCII, so copying char by char into UTF-16 gives the right text.
            std::string expected = std::string(c.name) + ": ptr";
            EXPECT_TRUE(ErrorSaid(std::u16string(expected.begin(), expected.end()).c_str())) << c.name;
        }
    }
    HandleClose(graph);
    EXPECT_FALSE(GrDeviceHasActive());
}

// ---- Settings ------------------------------------------------------------------------

TEST_F(GrDeviceTest, EachMetricMarksItsChangeBitOnlyForTheCurrentMode) {
    HGrDevice device = Create();
    CIGrDevice* ptr = Ptr(device);
    ASSERT_TRUE(GrDeviceSetMode(device, GR_MODE_WINDOWED));
    // A new device starts with all bits set. Sending the settings first empties the mask, so that
    // single bits can be seen afterwards.
    ASSERT_TRUE(GrDeviceValidate(device));
    ASSERT_EQ(ptr->m_changeMask, 0u);
    // Indexed by metric number. Some metrics share a bit: 6 and 7 both mark 0x200, 8 and 15 mark
    // 0x400, 10 and 11 mark 0x1000. A 0 means the value is stored without anything to send, as for
    // metric 5. An added or moved metric shifts the entries, so the table must change with the
    // enum.
    const u32 expected[GR_METRICS] = {0x1,    0x4,   0x8, 0x20, 0x80, 0, 0x200, 0x200, 0x400, 0x800, 0x1000, 0x1000,
                                      0x2000, 0x4000, 0x10000, 0x400, 0, 0, 0, 0, 0, 0, 0, 0};
    for (u32 metric = 0; metric < GR_METRICS; ++metric) {
        // These two are read only; setting them fails, as the test of bad settings checks.
        if (metric == GR_METRIC_TEXTURE_MAX_CX || metric == GR_METRIC_TEXTURE_MAX_CY)
            continue;
        ptr->m_changeMask = 0;
        // The same value is first stored for the mode that isn't current, which must leave the
        // mask alone, and then for the current one, which must mark exactly the expected bit.
        EXPECT_TRUE(GrDeviceSetMetric(device, GR_MODE_FULL_SCREEN, metric, 5));
        EXPECT_EQ(ptr->m_changeMask, 0u) << "metric " << metric << " of another mode";
        EXPECT_TRUE(GrDeviceSetMetric(device, GR_MODE_WINDOWED, metric, 5));
        EXPECT_EQ(ptr->m_changeMask, expected[metric]) << "metric " << metric;
    }
    ptr->m_changeMask = 0;
    EXPECT_TRUE(GrDeviceSetMode(device, GR_MODE_WINDOWED));
    EXPECT_EQ(ptr->m_changeMask, 0u) << "the same mode changes nothing";
    EXPECT_TRUE(GrDeviceSetMode(device, GR_MODE_FULL_SCREEN));
    // Any metric may differ between two modes, so a real change of mode marks everything for
    // sending.
    EXPECT_EQ(ptr->m_changeMask, 0xFFFFFFFFu);
    EXPECT_EQ(GrDeviceGetMetric(device, GR_METRIC_SIZE_X), 5) << "set before the mode was current";
}

TEST_F(GrDeviceTest, BadSettingsAreRefusedAndChangeNothing) {
    HGrDevice device = Create();
    CIGrDevice* ptr = Ptr(device);
    ASSERT_TRUE(GrDeviceValidate(device));
    struct Case {
        std::function<bool()> call;
        const char16_t* error;
    };
    // The bare numbers are the first values out of range or the read-only metrics: 3 equals
    // GR_MODES, 24 equals GR_METRICS, and 21 and 22 are the largest texture width and height. A
    // count of 1 with null planes is refused, whereas a count of 0 may come with null.
    const Case cases[] = {
        {[&] { return GrDeviceSetMetric(device, GR_MODES, 1, 1); }, u"GrDeviceSetMetric: no such mode"},
        {[&] { return GrDeviceSetMetric(device, 0, GR_METRICS, 1); }, u"GrDeviceSetMetric: no such metric"},
        {[&] { return GrDeviceSetMetric(device, 0, 21, 1); },
         u"GrDeviceSetMetric: the largest texture width is read only"},
        {[&] { return GrDeviceSetMetric(device, 0, 22, 1); },
         u"GrDeviceSetMetric: the largest texture height is read only"},
        {[&] { return GrDeviceSetMode(device, 3); }, u"GrDeviceSetMode: no such mode"},
        {[&] { return GrDeviceGetModeMetric(device, 3, 0) != 0; }, u"GrDeviceGetModeMetric: no such mode"},
        {[&] { return GrDeviceGetMetric(device, 24) != 0; }, u"GrDeviceGetMetric: no such metric"},
        {[&] { return GrDeviceSetTitle(device, nullptr); }, u"GrDeviceSetTitle: title"},
        {[&] { return GrDeviceSetClipPlanes(device, 4, ptr->m_clipPlanes); },
         u"GrDeviceSetClipPlanes: more clip planes than the device takes"},
        {[&] { return GrDeviceSetClipPlanes(device, 1, nullptr); }, u"GrDeviceSetClipPlanes: planes"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(ErrorSaid(c.error)) << std::string(c.error, c.error + std::char_traits<char16_t>::length(c.error));
    }
    EXPECT_EQ(ptr->m_changeMask, 0u);
    // GR_MODES doubles as the value for "no mode set yet", so the refused GrDeviceSetMode left the
    // device without a mode.
    EXPECT_EQ(ptr->m_mode, GR_MODES);
    // Bit n stands for metric n. Had a refused call for metric 21 or 22 stored its value anyway,
    // bit 21 or 22 would show up here beside the expected ones.
    u32 reported = 0;
    for (u32 metric : {GR_METRIC_OCCLUSION_MODE, GR_METRIC_SHADER_LEVEL, GR_METRIC_SIZE_X, GR_METRIC_SIZE_Y,
                       GR_METRIC_PCI_DEVICE, GR_METRIC_PCI_VENDOR, GR_METRIC_ADAPTER_CAPS, GR_METRIC_VIDEO_MEMORY})
        reported |= 1u << metric;
    EXPECT_EQ(ptr->m_setBits[0], reported) << "only the defaults and what the back end reported";
    // The refused clip planes must not leave a half-built command in the queue either.
    EXPECT_EQ(ptr->m_queue[2].Count(), 0u);
}

TEST_F(GrDeviceTest, GettersReportNothingUntilAModeIsSetAndDoNotFlushInsideAFrame) {
    HGrDevice device = Create();
    const u32 id = u32(Ptr(device)->GetId());
    // 77 is a value the back end would not give, so finding it unchanged shows that a failed get
    // leaves the output alone.
    u32 value = 77, mode = 77;
    EXPECT_EQ(DdiDeviceGetMetric(id, GR_METRIC_SIZE_X, &value), 0);
    EXPECT_EQ(DdiDeviceGetMode(id, &mode), 0);
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(GrDeviceGetMetric(device, GR_METRIC_SIZE_X), 0);
    // Without a mode the internal getters fall back to fixed answers: shader level 3 and an aspect
    // of 1. The aspect so never comes from dividing a width by a height that aren't known yet.
    EXPECT_EQ(IGrDeviceGetShaderMetric(id), 3u);
    EXPECT_EQ(IGrDeviceGetAspect(id), 1.0f);

    ASSERT_TRUE(GrDeviceSetMode(device, GR_MODE_WINDOWED));
    EXPECT_EQ(DdiDeviceGetMetric(id, GR_METRIC_SIZE_X, &value), 1);
    // The width comes from what the recorder reported at creation; nobody set it here. The mode
    // only makes the stored metrics visible.
    EXPECT_EQ(value, DDI_RECORDER_WIDTH);
    EXPECT_EQ(DdiDeviceGetMode(id, &mode), 1);
    EXPECT_EQ(mode, GR_MODE_WINDOWED);
    EXPECT_FLOAT_EQ(IGrDeviceGetAspect(id), 640.0f / 480.0f);
    // Perspective projections take the active device's aspect (tangent x / tangent y).
    Coord2f tangents;
    ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_PROJECTION));
    ASSERT_TRUE(GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, 100.0f));
    ASSERT_TRUE(GrTransformGetHalfAngleTangents(&tangents));
    EXPECT_FLOAT_EQ(tangents.x / tangents.y, 640.0f / 480.0f);
    ASSERT_TRUE(GrTransformPop(GR_TRANSFORM_PROJECTION, 1));
    ASSERT_TRUE(GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SHADER_LEVEL, 1));
    EXPECT_EQ(IGrDeviceGetShaderMetric(id), 1u);

    DdiRecorderStartDump();
    ASSERT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    ASSERT_TRUE(GrDeviceFlush(device));
    // The flush ended the sub-frame, but the frame stays open until the present. The getter
    // therefore answers the stored 800 at once, while the back end still works with the old size
    // and sees no second APPLY_SETTINGS.
    ASSERT_TRUE(GrDeviceSetMetric(device, GR_MODE_WINDOWED, GR_METRIC_SIZE_X, 800));
    EXPECT_EQ(GrDeviceGetMetric(device, GR_METRIC_SIZE_X), 800);
    EXPECT_EQ(Lines(), "c1 q2 APPLY_SETTINGS mask=0xFFFFFFFF\nc1 q2 CLEAR flags=1 color=0x00000000\n")
        << "inside the frame the pending size is not sent";
    ASSERT_TRUE(GrDevicePresent(device));
    // By the time this getter returns, outside the frame, the pending size has gone out. The mask
    // 0x00001000 is the size bit alone, because the clear's APPLY_SETTINGS had already emptied the
    // others.
    EXPECT_EQ(GrDeviceGetMode(device), GR_MODE_WINDOWED);
    EXPECT_NE(Lines().find("c1 q2 APPLY_SETTINGS mask=0x00001000\n"), std::string::npos)
        << "outside the frame it is";
}

TEST_F(GrDeviceTest, AFailedApplyKeepsTheMaskAndTheNextSubFrameRetries) {
    HGrDevice device = Create();
    CIGrDevice* ptr = Ptr(device);
    // The recorder now answers this one command with an error until told otherwise, while the
    // other commands go on succeeding.
    DdiRecorderSetResult(DDI_CMD_APPLY_SETTINGS, DDI_ERR_SETTINGS);
    DdiRecorderStartDump();
    EXPECT_FALSE(GrDeviceValidate(device));
    EXPECT_EQ(ptr->m_changeMask, 0xFFFFFFFFu);
    // Refused settings don't stop the drawing: the clear and the present succeed, and the bits
    // stay in the mask. Clearing them on failure would lose the settings for good.
    EXPECT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    EXPECT_TRUE(GrDevicePresent(device));
    EXPECT_EQ(ptr->m_changeMask, 0xFFFFFFFFu) << "the sub-frame's try failed too";

    DdiRecorderSetResult(DDI_CMD_APPLY_SETTINGS, DDI_OK);
    EXPECT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    EXPECT_EQ(ptr->m_changeMask, 0u);
    const std::string lines = Lines();
    size_t tries = 0;
    // Stepping one character past each match keeps find from returning the same one forever. The
    // three tries are GrDeviceValidate, the first clear and the last clear; the present adds none,
    // since its sub-frame had already tried.
    for (size_t at = 0; (at = lines.find("APPLY_SETTINGS mask=0xFFFFFFFF", at)) != std::string::npos; ++at)
        ++tries;
    EXPECT_EQ(tries, 3u) << lines;
}

TEST_F(GrDeviceTest, TheTitleIsKeptAsUtf8) {
    HGrDevice device = Create();
    const u32 id = u32(Ptr(device)->GetId());
    EXPECT_STREQ(DdiDeviceGetTitle(id), "Untitled");
    // A new device has all bits set, which would hide the title's bit, so the mask is emptied by
    // hand without sending anything.
    Ptr(device)->m_changeMask = 0;
    ASSERT_TRUE(GrDeviceSetTitle(device, u"Caf\u00e9 \u65e5\U0001F600"));
    // One character of each UTF-8 length above one byte: U+00E9 becomes C3 A9, U+65E5 becomes E6
    // 97 A5, and U+1F600, two units in UTF-16, must be joined into the single four-byte sequence
    // F0 9F 98 80. Converting the two units separately would give six wrong bytes.
    EXPECT_STREQ(DdiDeviceGetTitle(id), "Caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(Ptr(device)->m_changeMask, u32(GR_CHANGE_TITLE));
}

// ---- Frames and drawing state ----------------------------------------------------------

TEST_F(GrDeviceTest, ViewportAndClipPlanesApplyAtOnceOnlyInsideAFrame) {
    HGrDevice device = Create();
    CIGrDevice* ptr = Ptr(device);
    ASSERT_TRUE(GrDeviceValidate(device));
    DdiRecorderStartDump();
    const Coord4f planes[2] = {{0, 1, 0, -2}, {1, 0, 0, 0.5f}};
    // Outside a frame both calls queue their values with apply=0 and mark their bits, 0x2 and
    // 0x20000. The clear then sends APPLY_SETTINGS with mask 0x00020002 ahead of itself, so the
    // back end puts both to use before it draws.
    EXPECT_TRUE(GrDeviceSetViewport(device, {0, 0, 0.5f, 1}));
    EXPECT_TRUE(GrDeviceSetClipPlanes(device, 1, planes));
    EXPECT_EQ(ptr->m_changeMask, u32(GR_CHANGE_VIEWPORT | GR_CHANGE_CLIP_PLANES));
    EXPECT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    // Inside the sub-frame the settings have already gone out, so the commands carry apply=1 and
    // take effect at their place in the queue. They mark no bits; otherwise the next sub-frame
    // would apply them a second time.
    EXPECT_TRUE(GrDeviceSetViewport(device, {0.25f, 0, 1, 1}));
    EXPECT_TRUE(GrDeviceSetClipPlanes(device, 2, planes));
    // No planes need no array: null is accepted with a count of 0, and this turns clipping off.
    EXPECT_TRUE(GrDeviceSetClipPlanes(device, 0, nullptr));
    EXPECT_EQ(ptr->m_changeMask, 0u) << "sent with the sub-frame's settings; nothing new";
    EXPECT_TRUE(GrDeviceFlush(device));
    EXPECT_EQ(Lines(),
              "c1 q2 SET_VIEWPORT x0=0 y0=0 x1=0.5 y1=1 apply=0\n"
              "c1 q2 SET_CLIP_PLANES apply=0 count=1 plane=(0,1,0,-2)\n"
              "c1 q2 APPLY_SETTINGS mask=0x00020002\n"
              "c1 q2 CLEAR flags=1 color=0x00000000\n"
              "c1 q2 SET_VIEWPORT x0=0.25 y0=0 x1=1 y1=1 apply=1\n"
              "c1 q2 SET_CLIP_PLANES apply=1 count=2 plane=(0,1,0,-2) plane=(1,0,0,0.5)\n"
              "c1 q2 SET_CLIP_PLANES apply=1 count=0\n");
    EXPECT_EQ(ptr->m_clipPlaneCount, 0u);
}

TEST_F(GrDeviceTest, ABadViewportIsRefused) {
    HGrDevice device = Create();
    ASSERT_TRUE(GrDeviceValidate(device));
    const float nan = std::nanf("");
    struct Case {
        Coord4f viewport;
        const char16_t* error;
    };
    // Each row breaks one rule and leaves the others intact. NaN needs its own rows because every
    // ordered comparison with it is false: a check such as x0 < 0 or x0 > x1 would not catch it,
    // while requiring x0 >= 0 and x0 <= x1 does.
    const Case cases[] = {
        {{-0.1f, 0, 1, 1}, u"GrDeviceSetViewport: the viewport (-0.1, 0, 1, 1) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
        {{nan, 0, 1, 1}, u"GrDeviceSetViewport: the viewport (nan, 0, 1, 1) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
        {{0, -1, 1, 1}, u"GrDeviceSetViewport: the viewport (0, -1, 1, 1) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
        {{0.5f, 0, 0.25f, 1}, u"GrDeviceSetViewport: the viewport (0.5, 0, 0.25, 1) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
        {{0, 0, nan, 1}, u"GrDeviceSetViewport: the viewport (0, 0, nan, 1) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
        {{0, 0.5f, 1, 0.25f}, u"GrDeviceSetViewport: the viewport (0, 0.5, 1, 0.25) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
        {{0, 0, 1.5f, 1}, u"GrDeviceSetViewport: the viewport (0, 0, 1.5, 1) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
        {{0, 0, 1, INFINITY}, u"GrDeviceSetViewport: the viewport (0, 0, 1, inf) is not x0 <= x1 and y0 <= y1 within 0 to 1"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(GrDeviceSetViewport(device, c.viewport));
        EXPECT_TRUE(ErrorSaid(c.error));
    }
    // A refused viewport is neither marked as changed nor queued, so the next sub-frame can't pick
    // it up.
    EXPECT_EQ(Ptr(device)->m_changeMask, 0u);
    EXPECT_EQ(Ptr(device)->m_queue[2].Count(), 0u);
}

TEST_F(GrDeviceTest, FogDirectionAndConstantsReachTheBackEnd) {
    HGrDevice device = Create();
    const u32 id = u32(Ptr(device)->GetId());
    ASSERT_TRUE(GrDeviceValidate(device));
    DdiRecorderStartDump();
    const Coord4f colors[2] = {{1, 0, 0, 1}, {0, 0, 1, 0.5f}};
    // Two pairs, one for each color: 10 and 100 come out as range0, 5 and 50 as range1.
    const float ranges[4] = {10, 100, 5, 50};
    EXPECT_TRUE(GrDeviceSetFog(device, 1, colors, ranges, 0.5f));
    // With mode 0 the colors and ranges may be null; the command then carries zeros in their
    // place.
    EXPECT_TRUE(GrDeviceSetFog(device, 0, nullptr, nullptr, 0));
    EXPECT_TRUE(GrDeviceSetDirection(device, {0, 0, 1}, 2));
    EXPECT_TRUE(GrDeviceFlush(device));
    EXPECT_EQ(Lines(),
              "c1 q2 SET_FOG mode=1 color0=(1,0,0,1) color1=(0,0,1,0.5) range0=(10,100) range1=(5,50) param=0.5\n"
              "c1 q2 SET_FOG mode=0 color0=(0,0,0,0) color1=(0,0,0,0) range0=(0,0) range1=(0,0) param=0\n"
              "c1 q2 SET_DIRECTION x=0 y=0 z=1 scale=2\n");

    // Tokens arrive out of order, and 7 comes twice with a different last component. The back
    // end's list must end up sorted by token with one entry each: five calls leave the four
    // entries 7, 30, 50 and 90, and the 2 from the second call for token 7 has replaced the
    // earlier 1.
    for (u32 token : {50u, 7u, 30u, 7u, 90u})
        EXPECT_TRUE(GrDeviceSetMaterialConstant(device, token, {float(token), 0, 0, token == 7 ? 2.0f : 1.0f}));
    u32 count = 0;
    const GrDdiConstant* entries = nullptr;
    DdiDeviceGetMaterialConstants(id, &count, &entries);
    ASSERT_EQ(count, 4u);
    const u32 tokens[] = {7, 30, 50, 90};
    for (u32 i = 0; i < count; ++i) {
        EXPECT_EQ(entries[i].token, tokens[i]);
        EXPECT_EQ(entries[i].value[0], float(tokens[i]));
    }
    EXPECT_EQ(entries[0].value[3], 2.0f);
}

TEST_F(GrDeviceTest, WindowAndDeviceCommandsGoOutAtOnce) {
    HGrDevice device = Create();
    ASSERT_TRUE(GrDeviceValidate(device));
    DdiRecorderStartDump();
    EXPECT_TRUE(GrDeviceDisableCaps(device, 0x8000));
    // The recorder itself answers a null window, so null is no sign of failure here; the
    // GET_WINDOW line in the dump shows that the question reached it.
    EXPECT_EQ(GrDeviceGetWindow(device), nullptr);
    EXPECT_TRUE(GrDeviceWindowCommand(device, DDI_WINDOW_IME_ENABLE, 0, 0));
    EXPECT_TRUE(GrDeviceMinimize(device));
    EXPECT_EQ(GrDeviceReset(device), DDI_OK);
    // No flush comes before the compare, so these commands can't have waited in the queue. In the
    // dump, q- marks the two that go to the device without a queue.
    EXPECT_EQ(Lines(),
              "c1 q2 DISABLE_CAPS caps=0x00008000\n"
              "c1 q2 GET_WINDOW window=ptr\n"
              "c1 q2 WINDOW command=1 arg1=0 arg2=0\n"
              "c1 q- MINIMIZE\n"
              "c1 q- RESET\n");
    EXPECT_EQ(GrDeviceGetResetCount(device), 1u);

    // The clear leaves the device drawing. From here to a flush, calls that need an answer from an
    // idle device are refused instead of waiting, and a null window now comes with an error line.
    ASSERT_TRUE(GrDeviceClear(device, CLEAR_COLOR, 0));
    EXPECT_EQ(GrDeviceGetWindow(device), nullptr);
    EXPECT_TRUE(ErrorSaid(u"GrDeviceGetWindow: the device is still drawing (flush it first)"));
    EXPECT_FALSE(GrDeviceWindowCommand(device, DDI_WINDOW_IME_ENABLE, 0, 0));
    EXPECT_FALSE(GrDeviceMinimize(device));
    EXPECT_FALSE(GrDeviceValidate(device));
    EXPECT_TRUE(ErrorSaid(u"GrDeviceValidate: the device is still drawing (flush it first)"));
}

TEST_F(GrDeviceTest, ThePresentAfterAResetNoticeTellsTheBackEndOnce) {
    HGrDevice device = Create();
    const u32 id = u32(Ptr(device)->GetId());
    // Stands for a reset that the back end noticed by itself. It raises the same count as
    // GrDeviceReset does, and the next present passes the news on.
    DdiDeviceNotifyReset(id);
    EXPECT_EQ(GrDeviceGetResetCount(device), 1u);
    DdiRecorderStartDump();
    ASSERT_TRUE(GrDevicePresent(device));
    ASSERT_TRUE(GrDevicePresent(device));
    std::string lines = Lines();
    size_t first = lines.find("PRESENT reset=1");
    EXPECT_NE(first, std::string::npos);
    // Searching from the first match proves the order: the present without the flag comes after
    // the one with it. If the first search found nothing, this one starts at npos and fails as
    // well.
    EXPECT_NE(lines.find("PRESENT reset=0", first), std::string::npos);
    EXPECT_FALSE(Ptr(device)->InFrame());
}

TEST_F(GrDeviceTest, FrameTimeSmoothingPassesLongFramesAndConvergesOnShortOnes) {
    // The average and the carried error live outside any device, so what earlier frames left
    // behind has to be dropped first.
    IGrFrameTimeSmoothReset();
    EXPECT_EQ(IGrFrameTimeSmooth(0.5f), 0.5f);
    EXPECT_EQ(IGrFrameTimeSmooth(0.5f), 0.5f);
    float smoothed = 0;
    // An eighth of the gap closed per frame, as worked out below, leaves (7/8)^200 of it, about
    // 2.5e-12, far inside the tolerance.
    for (int i = 0; i < 200; ++i)
        smoothed = IGrFrameTimeSmooth(1.0f / 60.0f);
    EXPECT_NEAR(smoothed, 1.0f / 60.0f, 1e-6f);
    // The error carried so far comes out with the next long frame, then is gone.
    IGrFrameTimeSmoothReset();
    float first = IGrFrameTimeSmooth(0.01f);  // average 0.03 + (0.01 - 0.03) / 8
    EXPECT_FLOAT_EQ(first, 0.0275f);
    // The short frame answered 0.0275 for a real 0.01, so -0.0175 is still owed and the long frame
    // gives 0.9825. The two answers add up to 1.01, the time that really passed: smoothing moves
    // time between frames but doesn't create or lose it.
    EXPECT_FLOAT_EQ(IGrFrameTimeSmooth(1.0f), 1.0f + (0.01f - 0.0275f));
    EXPECT_EQ(IGrFrameTimeSmooth(1.0f), 1.0f);
}

TEST_F(GrDeviceTest, PresentRunsTheEndOfFrameStepsInOrder) {
    // The hooks' lambdas capture nothing, so what they write to must be static. It would also keep
    // its contents if the test ran again, hence the clear.
    static std::vector<int> s_steps;
    s_steps.clear();
    IGrDeviceSetHook(GR_DEVICE_HOOK_FONTS, [] { s_steps.push_back(0); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_LIGHTS, [] { s_steps.push_back(1); });
    // Number 2 is left out on purpose: that step is the counters' own, not a hook, and the frame
    // counter further down shows that it ran.
    IGrDeviceSetHook(GR_DEVICE_HOOK_TEXTURE_BLITS, [] { s_steps.push_back(3); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_MATERIALS, [] { s_steps.push_back(4); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_TEXTURES_2D, [] { s_steps.push_back(5); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_TEXTURES_CUBE, [] { s_steps.push_back(6); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_COLOR_RAMPS, [] { s_steps.push_back(7); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_LIGHTS_SUB_FRAME, [] { s_steps.push_back(10); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_LAST_DEVICE, [] { s_steps.push_back(20); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_FRUSTUM_ADD_USER, [] { s_steps.push_back(30); });
    IGrDeviceSetHook(GR_DEVICE_HOOK_FRUSTUM_REMOVE_USER, [] { s_steps.push_back(31); });
    HGrDevice device = Create();
    u32 frames = g_grPerfCounters[GR_COUNTER_FRAMES];
    ASSERT_TRUE(GrDevicePresent(device));
    EXPECT_EQ(g_grPerfCounters[GR_COUNTER_FRAMES], frames + 1) << "the counters' step ran";
    Close(device);
    // The list spans the device's whole life. 30 and 31 enclose it as the frustum gains and loses
    // a user, 10 opens the sub-frame, and 0 to 7 are the present's steps. Closing then runs the
    // fonts' hook a second time, before 20 tells that the last device is gone.
    EXPECT_EQ(s_steps, (std::vector<int>{30, 10, 0, 1, 3, 4, 5, 6, 7, 0, 20, 31}));
}

}  // namespace
