// The guarded entry: an exception escaping the program ends it through the fatal path.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/process_env.h"
#include "driver/entry.h"

namespace {

// Bodies for run_guarded: one throws, and one returns seven times the argument count, so two
// arguments give 14.
std::uint32_t throwing_body(const std::vector<std::wstring>&) {
    throw std::runtime_error("boom");
}
std::uint32_t returning_body(const std::vector<std::wstring>& arguments) {
    return static_cast<std::uint32_t>(arguments.size() * 7);
}

} // namespace

TEST(GuardedEntry, ReturnsTheBodysExitCode) {
    EXPECT_EQ(run_guarded(returning_body, {L"a", L"b"}), 14u);
}

// The threadsafe death-test style re-runs the test binary for the child process. The expected exit
// code goes through process_exit_status, as the process itself reports it.
TEST(GuardedEntryDeathTest, EscapingExceptionTakesTheFatalPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_guarded(throwing_body, {L"corvane"}),
                ::testing::ExitedWithCode(process_exit_status(EXIT_SETUP_FAILURE)),
                "\n\nFATAL: Unhandeled exception error!\n\n");
}

TEST(ProcessExitStatus, NonZeroNeverLeavesAsZero) {
    // Where the status is kept whole, as on Windows, the truncation checks do not apply.
    if (process_exit_status(666) == 666) GTEST_SKIP() << "Windows keeps the whole 32-bit exit code";
    // Only the low byte survives: 666 - 512 = 154.
    EXPECT_EQ(process_exit_status(666), 154);
    EXPECT_EQ(process_exit_status(0), 0);
    // 256 would wrap to 0 and read as success, so it leaves as 255 instead.
    EXPECT_EQ(process_exit_status(256), 255);
    EXPECT_EQ(process_exit_status(3), 3);
}
