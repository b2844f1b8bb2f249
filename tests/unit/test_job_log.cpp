// The job log: the line writer and reader (tables), reading a whole log back, the file on disk
// (header, appending, refusals) and the resume that leaves out what succeeded.
#include <gtest/gtest.h>

#include "capture.h"
#include "exec/job_log.h"
#include "exec/launcher.h"
#include "queue_helpers.h"
#include "temp_dir.h"

namespace {

const std::string HEADER(JOB_LOG_HEADER);

struct JobLogFileTest : ::testing::Test {
    TempDir dir;
    void SetUp() override { reset_task_list(); }
    void TearDown() override {
        close_job_log();
        reset_task_list();
    }
};

void enqueue_all(std::initializer_list<const wchar_t*> commands) {
    for (const wchar_t* text : commands) {
        std::wstring command = text;
        enqueue_task(command);
    }
}

} // namespace

TEST(JobLogFormat, RecordsBecomeTabSeparatedLines) {
    struct Case {
        JobRecord record;
        std::string expected;
    };
    const Case cases[] = {
        {{1, 1781316000123, 2500, 0, 0, "probe exit 0"},
         "1\t:\t1781316000.123\t     2.500\t0\t0\t0\t0\tprobe exit 0\n"},
        {{42, 5, 7, 1, 0, "a"}, "42\t:\t0.005\t     0.007\t0\t0\t1\t0\ta\n"},
        {{3, 1000, 0, -1, 0, "missing.exe"}, "3\t:\t1.000\t     0.000\t0\t0\t-1\t0\tmissing.exe\n"},
        {{9, 60010, 123456789, 0, 9, "x"}, "9\t:\t60.010\t123456.789\t0\t0\t0\t9\tx\n"},
        // Wider than ten characters: the field grows, as printf's "%10.3f" lets it.
        {{8, 60010, 1234567890, -1, 15, "y"}, "8\t:\t60.010\t1234567.890\t0\t0\t-1\t15\ty\n"},
        {{7, 0, 0, 3221225477, 0, ""}, "7\t:\t0.000\t     0.000\t0\t0\t3221225477\t0\t\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_job_record(c.record), c.expected);
        JobRecord back;
        ASSERT_TRUE(parse_job_record(c.expected.substr(0, c.expected.size() - 1), back)) << c.expected;
        EXPECT_EQ(back, c.record);
    }
}

TEST(JobLogFormat, CommandsAreEscapedUtf8OnOneLine) {
    struct Case {
        std::wstring command;
        std::string expected;
    };
    const Case cases[] = {
        {L"cc -c a.c", "cc -c a.c"},
        {L"echo\ta\tb", "echo\\ta\\tb"},
        {L"sh -c \"x\ny\"\n", "sh -c \"x\\ny\"\\n"},
        {L"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {L"C:\\temp\\new.txt", "C:\\temp\\new.txt"}, // backslashes stay as they are
    };
    for (const Case& c : cases)
        EXPECT_EQ(escape_job_command(c.command), c.expected);
}

TEST(JobLogFormat, ReaderTakesOtherWritersPaddingAndRefusesMalformedLines) {
    struct Case {
        std::string line;
        bool parses;
        JobRecord expected;
    };
    const Case cases[] = {
        // Right-aligned run times and padded numbers, as other writers of the format produce.
        {"1\t:\t1386071298.468\t     0.004\t0\t0\t0\t0\techo 1", true, {1, 1386071298468, 4, 0, 0, "echo 1"}},
        {"12 \tserver\t1.5\t2\t10\t20\t 255\t0\tcmd\twith tab",
         true,
         {12, 1500, 2000, 255, 0, "cmd\twith tab"}},
        {"2\t:\t1.0001\t0.0009\t0\t0\t0\t15\tx", true, {2, 1000, 0, 0, 15, "x"}},
        {"", false, {}},
        {"1\t:\t1.0\t0.0\t0\t0\t0\t0", false, {}},       // no command field
        {"x\t:\t1.0\t0.0\t0\t0\t0\t0\tc", false, {}},    // seq not a number
        {"-1\t:\t1.0\t0.0\t0\t0\t0\t0\tc", false, {}},   // negative seq
        {"1\t\t1.0\t0.0\t0\t0\t0\t0\tc", false, {}},     // no host
        {"1\t:\t1.\t0.0\t0\t0\t0\t0\tc", false, {}},     // no decimals after the point
        {"1\t:\t1.0\t0.0\t0\t0\tzero\t0\tc", false, {}}, // exit value not a number
        {"1\t:\t1.0\t0.0\t0\t0\t0\t-9\tc", false, {}},   // negative signal
        {"1\t:\t1,5\t0.0\t0\t0\t0\t0\tc", false, {}},    // decimal comma
    };
    for (const Case& c : cases) {
        JobRecord record;
        EXPECT_EQ(parse_job_record(c.line, record), c.parses) << c.line;
        if (c.parses) {
            EXPECT_EQ(record, c.expected) << c.line;
        }
    }
}

TEST(JobLogFormat, SuccessesAreCountedPerCommandAndBadLinesNamed) {
    const std::string log = HEADER +
                            "1\t:\t1.000\t0.100\t0\t0\t0\t0\tcc a.c\n"
                            "2\t:\t1.000\t0.100\t0\t0\t1\t0\tcc b.c\n"
                            "3\t:\t1.000\t0.100\t0\t0\t0\t9\tcc c.c\n"
                            "4\t:\t1.000\t0.100\t0\t0\t-1\t0\tcc d.c\n" +
                            HEADER +
                            "1\t:\t2.000\t0.100\t0\t0\t0\t0\tcc a.c\n"
                            "2\t:\t2.000\t0.100\t0\t0\t0\t0\tcc b.c\n";
    DoneCommands done;
    std::uint32_t bad_line = 0;
    ASSERT_TRUE(read_done_commands(log, done, bad_line));
    EXPECT_EQ(done, (DoneCommands{{"cc a.c", 2}, {"cc b.c", 1}}));

    // A last line without its line feed was cut short by a killed run: its command may be a
    // prefix of another ("cc b.c" of "cc b.cpp"), and its numbers may stop anywhere.
    for (const std::string cut : {"3\t:\t2.000\t0.100\t0\t0\t0\t0\tcc b.c", "3\t:\t2.0", "3"}) {
        DoneCommands after_cut;
        ASSERT_TRUE(read_done_commands(log + cut, after_cut, bad_line)) << cut;
        EXPECT_EQ(after_cut, done) << cut;
    }

    struct Case {
        std::string log;
        std::uint32_t bad_line;
    };
    const Case bad[] = {
        {HEADER + "1\t:\t1.000\t0.100\t0\t0\t0\t0\tok\n1\t:\t1.0\nlast", 3},
        {"garbage\n", 1},
        {HEADER + "\n", 2}, // an empty line is no record
        {HEADER + "1\t:\t1.000\t0.100\t0\t0\t0\t0\tok\n" + HEADER + "Seq Host\n", 4},
    };
    for (const Case& c : bad) {
        DoneCommands ignored;
        bad_line = 0;
        EXPECT_FALSE(read_done_commands(c.log, ignored, bad_line)) << c.log;
        EXPECT_EQ(bad_line, c.bad_line) << c.log;
    }
}

TEST_F(JobLogFileTest, NewFileGetsHeaderAndAnExistingOneIsContinued) {
    const std::wstring path = dir.file("jobs.tsv");
    ASSERT_TRUE(open_job_log(path, false));
    close_job_log();
    EXPECT_EQ(read_bytes(path), HEADER);

    const std::string earlier = HEADER + "1\t:\t1.000\t0.100\t0\t0\t0\t0\told\n";
    write_bytes(path, earlier);
    ASSERT_TRUE(open_job_log(path, false));
    write_job_entry(open_job_entry(L"next\tone", take_task_number()), 0, NOT_CREATED_EXIT_VALUE, 0);
    close_job_log();
    const std::string bytes = read_bytes(path);
    ASSERT_TRUE(bytes.starts_with(earlier));
    JobRecord record;
    const std::string added = bytes.substr(earlier.size());
    ASSERT_TRUE(added.ends_with("\n"));
    ASSERT_TRUE(parse_job_record(added.substr(0, added.size() - 1), record)) << added;
    EXPECT_EQ(record.seq, 1u);
    EXPECT_EQ(record.exit_value, NOT_CREATED_EXIT_VALUE);
    EXPECT_EQ(record.command, "next\\tone");
}

TEST_F(JobLogFileTest, UnwritableOrUnreadableLogIsRefusedWithOneError) {
    // A directory cannot be a job log on either system.
    const std::wstring directory = dir.path.wstring();
    bool opened = true;
    std::string printed = capture_stderr([&] { opened = open_job_log(directory, false); });
    EXPECT_FALSE(opened);
    EXPECT_NE(printed.find("ERROR: Failed to open job log"), std::string::npos) << printed;
    EXPECT_FALSE(job_log_is_open());

    const std::wstring path = dir.file("broken.tsv");
    write_bytes(path, HEADER + "1\t:\t1.000\t0.100\t0\t0\t0\t0\tok\nnot a record\n");
    printed = capture_stderr([&] { opened = open_job_log(path, true); });
    EXPECT_FALSE(opened);
    EXPECT_NE(printed.find("cannot be parsed at line 3!"), std::string::npos) << printed;
    EXPECT_FALSE(job_log_is_open());
    // Without a resume the log is not read, and is continued as it is.
    EXPECT_TRUE(open_job_log(path, false));
}

TEST_F(JobLogFileTest, ResumeLeavesOutEachSuccessOnceAndKeepsTheNumbers) {
    const std::wstring path = dir.file("jobs.tsv");
    write_bytes(path, HEADER + "1\t:\t1.000\t0.100\t0\t0\t0\t0\tcc a.c\n"
                               "2\t:\t1.000\t0.100\t0\t0\t2\t0\tcc b.c\n"
                               "3\t:\t1.000\t0.100\t0\t0\t0\t0\tcc a.c\n"
                               "4\t:\t1.000\t0.100\t0\t0\t0\t0\tcc c\\td.c\n");
    enqueue_all({L"cc a.c", L"cc b.c", L"cc a.c", L"cc a.c", L"cc c\td.c", L"cc e.c"});
    ASSERT_TRUE(open_job_log(path, true));
    EXPECT_EQ(skip_done_tasks(), 3u);
    EXPECT_EQ(task_count(), 3u);
    // The tasks that remain keep their places in the queue: 2, 4 and 6.
    std::vector<std::wstring> left;
    while (task_count() > 0) {
        left.push_back(take_task());
        write_job_entry(open_job_entry(left.back(), take_task_number()), 0, NOT_CREATED_EXIT_VALUE, 0);
    }
    EXPECT_EQ(left, (std::vector<std::wstring>{L"cc b.c", L"cc a.c", L"cc e.c"}));
    close_job_log();
    // The lines this run added follow the header and the four earlier records.
    const std::string bytes = read_bytes(path);
    std::vector<std::uint64_t> seqs;
    std::size_t start = 0;
    for (int line = 0; line < 5; ++line)
        start = bytes.find('\n', start) + 1;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        JobRecord record;
        ASSERT_TRUE(parse_job_record(std::string_view(bytes).substr(start, end - start), record));
        seqs.push_back(record.seq);
    }
    EXPECT_EQ(seqs, (std::vector<std::uint64_t>{2, 4, 6}));
}

TEST_F(JobLogFileTest, ResumeMatchesShellCommandsWrittenEitherWay) {
    // This version writes the command itself; an older one wrote it with the shell's prefix.
    const std::wstring path = dir.file("jobs.tsv");
    const std::string wrapped = escape_job_command(SHELL_PREFIX + std::wstring(L"make all\""));
    write_bytes(path, HEADER + "1\t:\t1.000\t0.100\t0\t0\t0\t0\t" + wrapped + "\n" +
                          "2\t:\t1.000\t0.100\t0\t0\t0\t0\tmake test\n");
    enqueue_all({L"make all", L"make test"});
    ASSERT_TRUE(open_job_log(path, true));
    EXPECT_EQ(skip_done_tasks(), 1u); // without --shell only the command itself matches
    EXPECT_EQ(take_task(), L"make all");
    close_job_log();
    options.use_shell = true;
    enqueue_all({L"make all", L"make test"});
    ASSERT_TRUE(open_job_log(path, true));
    EXPECT_EQ(skip_done_tasks(), 2u);
    EXPECT_EQ(task_count(), 0u);
}

TEST_F(JobLogFileTest, HalfWrittenLastRecordIsCutOffBeforeAnythingIsAdded) {
    const std::string record = "1\t:\t1.000\t0.100\t0\t0\t0\t0\tcc a.c\n";
    struct Case {
        const char* name;
        std::string before;
        std::string kept;
    };
    const Case cases[] = {
        {"half a header", HEADER.substr(0, 7), HEADER},
        {"header only", HEADER, HEADER},
        {"half a record", HEADER + record + "2\t:\t1.0", HEADER + record},
        {"record cut inside its command", HEADER + record + "2\t:\t1.000\t0.100\t0\t0\t0\t0\tcc b",
         HEADER + record},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::wstring path = dir.file("jobs" + std::to_string(++index) + ".tsv");
        write_bytes(path, c.before);
        // A resume reads the log as it is kept, so a cut record never stops it.
        ASSERT_TRUE(open_job_log(path, true)) << c.name;
        write_job_entry(open_job_entry(L"next", 1), 0, 0, 0);
        close_job_log();
        const std::string bytes = read_bytes(path);
        ASSERT_TRUE(bytes.starts_with(c.kept)) << c.name << ": " << bytes;
        JobRecord added;
        const std::string line = bytes.substr(c.kept.size());
        EXPECT_TRUE(parse_job_record(line.substr(0, line.size() - 1), added)) << c.name << ": " << bytes;
        EXPECT_EQ(added.command, "next") << c.name;
    }
}

TEST_F(JobLogFileTest, SecondOpenWhileTheLogIsHeldIsRefusedAsInUse) {
    const std::wstring path = dir.file("jobs.tsv");
    ASSERT_TRUE(open_job_log(path, false));
    std::uint64_t size = 0;
    EXPECT_EQ(open_job_log_file(path, size), JobLogOpening::in_use);
    close_job_log();
    EXPECT_EQ(open_job_log_file(path, size), JobLogOpening::opened);
    close_job_log_file();
}

TEST_F(JobLogFileTest, ResumeFillsInTheTaskNumberAndTriesEverySlot) {
    const std::wstring path = dir.file("jobs.tsv");
    write_bytes(path, HEADER + "1\t:\t1.000\t0.100\t0\t0\t0\t0\tcc 1 s2\n"
                               "2\t:\t1.000\t0.100\t0\t0\t0\t0\tcc 1 s1\n"
                               "3\t:\t1.000\t0.100\t0\t0\t0\t0\tcc 3 s3\n");
    options.pattern = L"cc {{0}}";
    options.max_instances = 2;
    // The second task's number is 2, which no success records; slot 3 is beyond this run's two.
    enqueue_all({L"cc {{#}} s{{%}}", L"cc {{#}} s{{%}}", L"cc {{#}} s{{%}}"});
    ASSERT_TRUE(open_job_log(path, true));
    EXPECT_EQ(skip_done_tasks(), 1u);
    EXPECT_EQ(take_task_number(), 2u);
    EXPECT_EQ(take_task_number(), 3u);
}
