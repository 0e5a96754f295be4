/*
 * Tests lights, the 32 slots through which they are sent to a device, and the zones that group
 * them. A typical test makes lights with the fixture's helpers, collects those reaching a small
 * box into a mask of slots, and compares the SET_LIGHT lines the recorder wrote. Sent() empties
 * that record, so calling it also separates one step from the next. The slot registry and the
 * default and current zones are shared state, hence SetUp clears the registry, and TearDown closes
 * what the helpers remembered and checks that both zones are gone.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Engine/Gr/GrLight.h"
#include "Engine/Gr/tests/GrDeviceFixture.h"

namespace {

using namespace grtest;

// As a range this means no limit: an omni light given it is kept in its zone's list and not in the
// tree.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
constexpr u8 WHITE[3] = {255, 255, 255};

class GrLightTest : public GrDeviceTest {
protected:
    void SetUp() override {
        GrDeviceTest::SetUp();
        GrLightStartup();
        // Every test starts from slots 0..31 in order, all free.
        IGrLightRegistry().Clear();
        m_device = Create();
        ASSERT_TRUE(m_device);
        m_deviceId = u32(Ptr(m_device)->GetId());
        // Started last, so that the commands of creating the device do not turn up in a test's
        // first Sent().
        DdiRecorderStartDump();
    }
    void TearDown() override {
        // The default zone has no handle in m_zones. Closing the lights is what ends it, which the
        // two expectations below rely on; a test that closes a light itself must therefore take it
        // out of m_lights.
        for (HGrLight light : m_lights)
            HandleClose(light);
        for (HGrLightZone zone : m_zones)
            HandleClose(zone);
        EXPECT_FALSE(IGrLightGetDefaultZone()) << "the default zone dies with its last light";
        EXPECT_FALSE(IGrLightGetCurrentZone());
        GrLightEndFrame();  // nothing carried into the next test
        GrDeviceTest::TearDown();
    }

    HGrLight Light(u32 type, const u8 color[3] = WHITE, float intensity = 1.0f, HGrLightZone zone = nullptr) {
        HGrLight light =
            zone ? GrLightCreateInZone(zone, type, color, intensity) : GrLightCreate(type, color, intensity);
        // A refused creation gives null and is not remembered, so TearDown has nothing to close
        // for it.
        if (light)
            m_lights.push_back(light);
        return light;
    }
    HGrLight Omni(const Coord3f& at, float far, HGrLightZone zone = nullptr) {
        HGrLight light = Light(GR_LIGHT_OMNI, WHITE, 1.0f, zone);
        // The false flag takes the position as given, bypassing the world matrix. The finite far
        // range set next is what makes the light eligible for the tree of a zone with bounds.
        EXPECT_TRUE(GrLightSetPosition(light, at, false));
        EXPECT_TRUE(GrLightSetRange(light, 0.0f, far));
        return light;
    }
    HGrLightZone Zone(u32 flags) {
        HGrLightZone zone = GrLightZoneCreate(flags);
        m_zones.push_back(zone);
        return zone;
    }
    static CIGrLight* LightPtr(HGrLight light) {
        // Goes behind the opaque handle to the object itself, so tests can check fields and call
        // Acquire, which the handle functions do not offer here.
        return static_cast<CIGrLight*>(HandleGetObject(light, GR_LIGHT_KEY));
    }
    static CIGrLightZone* ZonePtr(HGrLightZone zone) {
        return static_cast<CIGrLightZone*>(HandleGetObject(zone, GR_LIGHT_ZONE_KEY));
    }
    static GrBound Box(const Coord3f& center, float half) {
        GrBound bound{};
        EXPECT_TRUE(bound.SetBox(center - Coord3f{half, half, half}, center + Coord3f{half, half, half}));
        return bound;
    }
    // The lights of an item at the point; *mask its slots.
    bool Collect(const Coord3f& at, u32* mask, CIGrLightZone* model = nullptr, CIGrLightZone* additional = nullptr,
                 bool* tooMany = nullptr) {
        // Starts at 0 for each call, so a collection begins with no slot taken by the item. The
        // item is a box reaching 1 unit to each side of the point, and the true passed below lets
        // omni lights in.
        u32 used = 0;
        bool many = false;
        bool ok = GrLightCollect(m_deviceId, model, additional, Box(at, 1.0f), true, mask, &used, &many);
        if (tooMany)
            *tooMany = many;
        return ok;
    }
    // The commands sent since the last call, without the context and queue columns.
    std::string Sent() {
        // Commands wait in the device's queues; without the flush they would be missing here and
        // show up in a later step.
        Ptr(m_device)->FlushQueues();
        std::string lines = Lines(), out;
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            std::string line = lines.substr(at, end - at);
            // The inner find gives the first space and the outer one the second, so the text kept
            // starts at the third column, which is the command's name.
            out += line.substr(line.find(' ', line.find(' ') + 1) + 1) + "\n";
            at = end + 1;
        }
        return out;
    }

    HGrDevice m_device = nullptr;
    u32 m_deviceId = 0;
    std::vector<HGrLight> m_lights;
    std::vector<HGrLightZone> m_zones;
};

// ---- Creation and setters --------------------------------------------------------------

TEST_F(GrLightTest, ColourBytesAreScaledByIntensityInTheOrderGiven) {
    // A byte becomes byte / 255 * intensity: 128 at intensity 2 gives 1.00392 and at intensity 1
    // gives 0.501961. Likewise the ambient byte 51 at intensity 5 gives exactly 1.
    const u8 orange[3] = {255, 128, 0};
    HGrLight light = Light(GR_LIGHT_DIRECTIONAL, orange, 2.0f);
    ASSERT_TRUE(light);
    // A new light keeps its creation colour; ambient and direction start at 0.
    u32 mask;
    ASSERT_TRUE(Collect({0, 0, 0}, &mask));
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(Sent(),
              "SET_LIGHT slot=0 type=0 color=(2,1.00392,0) ambient=(0,0,0) position=(0,0,0) near=inf far=inf\n");

    const u8 blue[3] = {0, 0, 51};
    ASSERT_TRUE(GrLightSetColor(light, orange, 1.0f));
    ASSERT_TRUE(GrLightSetAmbient(light, blue, 5.0f));
    // The two setters made the held slot stale, so this collection sends the light once more, into
    // the same slot and with both changes in one command.
    ASSERT_TRUE(Collect({0, 0, 0}, &mask));
    EXPECT_EQ(Sent(),
              "SET_LIGHT slot=0 type=0 color=(1,0.501961,0) ambient=(0,0,1) position=(0,0,0) near=inf far=inf\n");
    EXPECT_TRUE(s_errors.empty());
    EXPECT_EQ(IGrLightGetCurrentZone(), IGrLightGetDefaultZone()) << "the first light made the default zone current";
}

TEST_F(GrLightTest, WorldFlagGoesThroughTheCurrentWorldMatrix) {
    HGrLight omni = Light(GR_LIGHT_OMNI);
    HGrLight sun = Light(GR_LIGHT_DIRECTIONAL);
    ASSERT_TRUE(GrTransformPush(GR_TRANSFORM_WORLD));
    ASSERT_TRUE(GrTransformTranslate(GR_TRANSFORM_WORLD, {10, 0, 0}));
    ASSERT_TRUE(GrTransformRotate(GR_TRANSFORM_WORLD, float(M_PI / 2), {0, 0, 1}));  // x -> y
    EXPECT_TRUE(GrLightSetPosition(omni, {1, 0, 0}, true));
    // Length 2 on purpose: after normalising, the stored vector must have length 1, which the last
    // check sees on the y axis.
    EXPECT_TRUE(GrLightSetDirection(sun, {2, 0, 0}, true));
    // The expected values come from the transform functions themselves and have to be worked out
    // before the pop below removes the matrix.
    Coord3f point = {1, 0, 0}, vector = {1, 0, 0};
    ASSERT_TRUE(GrTransformCoord(GR_TRANSFORM_WORLD, false, 1, &point));
    ASSERT_TRUE(GrTransformVector(GR_TRANSFORM_WORLD, false, 1, &vector));
    ASSERT_TRUE(GrTransformPop(GR_TRANSFORM_WORLD, 1));
    const Coord3f& p = LightPtr(omni)->m_data.position;
    // A directional light keeps its direction in the position field; there is no separate one to
    // read.
    const Coord3f& d = LightPtr(sun)->m_data.position;
    EXPECT_FLOAT_EQ(p.x, point.x);
    EXPECT_FLOAT_EQ(p.y, point.y);
    EXPECT_FLOAT_EQ(p.z, point.z);
    EXPECT_NEAR(d.x, vector.x, 0.005) << "translation ignored, normalised (fast root)";
    EXPECT_NEAR(d.y, vector.y, 0.005);
    EXPECT_NEAR(d.z, vector.z, 0.005);
    EXPECT_NEAR(std::fabs(d.y), 1.0f, 0.005);
}

TEST_F(GrLightTest, BadInputIsRefusedAndChangesNothing) {
    HGrLight omni = Light(GR_LIGHT_OMNI);
    HGrLight sun = Light(GR_LIGHT_DIRECTIONAL);
    ASSERT_TRUE(GrLightSetPosition(omni, {1, 2, 3}, false));
    ASSERT_TRUE(GrLightSetDirection(sun, {0, 1, 0}, false));
    // Whole copies, compared byte by byte at the end, so a refused call that altered some other
    // field would be noticed too.
    const GrLightData omniBefore = LightPtr(omni)->m_data, sunBefore = LightPtr(sun)->m_data;
    // Each row is a lambda without captures, which converts to a plain function pointer; it gets
    // the omni light first and the directional one second. The direction 1e-30 is not zero, but
    // its square, 1e-60, is below the smallest float, so it is refused like a zero vector.
    struct Case {
        bool (*call)(HGrLight, HGrLight);
        const char16_t* error;
    } cases[] = {
        {[](HGrLight, HGrLight) { return GrLightCreate(2, WHITE, 1) != nullptr; },
         u"GrLightCreate: no such light type"},
        {[](HGrLight o, HGrLight) { return GrLightSetDirection(o, {0, 0, 1}, false); },
         u"GrLightSetDirection: m_type == GR_LIGHT_DIRECTIONAL"},
        {[](HGrLight, HGrLight s) { return GrLightSetPosition(s, {0, 0, 1}, false); },
         u"GrLightSetPosition: m_type != GR_LIGHT_DIRECTIONAL"},
        {[](HGrLight, HGrLight s) { return GrLightSetRange(s, 0, 1); },
         u"GrLightSetRange: m_type != GR_LIGHT_DIRECTIONAL"},
        {[](HGrLight, HGrLight s) { return GrLightSetDirection(s, {0, 0, 0}, false); },
         u"GrLightSetDirection: direction has a finite non-zero length"},
        {[](HGrLight, HGrLight s) { return GrLightSetDirection(s, {NAN_F, 0, 1}, false); },
         u"GrLightSetDirection: direction has a finite non-zero length"},
        {[](HGrLight, HGrLight s) { return GrLightSetDirection(s, {1e-30f, 0, 0}, false); },
         u"GrLightSetDirection: direction has a finite non-zero length"},
        {[](HGrLight o, HGrLight) { return GrLightSetPosition(o, {0, NAN_F, 0}, false); },
         u"GrLightSetPosition: position has no NaN coordinate"},
        {[](HGrLight o, HGrLight) { return GrLightSetRange(o, NAN_F, 1); }, u"GrLightSetRange: range is not NaN"},
        {[](HGrLight o, HGrLight) { return GrLightSetRange(o, 0, NAN_F); }, u"GrLightSetRange: range is not NaN"},
        {[](HGrLight, HGrLight) { return GrLightSetColor(nullptr, WHITE, 1); }, u"GrLightSetColor: ptr"},
    };
    for (const Case& c : cases) {
        // Cleared for each row, or a message from an earlier row could satisfy ErrorSaid; several
        // rows expect the same text.
        s_errors.clear();
        EXPECT_FALSE(c.call(omni, sun)) << std::string(c.error, c.error + std::char_traits<char16_t>::length(c.error));
        EXPECT_TRUE(ErrorSaid(c.error)) << (s_errors.empty() ? "no error" : "another error");
    }
    EXPECT_EQ(memcmp(&LightPtr(omni)->m_data, &omniBefore, sizeof(GrLightData)), 0);
    EXPECT_EQ(memcmp(&LightPtr(sun)->m_data, &sunBefore, sizeof(GrLightData)), 0);
    EXPECT_EQ(m_lights.size(), 2u);
}

TEST_F(GrLightTest, ACopyHasEveryFieldInTheSameZone) {
    HGrLightZone zone = Zone(0);
    HGrLight light = Omni({1, 2, 3}, 5, zone);
    // Disabled before the copy is made, so that the copy's enabled state is seen to come from the
    // original and not from a default.
    ASSERT_TRUE(GrLightDisable(light));
    HGrLight copy = GrLightCopy(light);
    ASSERT_TRUE(copy);
    // GrLightCopy bypasses the Light() helper, so the handle is added by hand for TearDown to
    // close.
    m_lights.push_back(copy);
    EXPECT_NE(copy, light);
    EXPECT_EQ(memcmp(&LightPtr(copy)->m_data, &LightPtr(light)->m_data, sizeof(GrLightData)), 0);
    EXPECT_EQ(LightPtr(copy)->m_zone, ZonePtr(zone));
    EXPECT_FALSE(LightPtr(copy)->m_enabled);
    EXPECT_FALSE(ZonePtr(zone)->m_lights.Head()) << "a disabled copy stays out of the list";
    ASSERT_TRUE(GrLightEnable(copy));
    // The original is still disabled, so the copy is the list's head.
    EXPECT_EQ(ZonePtr(zone)->m_lights.Head(), LightPtr(copy));
}

// ---- Slots and sending -------------------------------------------------------------------

TEST_F(GrLightTest, ALightIsSentOnlyWhenItsSlotDoesNotHoldIt) {
    HGrLight light = Omni({0, 0, 0}, 10);
    u32 mask;
    ASSERT_TRUE(Collect({0, 0, 0}, &mask));
    EXPECT_EQ(Sent(), "SET_LIGHT slot=0 type=1 color=(1,1,1) ambient=(0,0,0) position=(0,0,0) near=0 far=10\n");
    // The item has moved but the light has not: slot 0 still holds it unchanged, so nothing is
    // sent. What counts is the light's data, not the item's place.
    ASSERT_TRUE(Collect({1, 0, 0}, &mask));
    EXPECT_TRUE(GrLightSetPosition(light, {0, 0, 0}, false));
    EXPECT_TRUE(GrLightSetRange(light, 0, 10));
    ASSERT_TRUE(Collect({0, 1, 0}, &mask));
    EXPECT_EQ(Sent(), "") << "the same position and range again change nothing";

    // Intensity 0 changes the stored colour to black, which makes the slot stale. The light is
    // still collected and sent; black lights are not dropped.
    ASSERT_TRUE(GrLightSetColor(light, WHITE, 0.0f));
    ASSERT_TRUE(Collect({0, 0, 0}, &mask));
    EXPECT_EQ(Sent(), "SET_LIGHT slot=0 type=1 color=(0,0,0) ambient=(0,0,0) position=(0,0,0) near=0 far=10\n");

    // The end of a sub-frame forgets every slot: each light in use goes out again.
    HGrLight sun = Light(GR_LIGHT_DIRECTIONAL);
    ASSERT_TRUE(Collect({0, 0, 0}, &mask));
    EXPECT_EQ(mask, 3u);
    // The result is thrown away: this clears the sun's first command, and the Lines() after the
    // flush clears whatever the flush itself recorded. What remains for the last check is the
    // resend alone.
    Sent();
    ASSERT_TRUE(GrDeviceFlush(m_device));
    Lines();
    ASSERT_TRUE(Collect({0, 0, 0}, &mask));
    // The directional light is visited first, so its line leads although its slot number is
    // higher. Both return to the slots they had before the flush.
    EXPECT_EQ(Sent(),
              "SET_LIGHT slot=1 type=0 color=(1,1,1) ambient=(0,0,0) position=(0,0,0) near=inf far=inf\n"
              "SET_LIGHT slot=0 type=1 color=(0,0,0) ambient=(0,0,0) position=(0,0,0) near=0 far=10\n");
    (void)sun;
}

TEST_F(GrLightTest, SlotsAreReusedLeastRecentlyUsedFirst) {
    HGrLight a = Light(GR_LIGHT_DIRECTIONAL), b = Light(GR_LIGHT_DIRECTIONAL), c = Light(GR_LIGHT_DIRECTIONAL);
    CIGrLight* lights[] = {LightPtr(a), LightPtr(b), LightPtr(c)};
    // A set bit marks a slot the item already uses. With bits 2 to 31 set, three lights compete
    // for two slots, which forces reuse.
    const u32 onlyTwo = ~3u;  // slots 0 and 1 free for the item
    const struct Step {
        int light;
        u32 used;
        u32 slot;
        bool sent;
    } steps[] = {
        {0, onlyTwo, 0, true},       // A: the front slot
        {1, onlyTwo, 1, true},       // B: the next one
        {0, onlyTwo, 0, false},      // A: still held, now the most recent
        {2, onlyTwo, 1, true},       // C: takes B's slot, the least recent
        {1, onlyTwo, 0, true},       // B: takes A's
        {1, onlyTwo, 0, false},      // B: held
        {2, onlyTwo | 1, 1, false},  // C: held, whatever the item uses
        {0, onlyTwo | 1, 1, true},   // A: the item uses slot 0, so C's slot 1
        {2, ~0u, 32, false},         // no slot left
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "light " << s.light << " used " << std::hex << s.used);
        // Acquire returns the slot, or 32 when there is none. In the last step light C has nothing
        // to fall back on: A took slot 1 from it in the step before, and the mask leaves no other
        // slot.
        EXPECT_EQ(lights[s.light]->Acquire(m_deviceId, s.used), s.slot);
        std::string sent = Sent();
        // One comparison covers both outcomes: a sent light must have its command at the very
        // start, and an unsent one must not. The check below adds that an unsent light records
        // nothing at all.
        EXPECT_EQ(sent.find("SET_LIGHT slot=" + std::to_string(s.slot)) == 0, s.sent) << sent;
        if (!s.sent) {
            EXPECT_EQ(sent, "");
        }
    }
}

TEST_F(GrLightTest, AnInvalidatedSlotComesFirstAndIsTakenBackByItsLight) {
    HGrLight a = Light(GR_LIGHT_DIRECTIONAL), b = Light(GR_LIGHT_DIRECTIONAL);
    ASSERT_EQ(LightPtr(a)->Acquire(m_deviceId, 0), 0u);
    ASSERT_EQ(LightPtr(b)->Acquire(m_deviceId, 0), 1u);
    ASSERT_TRUE(GrLightSetColor(b, WHITE, 0.5f));
    u32 order[GR_LIGHT_SLOTS];
    // After the two calls to Acquire the order was 2 to 31, then 0, then 1. The colour change
    // moves slot 1 from the back to the front, which leaves slot 0 last.
    IGrLightRegistry().UseOrder(order);
    EXPECT_EQ(order[0], 1u) << "the invalidated slot moved to the front";
    EXPECT_EQ(order[GR_LIGHT_SLOTS - 1], 0u);
    Sent();
    EXPECT_EQ(LightPtr(b)->Acquire(m_deviceId, 1u << 1), 1u) << "back into its free slot, though the item uses it";
    EXPECT_EQ(Sent().find("SET_LIGHT slot=1 "), 0u) << "and sent again";
    ASSERT_TRUE(GrLightSetColor(b, WHITE, 0.25f));
    EXPECT_EQ(LightPtr(b)->Acquire(m_deviceId, ~0u), 1u) << "even when the item uses every slot";
    // Taken by another light meanwhile, the slot is no longer its own.
    HGrLight c = Light(GR_LIGHT_DIRECTIONAL);
    // Slot 1 is stale again and at the front, so c, whose item uses slot 0, takes it. For b both 0
    // and 1 are now excluded, and the next in the order is 2.
    ASSERT_TRUE(GrLightSetColor(b, WHITE, 0.5f));
    EXPECT_EQ(LightPtr(c)->Acquire(m_deviceId, 1u << 0), 1u) << "the front slot the item does not use";
    EXPECT_EQ(LightPtr(b)->Acquire(m_deviceId, 1u << 0 | 1u << 1), 2u);
    // A dying light lets go of its slot, so no later light at its address passes for it.
    CIGrLight* ptr = LightPtr(a);
    HandleClose(a);
    // Closed by the test itself, so it must leave the list or TearDown would close the handle a
    // second time.
    std::erase(m_lights, a);
    EXPECT_NE(IGrLightRegistry().Owner(0), ptr);
    EXPECT_FALSE(IGrLightRegistry().Owner(0));
}

TEST_F(GrLightTest, The33rdLightOfOneItemFailsItsCollection) {
    // The zone lets the default zone's lights in, but this test makes none there, so the mask
    // counts this zone's lights alone.
    HGrLightZone zone = Zone(0);
    for (u32 i = 0; i < GR_LIGHT_SLOTS; ++i)
        Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, zone);
    u32 mask;
    // With 32 lights each one gets a slot and the mask is full. The next light finds no slot left,
    // and the collection returns false without logging.
    EXPECT_TRUE(Collect({0, 0, 0}, &mask, ZonePtr(zone)));
    EXPECT_EQ(mask, 0xFFFFFFFFu);
    Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, zone);
    EXPECT_FALSE(Collect({0, 0, 0}, &mask, ZonePtr(zone)));
    EXPECT_TRUE(s_errors.empty()) << "running out of slots is the caller's decision";
}

// ---- Zones -------------------------------------------------------------------------------

TEST_F(GrLightTest, AModelZoneGetsTheDefaultZonesLightsUnlessItsFlagSaysNo) {
    HGrLight global = Light(GR_LIGHT_DIRECTIONAL);
    HGrLightZone open = Zone(0), closed = Zone(GR_LIGHT_ZONE_NO_DEFAULT), own = Zone(0);
    HGrLight inOpen = Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, open);
    HGrLight inClosed = Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, closed);
    HGrLight inOwn = Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, own);
    u32 slotOf[4];
    const HGrLight all[] = {global, inOpen, inClosed, inOwn};
    // Acquiring up front fixes which bit belongs to which light and sends all four now. The
    // collections below then find each light in its slot, so any further command would point to a
    // needless resend.
    for (u32 i = 0; i < 4; ++i)
        slotOf[i] = LightPtr(all[i])->Acquire(m_deviceId, 0);
    Sent();
    const u32 g = 1u << slotOf[0], o = 1u << slotOf[1], c = 1u << slotOf[2], w = 1u << slotOf[3];
    // The model zone's flag alone decides about the default zone. With the closed model and the
    // additional zone, the global light stays out although the additional zone's own flag would
    // admit it. A null model stands for the current zone, which here is the default one.
    const struct {
        CIGrLightZone* model;
        CIGrLightZone* additional;
        u32 mask;
    } cases[] = {
        {ZonePtr(open), nullptr, o | g},
        {ZonePtr(closed), nullptr, c},
        {nullptr, nullptr, g},                  // the current zone: the default, once
        {IGrLightGetDefaultZone(), nullptr, g},
        {ZonePtr(closed), ZonePtr(own), w | c},
        {nullptr, ZonePtr(own), w | g},
    };
    for (const auto& k : cases) {
        u32 mask;
        EXPECT_TRUE(Collect({0, 0, 0}, &mask, k.model, k.additional));
        EXPECT_EQ(mask, k.mask);
    }
    EXPECT_EQ(Sent(), "") << "nothing was collected twice or sent again";
}

TEST_F(GrLightTest, AZoneWithBoundsKeepsFiniteOmniLightsInItsTree) {
    HGrLightZone zone = Zone(GR_LIGHT_ZONE_NO_DEFAULT);
    HGrLight nearby = Omni({0, 0, 0}, 5, zone);
    HGrLight unbounded = Light(GR_LIGHT_OMNI, WHITE, 1.0f, zone);
    HGrLight sun = Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, zone);
    // Setting bounds sorts the lights already present: the finite omni light moves from the list
    // into the tree, and the other two stay listed. The light made afterwards goes into the tree
    // directly.
    ASSERT_TRUE(GrLightZoneSetBounds(zone, {-100, -100, -100}, {100, 100, 100}));
    HGrLight later = Omni({50, 0, 0}, 5, zone);
    CIGrLightZone* z = ZonePtr(zone);
    EXPECT_TRUE(LightPtr(nearby)->m_treeObject && LightPtr(later)->m_treeObject);
    EXPECT_FALSE(LightPtr(unbounded)->m_treeObject);
    EXPECT_EQ(z->m_lights.Head(), LightPtr(sun));
    EXPECT_EQ(z->m_lights.Tail(), LightPtr(unbounded)) << "only the infinite omni light stays listed";

    // The slots are learned first, so the masks expected below can be written as sums of known
    // bits.
    const u32 always = 1u << LightPtr(unbounded)->Acquire(m_deviceId, 0) | 1u << LightPtr(sun)->Acquire(m_deviceId, 0);
    const u32 nearBit = 1u << LightPtr(nearby)->Acquire(m_deviceId, 0);
    const u32 laterBit = 1u << LightPtr(later)->Acquire(m_deviceId, 0);
    // The item at x = 2 spans 1 to 3, inside the first light's radius of 5. At x = 20 it spans 19
    // to 21, past the first light's reach at 5 and short of the second's at 45, so the two listed
    // lights remain.
    const struct {
        Coord3f at;
        u32 mask;
    } cases[] = {
        {{2, 0, 0}, always | nearBit},
        {{52, 1, 0}, always | laterBit},
        {{-80, 80, 0}, always},
        {{20, 0, 0}, always},  // between the two
    };
    for (const auto& k : cases) {
        u32 mask;
        EXPECT_TRUE(Collect(k.at, &mask, z));
        EXPECT_EQ(mask, k.mask) << k.at.x;
    }

    // Moves, range changes and disabling keep the tree right.
    ASSERT_TRUE(GrLightSetPosition(nearby, {-80, 80, 0}, false));
    u32 mask;
    EXPECT_TRUE(Collect({-80, 80, 0}, &mask, z));
    EXPECT_EQ(mask, always | nearBit);
    ASSERT_TRUE(GrLightDisable(nearby));
    EXPECT_TRUE(Collect({-80, 80, 0}, &mask, z));
    EXPECT_EQ(mask, always);
    // An infinite range takes the light out of the tree and puts it at the tail of the list,
    // behind the directional light.
    ASSERT_TRUE(GrLightSetRange(later, INF, INF));
    EXPECT_FALSE(LightPtr(later)->m_treeObject);
    EXPECT_EQ(z->m_lights.Tail(), LightPtr(later));
    // New bounds: the tree's lights survive the change of tree.
    ASSERT_TRUE(GrLightEnable(nearby));
    // Finite again, so both omni lights are tree objects when the bounds are replaced on the next
    // line.
    ASSERT_TRUE(GrLightSetRange(later, 0, 5));
    ASSERT_TRUE(GrLightZoneSetBounds(zone, {-200, -200, -200}, {200, 200, 200}));
    EXPECT_TRUE(Collect({-80, 80, 0}, &mask, z));
    EXPECT_EQ(mask, always | nearBit);
    // A negative range reaches nothing, and its light survives a change of tree.
    ASSERT_TRUE(GrLightSetRange(later, 0, -5));
    ASSERT_TRUE(GrLightZoneSetBounds(zone, {-100, -100, -100}, {100, 100, 100}));
    EXPECT_TRUE(LightPtr(later)->m_treeObject);
    EXPECT_TRUE(Collect({50, 0, 0}, &mask, z));
    EXPECT_EQ(mask, always);
    // Comparisons with NaN are false, so the y axis fails the test of minimum below maximum and
    // the call is refused.
    EXPECT_FALSE(GrLightZoneSetBounds(zone, {0, 0, 0}, {1, NAN_F, 1}));
    EXPECT_TRUE(ErrorSaid(u"GrLightZoneSetBounds: the minimum is not below the maximum on every axis"));
}

TEST_F(GrLightTest, AZoneCopyOwnsCopiesOfTheEnabledLights) {
    HGrLightZone zone = Zone(GR_LIGHT_ZONE_NO_DEFAULT);
    ASSERT_TRUE(GrLightZoneSetBounds(zone, {-100, -100, -100}, {100, 100, 100}));
    Omni({0, 0, 0}, 5, zone);
    Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, zone);
    HGrLight off = Light(GR_LIGHT_DIRECTIONAL, WHITE, 1.0f, zone);
    ASSERT_TRUE(GrLightDisable(off));

    CIGrLightZone* copy = IGrLightZoneCopy(ZonePtr(zone));
    ASSERT_TRUE(copy);
    // The copy comes back with a count of 0. This reference makes it 1, and the Release at the end
    // drops it to 0 and frees the copy.
    copy->AddRef();
    EXPECT_EQ(copy->GetRefCount(), 1) << "the copied lights hold no reference back";
    EXPECT_EQ(copy->m_flags, GR_LIGHT_ZONE_NO_DEFAULT);
    EXPECT_TRUE(copy->m_tree);
    // Two out of three: the disabled light is not copied.
    ASSERT_EQ(copy->m_owned.Count(), 2u);
    u32 mask;
    EXPECT_TRUE(Collect({1, 0, 0}, &mask, copy));
    // The copies' slots are not known in advance, so the bits are counted. At x = 1 both lights
    // reach the item; at x = 90 the omni light with radius 5 does not.
    EXPECT_EQ(__builtin_popcount(mask), 2);
    EXPECT_TRUE(Collect({90, 0, 0}, &mask, copy));
    EXPECT_EQ(__builtin_popcount(mask), 1) << "the omni copy sits in the copy's tree";
    copy->Release();  // frees the copied lights (the leak check would say otherwise)
}

TEST_F(GrLightTest, ZoneGlobalsFollowTheZonesLives) {
    HGrLight light = Light(GR_LIGHT_DIRECTIONAL);
    CIGrLightZone* defaultZone = IGrLightGetDefaultZone();
    ASSERT_TRUE(defaultZone);
    // Made without the Zone() helper because this test closes the handle itself and TearDown must
    // not do so again.
    HGrLightZone zone = GrLightZoneCreate(0);
    ASSERT_TRUE(GrLightZoneSetCurrent(zone));
    EXPECT_EQ(IGrLightGetCurrentZone(), ZonePtr(zone));
    GrLightZoneResetCurrent();
    EXPECT_EQ(IGrLightGetCurrentZone(), defaultZone);
    // Made current once more, so that closing it really hits the current zone.
    ASSERT_TRUE(GrLightZoneSetCurrent(zone));
    HandleClose(zone);
    EXPECT_EQ(IGrLightGetCurrentZone(), defaultZone) << "a dead current zone gives way to the default";
    ASSERT_TRUE(GrLightZoneSetBounds(nullptr, {-1, -1, -1}, {1, 1, 1})) << "null names the default zone";
    EXPECT_TRUE(defaultZone->m_tree);
    // This was the default zone's last light, so both globals become null. The null handle that
    // worked a moment ago then has no zone to name, and the same call fails.
    HandleClose(light);
    m_lights.clear();
    EXPECT_FALSE(IGrLightGetDefaultZone());
    EXPECT_FALSE(IGrLightGetCurrentZone());
    EXPECT_FALSE(GrLightZoneSetBounds(nullptr, {-1, -1, -1}, {1, 1, 1}));
    EXPECT_TRUE(ErrorSaid(u"GrLightZoneSetBounds: zonePtr"));
    EXPECT_FALSE(GrLightCreateInModel(nullptr, GR_LIGHT_OMNI, WHITE, 1));
    EXPECT_TRUE(ErrorSaid(u"GrLightCreateInModel: modelPtr"));
}

TEST_F(GrLightTest, ALightInAModelGoesIntoTheModelsOwnZone) {
    // A stand-in model whose own zone is made on first request.
    struct Model : CRefObject {
        ~Model() override { zone->Release(); }
        CIGrLightZone* zone = IGrLightZoneCreate(0);
    };
    auto* model = new Model;
    // The model's own reference, given back in its destructor. The light adds one of its own,
    // which is why the zone outlives the model.
    model->zone->AddRef();
    auto handle = static_cast<HGrModel>(HandleCreate(model, "HGrModel", GR_MODEL_KEY));
    // No hook is set yet, so there is no way to reach a model's zone and the creation is refused.
    EXPECT_FALSE(GrLightCreateInModel(handle, GR_LIGHT_OMNI, WHITE, 1));
    EXPECT_TRUE(ErrorSaid(u"GrLightCreateInModel: models have light zones"));
    IGrLightSetModelZoneHook([](CRefObject* m) { return static_cast<Model*>(m)->zone; });
    HGrLight light = GrLightCreateInModel(handle, GR_LIGHT_OMNI, WHITE, 1);
    ASSERT_TRUE(light);
    EXPECT_EQ(LightPtr(light)->m_zone, model->zone);
    // Creating a light in a model's zone does not bring the default zone into being.
    EXPECT_FALSE(IGrLightGetDefaultZone());
    HandleClose(handle);  // the light keeps the zone
    EXPECT_EQ(LightPtr(light)->m_zone->m_lights.Head(), LightPtr(light));
    HandleClose(light);
    // The hook is shared by later tests and casts to the local Model type, so it must not stay
    // registered.
    IGrLightSetModelZoneHook(nullptr);
}

// Omni lights are counted zone by zone: the flag and the frame's largest count follow the
// fullest zone of the item, not the sum over its zones.
TEST_F(GrLightTest, OmniLightsAreCountedPerZoneForTheFlagAndTheFramesLargestCount) {
    struct Case {
        const char* what;
        u32 additional, model, defaults;  // omni lights reaching the item in each zone
        u32 modelFlags;
        bool tooMany;
        u32 largest;
    } cases[] = {
        {"five and five in two zones", 5, 5, 0, GR_LIGHT_ZONE_NO_DEFAULT, false, 5},
        {"nine in one zone", 0, 9, 0, GR_LIGHT_ZONE_NO_DEFAULT, true, 9},
        {"two beside nine", 2, 9, 0, GR_LIGHT_ZONE_NO_DEFAULT, true, 9},
        {"eight in the model's zone, one in the default zone", 0, 8, 1, 0, false, 8},
        {"three in the model's zone, nine in the default zone", 0, 3, 9, 0, true, 9},
        {"the limit in each of three zones", 8, 8, 8, 0, false, 8},
    };
    for (const Case& c : cases) {
        HGrLightZone additional = Zone(GR_LIGHT_ZONE_NO_DEFAULT), model = Zone(c.modelFlags);
        // Kept apart from m_lights, which spans the whole test, so that exactly this row's lights
        // can be disabled at its end.
        std::vector<HGrLight> lights;
        for (u32 i = 0; i < c.additional; ++i)
            lights.push_back(Omni({0, 0, 0}, 10, additional));
        for (u32 i = 0; i < c.model; ++i)
            lights.push_back(Omni({0, 0, 0}, 10, model));
        for (u32 i = 0; i < c.defaults; ++i)
            lights.push_back(Omni({0, 0, 0}, 10));
        u32 mask = 0;
        // Begins as the opposite of the expected value, so a result that was never written would
        // fail.
        bool tooMany = !c.tooMany;
        ASSERT_TRUE(Collect({0, 0, 0}, &mask, ZonePtr(model), ZonePtr(additional), &tooMany)) << c.what;
        // The mask holds the lights of all zones, while the flag looks at each zone alone: 8 + 8 +
        // 8 sets 24 bits and still raises no flag.
        EXPECT_EQ(u32(std::popcount(mask)), c.additional + c.model + c.defaults) << c.what;
        EXPECT_EQ(tooMany, c.tooMany) << c.what;
        EXPECT_EQ(IGrLightGetFrameOmniMax(), c.largest) << c.what;
        // Lights in the default zone would otherwise reach the items of later rows whose model
        // zone admits it.
        for (HGrLight light : lights)
            EXPECT_TRUE(GrLightDisable(light));
        // Presenting ends the frame, which publishes the largest count and starts a new one.
        // Without it the 9 of the third row would hide the 8 of the fourth.
        ASSERT_TRUE(GrDevicePresent(m_device));
        EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_LIGHTS_MAX, GR_PERIOD_LAST_FRAME), c.largest) << c.what;
    }

    HGrLightZone zone = Zone(0);
    // The loop runs to the limit inclusive and so makes one light too many: 9 for a limit of 8.
    for (u32 i = 0; i <= GR_LIGHT_OMNI_LIMIT; ++i)
        Omni({0, 0, 0}, 10, zone);
    u32 mask;
    bool tooMany = false;
    ASSERT_TRUE(Collect({0, 0, 0}, &mask, ZonePtr(zone), nullptr, &tooMany));
    EXPECT_TRUE(tooMany);
    // Omni lights stay out of items that do not take them.
    u32 used = 0;
    ASSERT_TRUE(GrLightCollect(m_deviceId, ZonePtr(zone), nullptr, Box({0, 0, 0}, 1), false, &mask, &used, &tooMany));
    EXPECT_EQ(mask, 0u);
    EXPECT_FALSE(tooMany);
    // The collection without omni lights counted none, yet the frame's maximum keeps the value of
    // the earlier one; it drops to 0 only after the present below.
    EXPECT_EQ(IGrLightGetFrameOmniMax(), GR_LIGHT_OMNI_LIMIT + 1);

    ASSERT_TRUE(GrDevicePresent(m_device));
    EXPECT_EQ(GrPerfGetCounter(GR_COUNTER_LIGHTS_MAX, GR_PERIOD_LAST_FRAME), GR_LIGHT_OMNI_LIMIT + 1);
    EXPECT_EQ(IGrLightGetFrameOmniMax(), 0u);
}

}  // namespace
