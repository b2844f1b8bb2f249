// The log file: record stamps, line breaks and encodings, how an existing file is continued
// (mark, separator, UTF-16LE, refused FE FF), records on disk at once, and the open failures.
#include <gtest/gtest.h>

#include "capture.h"
#include "output/local_time.h"
#include "output/log_file.h"
#include "temp_dir.h"

namespace {

// Only the date and time fields are set and the rest stay zero; tm_year counts from 1900 and
// tm_mon from 0, so moment(2016, 6, 8, ...) stores 116 and 5.
std::tm moment(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// A fixed instant, so records written with write_log_record_at carry a stamp known in advance.
const std::tm JUNE_8_2016 = moment(2016, 6, 8, 9, 5, 3);
const std::string BOM = "\xEF\xBB\xBF";

// Appends a zero byte after each character, which is UTF-16LE only for ASCII input.
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii)
        out += std::string{c, '\0'};
    return out;
}

struct LogFileTest : ::testing::Test {
    TempDir dir;
    // The log is reached through free functions rather than an object, so each test closes it to
    // keep the next one from finding a file already open.
    void TearDown() override { close_log(); }
};

} // namespace

TEST(LogFormat, RecordStampIsZeroPaddedLocalTime) {
    EXPECT_EQ(log_record_prefix(JUNE_8_2016), L"[2016:06:08 09:05:03] ");
    EXPECT_EQ(log_record_prefix(moment(1999, 12, 31, 23, 59, 59)), L"[1999:12:31 23:59:59] ");
    EXPECT_EQ(format_local_time(moment(2016, 1, 2, 0, 0, 7), L"%Y%m%d-%H%M%S"), L"20160102-000007");
}

TEST(LogFormat, EncodingChosenByTheFirstBytes) {
    struct Case {
        std::string first_bytes;
        LogEncoding expected;
    };
    // Only the first two bytes count: FF FE means UTF-16LE and FE FF is refused, while a lone FF,
    // a UTF-8 mark, plain text or nothing at all means UTF-8.
    const Case cases[] = {
        {"", LogEncoding::utf8},
        {BOM, LogEncoding::utf8},
        {"abc", LogEncoding::utf8},
        {"\xFF\xFE", LogEncoding::utf16le},
        {"\xFF\xFE"
         "a",
         LogEncoding::utf16le},
        {"\xFE\xFF", LogEncoding::refused},
        {"\xFF", LogEncoding::utf8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_encoding_of(c.first_bytes), c.expected) << c.first_bytes;
}

TEST(LogFormat, LineBreaksBecomeCrLfInEitherEncoding) {
    struct Case {
        std::wstring text;
        LogEncoding encoding;
        std::string expected;
    };
    // In UTF-16LE U+1F600 becomes the pair D83D DE00, each unit written low byte first.
    const Case cases[] = {
        {L"a\nb\n", LogEncoding::utf8, "a\r\nb\r\n"},
        {L"\u00E9\n", LogEncoding::utf8, "\xC3\xA9\r\n"},
        {L"\U0001F600", LogEncoding::utf8, "\xF0\x9F\x98\x80"}, // one 4-byte sequence
        {L"a\nb", LogEncoding::utf16le, utf16le("a\r\nb")},
        {L"\u00E9\u20AC", LogEncoding::utf16le, std::string("\xE9\x00\xAC\x20", 4)},
        {L"\U0001F600", LogEncoding::utf16le,
         std::string("\x3D\xD8\x00\xDE", 4)}, // a surrogate pair on both builds
    };
    for (const Case& c : cases)
        EXPECT_EQ(encode_log_text(c.text, c.encoding), c.expected) << static_cast<int>(c.encoding);
}

TEST_F(LogFileTest, ExistingContentDecidesMarkSeparatorAndEncoding) {
    const std::string record = "[2016:06:08 09:05:03] Enqueued tasks: 3 (Parallel instances: 2)\r\n";
    const std::string separator = "---------------------\r\n";
    struct Case {
        const char* name;
        bool exists;
        std::string before;
        std::string kept;  // what opening leaves of `before`: a last line without its line feed goes
        std::string after; // the bytes added by opening and one record
    };
    const std::string utf16_records = "\xFF\xFE" + utf16le("x\r\n");
    // In the cut cases everything after the last CR LF goes: "half a record" keeps the mark and
    // one record and so gets a separator, while "mark and half a record" falls back to the bare
    // mark and gets none; the last UTF-16LE case also loses its stray odd byte.
    const Case cases[] = {
        {"new file", false, "", "", BOM + record},
        {"empty file", true, "", "", BOM + record},
        {"only the mark", true, BOM, BOM, record},
        {"three bytes, no line break", true, "abc", "", BOM + record},
        {"earlier records", true, BOM + "x\r\n", BOM + "x\r\n", separator + record},
        {"no mark, earlier records", true, "old\r\n", "old\r\n", separator + record},
        {"half a record", true, BOM + "x\r\n[2016:06:08 09", BOM + "x\r\n", separator + record},
        {"mark and half a record", true, BOM + "[2016:06:08 09", BOM, record},
        {"UTF-16LE mark only", true, "\xFF\xFE", "\xFF\xFE", utf16le(record)},
        {"UTF-16LE records", true, utf16_records, utf16_records, utf16le(separator + record)},
        {"UTF-16LE half a record", true, utf16_records + utf16le("[20") + "1", utf16_records,
         utf16le(separator + record)},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::wstring path = dir.file("log" + std::to_string(++index) + ".txt");
        // The new-file case writes nothing, so open_log has to create the file itself.
        if (c.exists) write_bytes(path, c.before);
        open_log(path);
        ASSERT_TRUE(log_is_open()) << c.name;
        write_log_record_at(JUNE_8_2016, L"Enqueued tasks: 3 (Parallel instances: 2)\n");
        close_log();
        EXPECT_FALSE(log_is_open());
        EXPECT_EQ(read_bytes(path), c.kept + c.after) << c.name;
    }
}

TEST_F(LogFileTest, RecordsReachTheFileAtOnceAndOthersMayOnlyRead) {
    const std::wstring path = dir.file("run.log");
    open_log(path);
    ASSERT_TRUE(log_is_open());
    write_log(L"Process terminated: 0x%X (Exit code: 0x%X).\n", 0x1A2Bu, 0xC0000005u);
    // Read while the log is still open: nothing waits in a buffer.
    const std::string bytes = read_bytes(path);
    EXPECT_EQ(bytes.substr(0, 4), BOM + "[");
    // Four bytes skip the three-byte mark and the '[', and nineteen more skip a stamp of the form
    // YYYY:MM:DD HH:MM:SS.
    EXPECT_EQ(bytes.substr(4 + 19), "] Process terminated: 0x1A2B (Exit code: 0xC0000005).\r\n");
    // The stamp is the local time of the write.
    std::tm now{};
    ASSERT_TRUE(current_local_time(now));
    const std::wstring today = format_local_time(now, L"%Y:%m:%d");
    // Only the date part is checked against the clock, read just after the write.
    EXPECT_EQ(bytes.substr(4, 10), std::string(today.begin(), today.end()));
    // A second writer is kept out while the log is open; a second open_log changes nothing.
    std::string first_bytes;
    std::uint64_t size = 0;
    // open_log_file cannot get the file while the log holds it, and answers NO_NATIVE_FILE.
    EXPECT_EQ(open_log_file(path, first_bytes, size), NO_NATIVE_FILE);
    open_log(dir.file("other.log"));
    // other.log is never created, and the record below lands in the first file right after the
    // bytes read earlier.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "other.log"));
    write_log_record_at(JUNE_8_2016, L"INTERRUPTED !!!\n");
    EXPECT_EQ(read_bytes(path), bytes + "[2016:06:08 09:05:03] INTERRUPTED !!!\r\n");
}

TEST_F(LogFileTest, UnopenableFilesAreReportedAndLeftAlone) {
    // FE FF followed by a big-endian 'x'.
    const std::string big_endian("\xFE\xFF\x00x", 4);
    write_bytes(dir.path / "utf16be.log", big_endian);
    const std::wstring cases[] = {
        dir.file("missing") + L"/sub/run.log", // a directory that does not exist
        dir.path.wstring(),                    // a directory
        dir.file("utf16be.log"),               // a big-endian UTF-16 file
    };
    for (const std::wstring& path : cases) {
        const std::string printed = capture_stderr([&] { open_log(path); });
        EXPECT_FALSE(log_is_open());
        // Narrowing one byte per character matches the message only because these temporary paths
        // are ASCII.
        std::string narrow(path.begin(), path.end());
        EXPECT_EQ(printed, "ERROR: Failed to open log file \"" + narrow + "\" for writing!\n\n");
    }
    // Refusing the big-endian file leaves its bytes untouched.
    EXPECT_EQ(read_bytes(dir.path / "utf16be.log"), big_endian);
}
