// corvane_probe: the child program of the black-box tests. Its arguments are actions, carried out
// left to right (exit=N, sleep=MS, out=TEXT, err=TEXT, out-part=TEXT, err-part=TEXT (without a
// line break), record=FILE, argv, priority, handles, pid=FILE, grandchild=FILE, ignore-sigint,
// on-term=FILE, close-std, env=NAME, flaky=N,FILE,
// report-exit=FILE -- PROGRAM ARGS...);
// argv and report-exit take the rest of the arguments and end the probe.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "probe_os.h"

namespace {

// The probe's own failures (a bad action, a file it cannot write) end it with this code, which
// none of the tests gives to exit=.
constexpr std::uint32_t PROBE_FAILURE = 125;

std::vector<std::string> record_files;

void write_record(const std::string& path, const char* event) {
    append_to_file(path, std::string(event) + " " + std::to_string(own_pid()) + " " +
                             std::to_string(monotonic_ms()) + "\n");
}

[[noreturn]] void finish(std::uint32_t code) {
    for (const std::string& path : record_files)
        write_record(path, "end");
    exit_probe(code);
}

[[noreturn]] void fail(const std::string& message) {
    write_standard(2, "corvane_probe: " + message + "\n");
    exit_probe(PROBE_FAILURE);
}

// Decimal or 0x-hexadecimal, at most 32 bits.
bool parse_number(std::string_view text, std::uint32_t& value) {
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return false;
    std::uint64_t result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return false;
        if (digit >= base) return false;
        result = result * base + digit;
        if (result > 0xFFFFFFFFu) return false;
    }
    value = std::uint32_t(result);
    return true;
}

std::uint32_t number_argument(const std::string& action, std::string_view text) {
    std::uint32_t value;
    if (!parse_number(text, value)) fail("not a 32-bit number in '" + action + "'");
    return value;
}

void write_file_or_fail(const std::string& path, const std::string& text) {
    if (!replace_file(path, text)) fail("cannot write " + path);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = probe_arguments(argc, argv);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& action = args[i];
        const std::size_t equals = action.find('=');
        const std::string name = action.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : action.substr(equals + 1);
        const bool has_value = equals != std::string::npos;

        if (name == "exit" && has_value) {
            finish(number_argument(action, value));
        } else if (name == "sleep" && has_value) {
            std::this_thread::sleep_for(std::chrono::milliseconds(number_argument(action, value)));
        } else if (name == "out" && has_value) {
            write_standard(1, value + "\n");
        } else if (name == "err" && has_value) {
            write_standard(2, value + "\n");
        } else if (name == "out-part" && has_value) {
            write_standard(1, value); // no line break: a line left unfinished
        } else if (name == "err-part" && has_value) {
            write_standard(2, value);
        } else if (name == "record" && has_value) {
            record_files.push_back(value);
            write_record(value, "start");
        } else if (action == "argv") {
            // The arguments after it are the text under test, not actions: the probe ends here.
            for (std::size_t k = 0; k < args.size(); ++k)
                write_standard(1, "argv[" + std::to_string(k) + "]=" + args[k] + "\n");
            finish(0);
        } else if (action == "priority") {
            write_standard(1, priority_text() + "\n");
        } else if (action == "handles") {
            write_standard(1, "stdin=" + standard_stream_kind(0) + "\n");
            write_standard(1, "stdout=" + standard_stream_kind(1) + "\n");
            write_standard(1, "stderr=" + standard_stream_kind(2) + "\n");
        } else if (name == "pid" && has_value) {
            write_file_or_fail(value, std::to_string(own_pid()));
        } else if (name == "grandchild" && has_value) {
            std::uint32_t pid;
            if (!start_grandchild(pid)) exit_probe(PROBE_FAILURE);
            write_file_or_fail(value, std::to_string(pid));
        } else if (action == "ignore-sigint") {
            ignore_interrupts();
        } else if (name == "on-term" && has_value) {
            if (!handle_termination(value)) exit_probe(PROBE_FAILURE);
        } else if (name == "env" && has_value) {
            // NAME=VALUE, or "NAME unset": an empty value and a missing variable read differently.
            const char* text = std::getenv(value.c_str());
            write_standard(1, text ? value + "=" + text + "\n" : value + " unset\n");
        } else if (name == "flaky" && has_value) {
            // N,FILE: the first N runs with this FILE fail with 7 (each run adds a byte to it).
            const std::size_t comma = value.find(',');
            if (comma == std::string::npos) fail("flaky needs N,FILE");
            const std::uint32_t failures = number_argument(action, value.substr(0, comma));
            const std::string path = value.substr(comma + 1);
            if (!append_to_file(path, "x")) fail("cannot write " + path);
            std::ifstream runs(path, std::ios::binary);
            const auto count =
                std::distance(std::istreambuf_iterator<char>(runs), std::istreambuf_iterator<char>());
            if (count <= static_cast<std::ptrdiff_t>(failures)) finish(7);
        } else if (action == "close-std") {
            close_standard_streams();
        } else if (name == "report-exit" && has_value) {
            if (i + 2 >= args.size() || args[i + 1] != "--") fail("report-exit needs '-- PROGRAM [ARGS...]'");
            const std::vector<std::string> command(args.begin() + std::ptrdiff_t(i) + 2, args.end());
            std::uint32_t code;
            if (!run_and_wait(command, code)) exit_probe(PROBE_FAILURE);
            write_file_or_fail(value, std::to_string(code));
            finish(code);
        } else {
            fail("unknown action '" + action + "'");
        }
    }
    finish(0);
}
