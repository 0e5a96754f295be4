// The performance overlay on a machine where fontconfig finds no font at all: a process
// of its own, whose fontconfig is pointed at an empty configuration before its first use.
#include <cstdio>

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/tests/Dx9PerfHudFixture.h"

namespace {

u32 s_errors;
void CountErrors(int severity, const wchar*) { s_errors += severity == LOG_TYPE_ERROR; }

TEST_F(Dx9PerfHudTest, WithoutAFontTheChartIsDrawnWithoutLabelsAfterOneErrorLine) {
    std::string config = ::testing::TempDir() + "perf_hud_no_fonts.conf";
    FILE* file = fopen(config.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", file);
    fclose(file);
    setenv("FONTCONFIG_FILE", config.c_str(), 1);

    Attach(256, 128);
    s_graphs[1] = TwoSeries();
    s_graphs[2] = TwoSeries();
    s_errors = 0;
    LogAddCallback(CountErrors);
    Update(1, {38, 20});
    Update(2, {38, 20});
    Image image = Frame();
    LogRemoveCallback(CountErrors);
    EXPECT_EQ(s_errors, 1u);
    for (i32 id : {1, 2}) {
        DxPerfGraph* g = Graph(id);
        for (const IDx9::DxPerfLabels* labels : {&g->captions, &g->values, &g->seriesNames, &g->toggleNames})
            EXPECT_EQ(labels->texture, nullptr);
    }
    EXPECT_EQ(Argb(image, 4, 26), 0xFFFFFFFFu);   // the chart's corner
    EXPECT_EQ(Argb(image, 141, 91), 0xFFFFFFFFu); // toggle 0's check mark
}

}  // namespace
