// The options file: its name beside the executable, the places searched after it, trimming,
// key/value lines, and whole files (sections, comments, encodings, long lines, refusals and
// garbage) read from disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "base/text.h"
#include "capture.h"
#include "config/file_system.h"
#include "config/options.h"
#include "config/options_file.h"
#include "output/messages.h"
#include "temp_dir.h"

namespace {

using Change = void (*)(Options&);

// Reading an options file writes the global option record, so it is reset around every test.
// Messages are forced on and printed without a banner.
struct OptionsFileTest : ::testing::Test {
    void SetUp() override {
        reset_options();
        force_output = true;
        banner_hook = nullptr;
    }
    void TearDown() override { reset_options(); }
};

// The name joins gtest's random seed with a static counter that grows on every call across all
// tests. Each case gets its own file, and runs with different seeds do not collide.
std::filesystem::path temp_file_path() {
    static int counter = 0;
    return std::filesystem::temp_directory_path() /
           ("corvane-options-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(++counter) + ".ini");
}

// The bytes of a literal, NUL bytes included.
template <std::size_t N> std::string bytes_of(const char (&literal)[N]) {
    // The length N - 1 drops only the terminating NUL and keeps embedded NUL bytes, which the
    // const char* constructor would stop at.
    return std::string(literal, N - 1);
}

// Writes each UTF-16 unit low byte first, with no byte order mark. Callers prepend FF FE or FE FF
// themselves.
std::string utf16le(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

} // namespace

// The last component's extension is replaced by ".ini", or ".ini" is appended when there is none.
// Where backslash is not a separator, "D:\\v1.2\\corvane" is one name whose last dot starts
// ".2\\corvane", giving "D:\\v1.ini". A directory of 8191 characters (slash, 8189 d, slash) is
// accepted. A directory of 8192 characters, a name of 8192 characters or an extension of 8192
// characters gives an empty result.
TEST(OptionsFilePath, SameDirectoryAndNameWithIniExtension) {
    const bool backslash_separates = is_path_separator(L'\\');
    struct Case {
        std::wstring executable;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"/opt/bin/corvane", L"/opt/bin/corvane.ini"},
        {L"/opt/bin/tool.bin", L"/opt/bin/tool.ini"},
        {L"/x/archive.tar.gz", L"/x/archive.tar.ini"},
        {L"/v1.2/corvane", L"/v1.2/corvane.ini"}, // a dot in a directory is no extension
        {L"/x/.hidden", L"/x/.ini"},
        {L"C:\\Tools\\Corvane.exe", L"C:\\Tools\\Corvane.ini"},
        {L"D:\\v1.2\\corvane", backslash_separates ? L"D:\\v1.2\\corvane.ini" : L"D:\\v1.ini"},
        {L"", L""},
        {L"/" + std::wstring(8189, L'd') + L"/c.exe", L"/" + std::wstring(8189, L'd') + L"/c.ini"},
        {L"/" + std::wstring(8190, L'd') + L"/c.exe", L""}, // a directory of 8192 characters
        {L"/d/" + std::wstring(8192, L'n'), L""},
        {L"/d/n." + std::wstring(8191, L'x'), L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(options_file_path_for(c.executable), c.expected) << c.executable.size();
}

// Candidates come in order: the file beside the executable, the user's file, then the system path
// passed in. XDG_CONFIG_HOME counts only when absolute, and its trailing slashes collapse into
// one. A home of "/" gives "/.config" with no doubled slash. An empty "beside" and a relative home
// drop out of the list.
TEST(OptionsFileSearch, BesideThenTheUsersThenTheSystems) {
    struct Case {
        std::wstring beside;
        std::wstring xdg_config_home;
        std::wstring home;
        std::vector<std::wstring> expected;
    };
    const std::wstring etc = L"/etc/corvane.ini";
    const Case cases[] = {
        {L"/opt/c.ini", L"/cfg", L"/home/u", {L"/opt/c.ini", L"/cfg/corvane/corvane.ini", etc}},
        // XDG_CONFIG_HOME, when usable, replaces ~/.config: the home directory is not tried too.
        {L"/opt/c.ini", L"", L"/home/u", {L"/opt/c.ini", L"/home/u/.config/corvane/corvane.ini", etc}},
        {L"/opt/c.ini", L"cfg", L"/home/u", {L"/opt/c.ini", L"/home/u/.config/corvane/corvane.ini", etc}},
        {L"/opt/c.ini", L"/cfg//", L"", {L"/opt/c.ini", L"/cfg/corvane/corvane.ini", etc}},
        {L"/opt/c.ini", L"", L"/", {L"/opt/c.ini", L"/.config/corvane/corvane.ini", etc}},
        // No usable directory at all: the user has no file; a path that cannot be formed is left out.
        {L"/opt/c.ini", L"", L"", {L"/opt/c.ini", etc}},
        {L"", L"./cfg", L"home", {etc}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(options_file_search(c.beside, c.xdg_config_home, c.home, etc), c.expected)
            << testing::PrintToString(c.xdg_config_home + L"|" + c.home);
}

TEST(OptionsFileSearch, TheFirstCandidateNamingAFileIsTheOneRead) {
    // The system's file is injected, so that /etc is never touched.
    const TempDir dir;
    const std::wstring beside = dir.file("corvane.ini");
    const std::wstring users = dir.file("corvane");
    const std::wstring system = dir.file("system.ini");
    // A directory sits at the user candidate's path, so the lookup must tell a regular file from a
    // directory.
    std::filesystem::create_directory(dir.path / "corvane"); // a directory is no options file
    EXPECT_EQ(find_options_file({beside, users, system}), L"");
    write_bytes(dir.path / "system.ini", "[Corvane]\n");
    // An empty entry in the list is skipped rather than taken as a name.
    EXPECT_EQ(find_options_file({beside, users, L"", system}), system);
    write_bytes(dir.path / "corvane.ini", "");
    // An existing file wins even when it is empty, and the file beside the executable takes
    // precedence over the system one.
    EXPECT_EQ(find_options_file({beside, users, system}), beside);
    EXPECT_EQ(find_options_file({}), L"");
}

// Characters that are white space or control characters are stripped at both ends, including DEL,
// U+0085, U+00A0 and U+3000, while inner blanks stay. Everything from the first NUL on is dropped,
// so a line that starts with NUL trims to empty.
TEST(TrimLine, DropsSpaceAndControlAtBothEndsAndEndsAtNul) {
    struct Case {
        std::wstring line;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"  count=4 \n", L"count=4"},
        {L"\t\r\n", L""},
        {L"", L""},
        {L"a \t b\n", L"a \t b"},
        {L"\x7F\x85x\xA0\u3000", L"x"},
        {std::wstring(L"shell=1\0junk\n", 13), L"shell=1"},
        {std::wstring(L"\0count=4", 8), L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim_line(c.line), c.expected) << testing::PrintToString(c.line);
}

// The line splits at its first '='. The key is everything before it, untrimmed, and the value is
// everything after it, with no comment stripping. "count=4 ; four" is accepted because number
// parsing stops at the blank, while the boolean "1 # on" is refused whole. A line without '=' is a
// key with an empty value, which a flag takes as true.
TEST_F(OptionsFileTest, OptionLinesSplitAtTheFirstEqualsSign) {
    struct Case {
        std::wstring line;
        Change change;
        const char* message;
    };
    const Case cases[] = {
        {L"shell", [](Options& o) { o.use_shell = true; }, ""},
        {L"pattern=a=b", [](Options& o) { o.pattern = L"a=b"; }, ""},
        {L"pattern= x", [](Options& o) { o.pattern = L" x"; }, ""},
        {L"out-path=", [](Options& o) { o.out_path.clear(); }, ""},
        {L"count=4 ; four", [](Options& o) { o.max_instances = 4; }, ""},
        {L"count = 4", nullptr, "ERROR: Unknown option \"--count \" encountred!\n\n"},
        {L"=1", nullptr, "ERROR: Unknown option \"--=1\" encountred!\n\n"},
        {L"shell=1 # on", nullptr, "ERROR: Argument \"1 # on\" doesn't look like a valid boolean!\n\n"},
        {L"count=", nullptr, "ERROR: Argument for option \"--count\" is missing!\n\n"},
        // A key longer than any buffer for option names is refused as unknown, whole.
        {std::wstring(40, L'k') + L"=1", nullptr,
         "ERROR: Unknown option \"--kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\" encountred!\n\n"},
    };
    for (const Case& c : cases) {
        reset_options();
        // out_path starts non-empty, so "out-path=" visibly empties it.
        options.out_path = L"o";
        Options expected = options;
        if (c.change) c.change(expected);
        bool ok = false;
        EXPECT_EQ(capture_stderr([&] { ok = apply_option_line(c.line); }), c.message)
            << testing::PrintToString(c.line);
        EXPECT_EQ(ok, c.message[0] == '\0') << testing::PrintToString(c.line);
        EXPECT_TRUE(options == expected) << testing::PrintToString(c.line);
    }
}

// Only lines inside a section whose header, once trimmed, matches exactly in brackets (any case)
// are applied. Any other header closes the section, and so does the stray "]" line, since detached
// after it is neither applied nor refused. A UTF-8 mark is skipped, FF FE selects UTF-16LE, and FE
// FF is reported as a failure to open. The first refused line stops reading, but lines before it
// stay applied.
TEST_F(OptionsFileTest, WholeFiles) {
    // With "pattern=" taking 8 characters, this value fills exactly one line piece. The expected
    // record then has the whole run of x as the pattern, and "count=5" is applied as the next
    // line.
    const std::string long_value(LINE_PIECE_CHARS - 8, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        Change change;
        std::string message; // "%p" stands for the file's path
    };
    const Case cases[] = {
        {"empty", "", nullptr, ""},
        {"no section", "count=4\nshell\n", nullptr, ""},
        {"lower-case header, no final line end", "[corvane]\ncount=4",
         [](Options& o) { o.max_instances = 4; }, ""},
        {"upper-case header among blanks, CR LF", "  [CORVANE]  \r\ncount=4\r\n",
         [](Options& o) { o.max_instances = 4; }, ""},
        {"header with a comment is no header", "[Corvane] ;x\ncount=4\n", nullptr, ""},
        {"header with inner blanks is no header", "[ Corvane ]\ncount=4\n", nullptr, ""},
        {"other sections close it, repeated ones reopen it",
         "count=1\n[Corvane]\ncount=4\n[Other]\ncount=5\nshell\n[CORVANE]\npriority=1\n]\ndetached\n",
         [](Options& o) { o.max_instances = 4, o.priority = 1; }, ""},
        {"comments and blank lines", "[Corvane]\n# count=1\n   ; count=2\n\n\t\ncount=7\n",
         [](Options& o) { o.max_instances = 7; }, ""},
        {"anything goes outside the section", "verbose\ncount=x\n\xFF\xFE\n[Corvane]\nshell\n",
         [](Options& o) { o.use_shell = true; }, ""},
        {"UTF-8 mark", "\xEF\xBB\xBF[Corvane]\npattern=\xC3\xA9\n", [](Options& o) { o.pattern = L"\u00E9"; },
         ""},
        {"UTF-16LE mark", "\xFF\xFE" + utf16le(u"[Corvane]\r\npattern=\u00E9\u20AC=1\r\ncount=3\r\n"),
         [](Options& o) { o.pattern = L"\u00E9\u20AC=1", o.max_instances = 3; }, ""},
        {"big-endian mark", "\xFE\xFF" + utf16le(u"[Corvane]\n"), nullptr,
         "ERROR: Failed to open options file \"%p\" for reading!\n\n"},
        {"the first refused line stops the reading", "[Corvane]\ncount=4\nverbose\nshell\n",
         [](Options& o) { o.max_instances = 4; }, "ERROR: Unknown option \"--verbose\" encountred!\n\n"},
        {"a long line comes in pieces", "[Corvane]\npattern=" + long_value + "count=5\n",
         [](Options& o) { o.pattern = std::wstring(LINE_PIECE_CHARS - 8, L'x'), o.max_instances = 5; }, ""},
        // Garbage never stops the program: invalid UTF-8 keeps its bytes as escapes, a NUL ends
        // the line's text, a lone UTF-16 surrogate is kept as it is.
        {"invalid UTF-8", "[Corvane]\npattern=a\xC3(\xFF\n",
         [](Options& o) { o.pattern = L"a\xDCC3(\xDCFF"; }, ""},
        {"NUL bytes", bytes_of("[Corvane]\nshell=1\0\x01garbage\ncount=2\0=9\n"),
         [](Options& o) { o.use_shell = true, o.max_instances = 2; }, ""},
        {"lone surrogate", "\xFF\xFE" + utf16le(u"[Corvane]\npattern=\xD800x\n"),
         [](Options& o) {
             // Built from wchar_t values, because a lone surrogate cannot appear in a wide string
             // literal. The test expects it kept unchanged.
             o.pattern = std::wstring{wchar_t(0xD800), L'x'};
         },
         ""},
        {"binary key", bytes_of("[Corvane]\n\x01\xFFz\0\n"), nullptr,
         "ERROR: Unknown option \"--\xFFz\" encountred!\n\n"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path file = temp_file_path();
        // Written in binary mode so line ends and NUL bytes reach the file exactly as given.
        std::ofstream(file, std::ios::binary) << c.bytes;
        const std::wstring path = file.wstring();
        reset_options();
        Options expected = options;
        if (c.change) c.change(expected);
        std::string message = c.message;
        if (const std::size_t at = message.find("%p"); at != std::string::npos)
            message.replace(at, 2, to_utf8(path));
        bool ok = false;
        EXPECT_EQ(capture_stderr([&] { ok = read_options_file(path); }), message) << c.name;
        // Reading must succeed exactly when no message is expected.
        EXPECT_EQ(ok, message.empty()) << c.name;
        EXPECT_TRUE(options == expected) << c.name;
        // Each case removes its own file. A failed expectation does not stop the loop, so the
        // removal still runs.
        std::filesystem::remove(file);
    }
}
