// The progress line's text: counts, clocks, the estimate and the cut to the terminal's width.
#include <gtest/gtest.h>

#include "output/progress_line.h"

TEST(ProgressLine, TextTable) {
    struct Case {
        ProgressCounts counts;
        std::uint64_t elapsed_ms;
        std::size_t width;
        const wchar_t* text;
    };
    const Case cases[] = {
        {{10, 0, 0, 2}, 1500, 200, L"[0.0%] 0/10 done, 0 failed, 2 running, 00:01 elapsed, --:-- left"},
        {{10, 4, 1, 2}, 20000, 200, L"[40.0%] 4/10 done, 1 failed, 2 running, 00:20 elapsed, 00:30 left"},
        {{3, 3, 0, 0}, 3725000, 200, L"[100.0%] 3/3 done, 0 failed, 0 running, 1:02:05 elapsed, 00:00 left"},
        {{0, 0, 0, 0}, 0, 200, L"[0.0%] 0/0 done, 0 failed, 0 running, 00:00 elapsed, --:-- left"},
        {{10, 4, 1, 2}, 20000, 12, L"[40.0%] 4/10"},
        // Input still being read: the total so far, and nothing estimated from it.
        {{10, 4, 1, 2, false},
         20000,
         200,
         L"[--.-%] 4/10+ done, 1 failed, 2 running, 00:20 elapsed, --:-- left"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progress_text(c.counts, c.elapsed_ms, c.width), c.text);
}
