// The job log (portable): the line format, reading a log back, the numbering of the tasks and
// the records written when each task ends.
#include "exec/job_log.h"

#include <charconv>
#include <chrono>
#include <vector>

#include "base/exit_routines.h"
#include "base/text.h"
#include "config/options.h"
#include "exec/launcher.h"
#include "exec/run_records.h"
#include "output/messages.h"
#include "tasks/pattern_expansion.h"
#include "tasks/task_queue.h"

namespace {

bool job_log_open = false;
std::wstring job_log_path;
// A full disk fails every record after the first: the run says so once.
bool write_failure_reported = false;
DoneCommands done_commands;
// Tasks are numbered in queue order, also those a resume leaves out, so that a task keeps its
// number from run to run. `skipped_seqs` holds the numbers left out, ascending.
std::uint64_t last_seq = 0;
std::vector<std::uint64_t> skipped_seqs;
std::size_t next_skipped = 0;
// How many commands have been offered to the check against the log, in queue order.
std::uint64_t queued_position = 0;

std::int64_t epoch_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

template <class Number> void append_number(std::string& out, Number value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Milliseconds as seconds with three decimals.
void append_seconds(std::string& out, std::int64_t ms) {
    if (ms < 0) {
        out.push_back('-');
        ms = -ms;
    }
    append_number(out, ms / 1000);
    out.push_back('.');
    const auto fraction = static_cast<int>(ms % 1000);
    out.push_back(static_cast<char>('0' + fraction / 100));
    out.push_back(static_cast<char>('0' + fraction / 10 % 10));
    out.push_back(static_cast<char>('0' + fraction % 10));
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

template <class Number> bool parse_integer(std::string_view text, Number& value) {
    text = trim_blanks(text);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() && !text.empty();
}

// "12.5" as 12500; digits beyond the third decimal are dropped.
bool parse_seconds(std::string_view text, std::int64_t& ms) {
    text = trim_blanks(text);
    const bool negative = text.starts_with('-');
    if (negative) text.remove_prefix(1);
    const std::size_t point = text.find('.');
    std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    std::uint64_t whole = 0;
    if (!parse_integer(text.substr(0, point), whole) || whole > 9'000'000'000'000) return false;
    if (text.substr(0, point).starts_with('+')) return false;
    std::int64_t thousandths = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (fraction[i] < '0' || fraction[i] > '9') return false;
        if (i < 3) thousandths += (fraction[i] - '0') * (i == 0 ? 100 : i == 1 ? 10 : 1);
    }
    if (point != std::string_view::npos && fraction.empty()) return false;
    ms = static_cast<std::int64_t>(whole) * 1000 + thousandths;
    if (negative) ms = -ms;
    return true;
}

} // namespace

std::string escape_job_command(std::wstring_view command_line) {
    std::string out;
    out.reserve(command_line.size());
    std::size_t plain_from = 0;
    for (std::size_t i = 0; i < command_line.size(); ++i) {
        const wchar_t c = command_line[i];
        if (c != L'\t' && c != L'\n') continue;
        append_utf8(out, command_line.substr(plain_from, i - plain_from));
        out += c == L'\t' ? "\\t" : "\\n";
        plain_from = i + 1;
    }
    append_utf8(out, command_line.substr(plain_from));
    return out;
}

std::string format_job_record(const JobRecord& record) {
    std::string line;
    line.reserve(record.command.size() + 64);
    append_number(line, record.seq);
    line += "\t:\t";
    append_seconds(line, record.start_ms);
    line.push_back('\t');
    // Right-aligned in ten characters, as printf's "%10.3f" writes it.
    const std::size_t runtime_at = line.size();
    append_seconds(line, record.runtime_ms);
    const std::size_t width = line.size() - runtime_at;
    if (width < 10) line.insert(runtime_at, 10 - width, ' ');
    line += "\t0\t0\t";
    append_number(line, record.exit_value);
    line.push_back('\t');
    append_number(line, record.signal);
    line.push_back('\t');
    line += record.command;
    line.push_back('\n');
    return line;
}

bool parse_job_record(std::string_view line, JobRecord& record) {
    std::string_view fields[8];
    for (std::string_view& field : fields) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) return false;
        field = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    std::uint64_t bytes = 0;
    JobRecord parsed;
    if (!parse_integer(fields[0], parsed.seq) || trim_blanks(fields[1]).empty() ||
        !parse_seconds(fields[2], parsed.start_ms) || !parse_seconds(fields[3], parsed.runtime_ms) ||
        !parse_integer(fields[4], bytes) || !parse_integer(fields[5], bytes) ||
        !parse_integer(fields[6], parsed.exit_value) || !parse_integer(fields[7], parsed.signal))
        return false;
    parsed.command = std::string(line);
    record = std::move(parsed);
    return true;
}

bool read_done_commands(std::string_view contents, DoneCommands& done, std::uint32_t& bad_line) {
    const std::string_view header = JOB_LOG_HEADER.substr(0, JOB_LOG_HEADER.size() - 1);
    std::uint32_t number = 0;
    while (!contents.empty()) {
        ++number;
        const std::size_t end = contents.find('\n');
        if (end == std::string_view::npos) break;
        const std::string_view line = contents.substr(0, end);
        contents.remove_prefix(end + 1);
        if (line == header) continue;
        JobRecord record;
        if (!parse_job_record(line, record)) {
            bad_line = number;
            return false;
        }
        if (record.exit_value == 0 && record.signal == 0) ++done[std::move(record.command)];
    }
    return true;
}

bool open_job_log(const std::wstring& path, bool resume) {
    if (job_log_open) return true;
    std::uint64_t size = 0;
    switch (open_job_log_file(path, size)) {
    case JobLogOpening::opened:
        break;
    case JobLogOpening::in_use:
        // Two runs appending to one log would interleave their numbers and resume each other's
        // tasks.
        emit_message(MSG_ERROR, L"ERROR: Job log \"%s\" is in use by another run!\n\n", path);
        return false;
    case JobLogOpening::failed:
        emit_message(MSG_ERROR, L"ERROR: Failed to open job log \"%s\" for writing!\n\n", path);
        return false;
    }
    done_commands.clear();
    if (resume) {
        std::string contents;
        std::uint32_t bad_line = 0;
        if (!read_job_log_file(contents)) {
            emit_message(MSG_ERROR, L"ERROR: Failed to read job log \"%s\"!\n\n", path);
            close_job_log_file();
            return false;
        }
        if (!read_done_commands(contents, done_commands, bad_line)) {
            emit_message(MSG_ERROR, L"ERROR: Job log \"%s\" cannot be parsed at line %u!\n\n", path,
                         bad_line);
            close_job_log_file();
            done_commands.clear();
            return false;
        }
    }
    std::uint32_t error = 0;
    if (size == 0 && !append_job_log_bytes(JOB_LOG_HEADER, error)) {
        emit_message(MSG_ERROR, L"ERROR: Failed to open job log \"%s\" for writing!\n\n", path);
        close_job_log_file();
        return false;
    }
    job_log_path = path;
    write_failure_reported = false;
    reset_task_numbers();
    static bool close_registered = false;
    if (!close_registered) {
        register_exit_routine(close_job_log);
        close_registered = true;
    }
    job_log_open = true;
    return true;
}

bool job_log_is_open() {
    return job_log_open;
}

// Takes one success of the command's escaped form from the log; false when none is left.
bool take_success(const std::wstring& command) {
    const auto found = done_commands.find(escape_job_command(command));
    if (found == done_commands.end() || found->second == 0) return false;
    --found->second;
    return true;
}

// Whether the log records the command as succeeded: as this version writes it, or as an older
// one wrote it under --shell, with the shell's prefix.
bool take_success_either_way(const std::wstring& command) {
    return take_success(command) || (options.use_shell && take_success(shown_command_line(command)));
}

// False for a command the log records as succeeded (once per success): it is left out, and its
// place in the queue, `queued_position`, is a number the run's tasks pass over. A command whose
// slot is filled in at the launch matches the record of any slot this run has.
bool admit_undone_task(const std::wstring& command) {
    ++queued_position;
    if (done_commands.empty()) return true;
    bool done = false;
    if (!options.pattern.empty() && command.find(TASK_SLOT_PLACEHOLDER) != std::wstring::npos) {
        for (std::uint32_t slot = 1; slot <= options.max_instances && !done; ++slot)
            done = take_success_either_way(complete_task_command(command, queued_position, slot));
    } else {
        done = take_success_either_way(complete_task_command(command, queued_position, 0));
    }
    if (!done) return true;
    skipped_seqs.push_back(queued_position);
    return false;
}

std::uint32_t skip_done_tasks() {
    const std::size_t before = skipped_seqs.size();
    if (!done_commands.empty()) keep_tasks_if(admit_undone_task);
    done_commands = DoneCommands{};
    return static_cast<std::uint32_t>(skipped_seqs.size() - before);
}

std::uint32_t skip_done_tasks_as_queued() {
    const std::size_t before = skipped_seqs.size();
    if (!done_commands.empty()) keep_tasks_if(admit_undone_task);
    admit_tasks_by(admit_undone_task);
    return static_cast<std::uint32_t>(skipped_seqs.size() - before);
}

std::uint32_t done_tasks_skipped() {
    return static_cast<std::uint32_t>(skipped_seqs.size());
}

std::uint64_t take_task_number() {
    ++last_seq;
    while (next_skipped < skipped_seqs.size() && skipped_seqs[next_skipped] == last_seq) {
        ++next_skipped;
        ++last_seq;
    }
    return last_seq;
}

void reset_task_numbers() {
    last_seq = 0;
    queued_position = 0;
    skipped_seqs.clear();
    next_skipped = 0;
}

JobEntry open_job_entry(const std::wstring& command, std::uint64_t number) {
    if (!job_log_open) return JobEntry{};
    return JobEntry{number, epoch_ms(), escape_job_command(command)};
}

void write_job_entry(const JobEntry& entry, std::uint64_t runtime_ms, std::int64_t exit_value,
                     std::uint32_t signal) {
    if (!job_log_open || entry.seq == 0) return;
    const JobRecord record{entry.seq,  entry.start_ms, static_cast<std::int64_t>(runtime_ms),
                           exit_value, signal,         entry.command};
    // A record that cannot be written whole is left out: a resume then runs that task again.
    // Later records are still tried, since the space a task freed may take them, and the log
    // holds whole lines either way.
    std::uint32_t error = 0;
    if (append_job_log_bytes(format_job_record(record), error)) return;
    raise_exit_code(1);
    if (write_failure_reported) return;
    write_failure_reported = true;
    emit_message(MSG_ERROR, L"\nERROR: Failed to write to job log \"%s\": %s\n\n", job_log_path,
                 trim_view(system_error_text(error)));
}

void close_job_log() {
    if (!job_log_open) return;
    close_job_log_file();
    job_log_open = false;
}
