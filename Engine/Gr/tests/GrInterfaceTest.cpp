/*
 * Checks how a graphics back end is picked between a loadable module and a built-in entry, and how
 * adapter and mode queries are answered by whichever one is addressed. The recorder exists twice:
 * calls made directly reach the copy linked into the test binary, while ScriptModule looks up the
 * copy inside the module by symbol name. The module folder and the built-in entry are settings
 * shared by the tests, so a test sets them before its queries and TearDown puts both back to null.
 * Logged errors gather in one list that is compared or cleared between steps.
 */
#include <dlfcn.h>
#include <stdlib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Engine/Gr/DdiRecorder/DdiRecorder.h"
#include "Engine/Gr/GrInterface.h"
#include "Engine/Gr/tests/GrTestBytes.h"

namespace {

const std::string MODULE_SOURCE = GR_TEST_MODULE_FOLDER "/Graphics.so";

// A control function of the recorder inside the module (the copy the core loaded).
template <class Fn>
Fn ModuleFunction(const char* name) {
    // dlopen of a library that is already loaded returns the same instance, so dlsym finds the
    // recorder whose state the core sees. No dlclose follows, which keeps the returned function
    // pointer valid.
    void* module = dlopen(MODULE_SOURCE.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    return module ? reinterpret_cast<Fn>(dlsym(module, name)) : nullptr;
}

// Resets the module's recorder and sets its adapter's capability word.
void ScriptModule(u32 caps) {
    ModuleFunction<void (*)()>("DdiRecorderReset")();
    ModuleFunction<void (*)(u32)>("DdiRecorderSetAdapterCaps")(caps);
}

class GrInterfaceTest : public testing::Test {
protected:
    void SetUp() override { DdiRecorderReset(); }
    void TearDown() override {
        // Without this, MissingEntriesAnswerFive could find an entry left registered by the test
        // before it.
        IGrDdiSetModuleFolder(nullptr);
        GrDdiSetBuiltInEntry(nullptr);
    }

    LogErrors m_log;
    std::vector<std::string>& m_errors = LogErrors::Lines();
};

TEST_F(GrInterfaceTest, ChoiceTakesAGoodModuleAndFallsBackToTheBuiltInOne) {
    struct Case {
        const char* name;
        const char* folder;
        u32 caps;
        u32 choice;
        const char* log;  // start of the one Error line, or null
    };
    // A file by the module's name that is not a library.
    char brokenFolder[] = "/tmp/corvane-gr-module-XXXXXX";
    ASSERT_NE(mkdtemp(brokenFolder), nullptr);
    const std::string brokenPath = std::string(brokenFolder) + "/Graphics.so";
    FILE* file = fopen(brokenPath.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("not a library\n", file);
    fclose(file);
    const std::string broken = "GrDdi: cannot load the graphics module \"" + brokenPath + "\" (";
    const Case cases[] = {
        // A missing module is the usual case and says nothing.
        {"no module", GR_TEST_EMPTY_FOLDER, DDI_RECORDER_ADAPTER_CAPS, GR_INTERFACE_BUILT_IN, nullptr},
        {"broken module", brokenFolder, DDI_RECORDER_ADAPTER_CAPS, GR_INTERFACE_BUILT_IN, broken.c_str()},
        {"reference rasteriser", GR_TEST_MODULE_FOLDER, DDI_RECORDER_ADAPTER_CAPS | GR_ADAPTER_CAPS_REFERENCE,
         GR_INTERFACE_BUILT_IN, nullptr},
        {"good module", GR_TEST_MODULE_FOLDER, DDI_RECORDER_ADAPTER_CAPS, GR_INTERFACE_MODULE, nullptr},
    };
    GrDdiSetBuiltInEntry(DdiRecorderEntry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_errors.clear();
        ScriptModule(c.caps);
        IGrDdiSetModuleFolder(c.folder);
        EXPECT_EQ(IGrDdiChooseInterface(), c.choice);
        // The XOR turns the good module into a reference rasteriser and the reference one into a
        // good module. A fresh decision would flip the answer in those two rows, so an equal
        // answer shows that the first is kept until a folder is set again.
        ScriptModule(c.caps ^ GR_ADAPTER_CAPS_REFERENCE);
        EXPECT_EQ(IGrDdiChooseInterface(), c.choice) << "chosen once";
        if (c.log) {
            ASSERT_EQ(m_errors.size(), 1u);
            // rfind with position 0 can match only at the start, so 0 means the line begins with
            // the expected text; the rest of the message stays open.
            EXPECT_EQ(m_errors[0].rfind(c.log, 0), 0u) << m_errors[0];
        } else {
            EXPECT_TRUE(m_errors.empty());
        }
    }
    remove(brokenPath.c_str());
    rmdir(brokenFolder);
}

TEST_F(GrInterfaceTest, MissingEntriesAnswerFive) {
    IGrDdiSetModuleFolder(GR_TEST_NO_ENTRY_FOLDER);
    GrDdiPresent present{{sizeof(present), DDI_CMD_PRESENT}, 0};
    EXPECT_EQ(IGrDdiCall(GR_INTERFACE_MODULE, 1, sizeof(present), &present), DDI_ERR_UNAVAILABLE);
    EXPECT_EQ(IGrDdiCall(GR_INTERFACE_MODULE, 1, sizeof(present), &present), DDI_ERR_UNAVAILABLE);
    const std::string line = "GrDdi: the graphics module \"" GR_TEST_NO_ENTRY_FOLDER "/Graphics.so\" has no entry \"GrDdi\"";
    // Two equal lines, one for each call: a failed lookup of the entry is not remembered.
    EXPECT_EQ(m_errors, (std::vector<std::string>{line, line})) << "looked up again on each call";

    m_errors.clear();
    EXPECT_EQ(IGrDdiCall(GR_INTERFACE_BUILT_IN, 1, sizeof(present), &present), DDI_ERR_UNAVAILABLE)
        << "nothing registered";
    // Starts at 1 so that the 0 checked below proves the failing query wrote the slot.
    u32 caps = 1;
    EXPECT_FALSE(GrDeviceGetAdapter(GR_INTERFACE_BUILT_IN, 0, 0, nullptr, &caps, nullptr));
    EXPECT_EQ(caps, 0u);
    EXPECT_TRUE(m_errors.empty());
}

TEST_F(GrInterfaceTest, AdapterAndModeQueriesZeroTheirSlotsAndAnswerFromTheBackEnd) {
    GrDdiSetBuiltInEntry(DdiRecorderEntry);
    IGrDdiSetModuleFolder(GR_TEST_MODULE_FOLDER);
    ScriptModule(DDI_RECORDER_ADAPTER_CAPS);
    for (u32 interfaceId : {0u, 1u, 2u}) {
        SCOPED_TRACE(interfaceId);
        wchar text[64];
        u32 caps = 0, memory = 0;
        EXPECT_TRUE(GrDeviceGetAdapter(interfaceId, 0, 64, text, &caps, &memory));
        EXPECT_EQ(std::u16string(text), u"Corvane recording adapter");
        EXPECT_EQ(caps, DDI_RECORDER_ADAPTER_CAPS);
        EXPECT_EQ(memory, DDI_RECORDER_VIDEO_MEMORY);
        // The capacity of 8 includes the terminator: seven letters of "Corvane" and the zero. Null
        // slots are skipped.
        EXPECT_TRUE(GrDeviceGetAdapter(interfaceId, 0, 8, text, nullptr, nullptr));
        EXPECT_EQ(std::u16string(text), u"Corvane") << "cut to the capacity";

        text[0] = u'x';
        // Non-zero beforehand, so the zeros after the query for the absent adapter 1 must come
        // from the call.
        caps = memory = 0xFFFFFFFF;
        EXPECT_FALSE(GrDeviceGetAdapter(interfaceId, 1, 64, text, &caps, &memory));
        EXPECT_EQ(text[0], 0);
        EXPECT_EQ(caps | memory, 0u);

        u32 mode[4];
        EXPECT_TRUE(GrDeviceEnumMode(interfaceId, 0, 0, &mode[0], &mode[1], &mode[2], &mode[3]));
        EXPECT_EQ(std::vector<u32>(mode, mode + 4), (std::vector<u32>{640, 480, 24, 60}));
        EXPECT_FALSE(GrDeviceEnumMode(interfaceId, 0, 1, &mode[0], &mode[1], &mode[2], &mode[3]));
        EXPECT_EQ(std::vector<u32>(mode, mode + 4), (std::vector<u32>{0, 0, 0, 0}));
    }
    EXPECT_EQ(IGrDdiChooseInterface(), GR_INTERFACE_MODULE);
    EXPECT_TRUE(m_errors.empty());
}

TEST(GrInterfaceDeathTest, ModeQueryNeedsEverySlot) {
    u32 slot;
    // The bar is escaped because a bare one means alternation in the pattern; the name before it
    // tells which null slot was reported.
    EXPECT_ASSERT(GrDeviceEnumMode(2, 0, 0, nullptr, &slot, &slot, &slot), "report 0: width\\|");
    EXPECT_ASSERT(GrDeviceEnumMode(2, 0, 0, &slot, &slot, nullptr, &slot), "report 0: colorBits\\|");
}

}  // namespace
