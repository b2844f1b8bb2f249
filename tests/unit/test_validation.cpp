// Option validation: the exclusive pairs in their order, and the output directory, created
// when only its last component is missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "capture.h"
#include "config/options.h"
#include "config/validation.h"
#include "output/messages.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own scratch directory under the system temp directory, named with the test
// run's random seed. It holds an existing subdirectory and a plain file for the path cases.
struct ValidationTest : ::testing::Test {
    fs::path root;
    void SetUp() override {
        reset_options();
        force_output = true;
        banner_hook = nullptr;
        root = fs::temp_directory_path() /
               ("corvane-validation-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
        // Leftovers from an earlier run with the same seed are removed before the directory is
        // rebuilt.
        fs::remove_all(root);
        fs::create_directories(root / "existing");
        std::ofstream(root / "file") << "x";
    }
    void TearDown() override {
        reset_options();
        fs::remove_all(root);
    }
};

const char* const TRACE_SILENT = "ERROR: Options \"--trace\" and \"--silent\" are mutually exclusive!\n\n";
const char* const OUT_DETACHED =
    "ERROR: Options \"--out-path\" and \"--detached\" are mutually exclusive!\n\n";
const char* const OUT_DISCARD =
    "ERROR: Options \"--out-path\" and \"--discard-output\" are mutually exclusive!\n\n";

} // namespace

// Each row sets the four flags and an optional output path. It then expects the exact stderr
// message, a result that is true only when no message is printed, options left unchanged, and
// whether the path is a directory afterwards. The rows show --trace with --silent reported before
// any path conflict, --detached before --discard-output, and a directory created only when no
// earlier check fails.
TEST_F(ValidationTest, ChecksRunInOrderAndTheFirstFailureSpeaks) {
    struct Case {
        bool trace, silent, detached, discard;
        const char* out; // relative to the test's directory; null = empty
        std::string message;
        bool created; // whether out names a directory afterwards
    };
    // "%p" is replaced per case with the full output path in UTF-8.
    const std::string missing = "ERROR: Specified output directory \"%p\" does NOT exist!\n\n";
    const Case cases[] = {
        {false, false, false, false, nullptr, "", false},
        {true, true, false, false, nullptr, TRACE_SILENT, false},
        {true, true, true, true, "new", TRACE_SILENT, false},
        {false, false, true, false, "new", OUT_DETACHED, false}, // refused before anything is created
        {false, false, true, true, "new", OUT_DETACHED, false},
        {false, false, false, true, "new", OUT_DISCARD, false},
        {false, false, true, true, nullptr, "", false},
        {false, false, false, true, nullptr, "", false},
        {true, false, false, false, "existing", "", true},
        {false, true, false, false, "new", "", true},
        {false, false, false, false, "missing/new", missing, false}, // parents are not created
        {false, false, false, false, "file", missing, false},
    };
    for (const Case& c : cases) {
        // "new" is removed before every case, so the directory check reflects only the current
        // case.
        fs::remove_all(root / "new");
        reset_options();
        options.trace = c.trace;
        options.silent = c.silent;
        options.detached = c.detached;
        options.discard_output = c.discard;
        if (c.out) options.out_path = (root / c.out).wstring();
        // This snapshot checks that validate_options leaves options unchanged, even when it
        // creates a directory.
        const Options before = options;
        std::string message = c.message;
        if (const std::size_t at = message.find("%p"); at != std::string::npos)
            message.replace(at, 2, to_utf8(options.out_path));
        bool ok = false;
        // Printing the relative path, or "-", identifies which case failed.
        EXPECT_EQ(capture_stderr([&] { ok = validate_options(); }), message) << (c.out ? c.out : "-");
        EXPECT_EQ(ok, message.empty());
        EXPECT_TRUE(options == before);
        if (c.out) {
            // "missing/new" stays absent because its parent does not exist, and "file" is not a
            // directory.
            EXPECT_EQ(fs::is_directory(root / c.out), c.created) << c.out;
        }
    }
}

// Asking for --resume-failed without a job log fails with its own message. Setting a job log path
// makes the same call succeed silently.
TEST_F(ValidationTest, ResumeNeedsAJobLog) {
    options.resume_failed = true;
    bool ok = true;
    EXPECT_EQ(capture_stderr([&] { ok = validate_options(); }),
              "ERROR: Option \"--resume-failed\" requires option \"--joblog\"!\n\n");
    EXPECT_FALSE(ok);
    options.job_log = L"jobs.tsv";
    EXPECT_EQ(capture_stderr([&] { ok = validate_options(); }), "");
    EXPECT_TRUE(ok);
}
