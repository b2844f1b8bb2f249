// The launcher's portable rules: where the next child goes, and how the system's error text is
// shown.
#include <gtest/gtest.h>

#include <vector>

#include "capture.h"
#include "config/options.h"
#include "exec/launcher.h"
#include "exec/run_records.h"

namespace {

// Fills slots one after another, as consecutive launches do, and answers the slots taken.
std::vector<std::uint32_t> fill(std::uint32_t max_instances, std::uint32_t launches,
                                std::vector<std::uint32_t> busy = {}) {
    reset_options();
    options.max_instances = max_instances;
    reset_run_records();
    process_table.slots.resize(max_instances);
    process_table.last_slot = 0;
    for (std::uint32_t slot : busy)
        process_table.slots[slot] = std::make_unique<Task>();
    std::vector<std::uint32_t> taken;
    for (std::uint32_t i = 0; i < launches; ++i) {
        const std::uint32_t slot = find_free_slot();
        taken.push_back(slot);
        process_table.slots[slot] = std::make_unique<Task>();
        process_table.last_slot = slot;
    }
    return taken;
}

} // namespace

TEST(Launcher, SlotSearchStartsAfterTheLastSlotAndWraps) {
    EXPECT_EQ(fill(1, 1), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(fill(4, 4), (std::vector<std::uint32_t>{1, 2, 3, 0}));
    EXPECT_EQ(fill(63, 2), (std::vector<std::uint32_t>{1, 2}));
    // Busy slots are passed over, and nothing beyond max_instances is used.
    EXPECT_EQ(fill(4, 2, {1, 2}), (std::vector<std::uint32_t>{3, 0}));
    reset_run_records();
    process_table.last_slot = 0;
}

TEST(Launcher, SystemErrorTextIsTrimmed) {
    reset_options();
    const std::wstring raw = system_error_text(2);
    ASSERT_FALSE(raw.empty());
    const std::string shown = capture_stderr([] { report_system_error(2); });
    ASSERT_EQ(shown.rfind("\nProcess creation has failed: ", 0), 0u) << shown;
    const std::string text = shown.substr(30, shown.size() - 32);
    EXPECT_EQ(shown.substr(shown.size() - 2), "\n\n");
    ASSERT_FALSE(text.empty());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.front())) ||
                 std::isspace(static_cast<unsigned char>(text.back())))
        << shown;
}
