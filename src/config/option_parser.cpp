// The option parser (portable): the option table, value conversions and the four refusals.
#include "config/option_parser.h"

#include <string>

#include "base/text.h"
#include "config/options.h"
#include "output/messages.h"

namespace {

// `number`: a value beyond the specified options, plain decimal digits only and refused above
// its bound, where `integer` takes what the specified options always took. `required_string`:
// a text that an option beyond the specified ones cannot do without (a file name), where a
// specified `string` option takes an absent value as empty.
enum class OptionKind { string, integer, boolean, number, required_string };

struct OptionEntry {
    const wchar_t* key;
    OptionKind kind;
    std::wstring Options::*text = nullptr;
    std::uint32_t Options::*number = nullptr;
    std::uint32_t bound = 0;
    bool Options::*flag = nullptr;
};

constexpr OptionEntry string_option(const wchar_t* key, std::wstring Options::*field) {
    return {key, OptionKind::string, field, nullptr, 0, nullptr};
}
constexpr OptionEntry required_string_option(const wchar_t* key, std::wstring Options::*field) {
    return {key, OptionKind::required_string, field, nullptr, 0, nullptr};
}
constexpr OptionEntry integer_option(const wchar_t* key, std::uint32_t Options::*field, std::uint32_t bound) {
    return {key, OptionKind::integer, nullptr, field, bound, nullptr};
}
constexpr OptionEntry number_option(const wchar_t* key, std::uint32_t Options::*field, std::uint32_t bound) {
    return {key, OptionKind::number, nullptr, field, bound, nullptr};
}
constexpr OptionEntry boolean_option(const wchar_t* key, bool Options::*field) {
    return {key, OptionKind::boolean, nullptr, nullptr, 0, field};
}

// Keys are tried in this order; the first whole-key match decides.
const OptionEntry OPTION_TABLE[] = {
    string_option(L"pattern", &Options::pattern),
    integer_option(L"count", &Options::max_instances, MAX_INSTANCES_LIMIT),
    string_option(L"separator", &Options::separator),
    boolean_option(L"stdin", &Options::read_stdin),
    string_option(L"input", &Options::input_file),
    string_option(L"logfile", &Options::log_file),
    string_option(L"out-path", &Options::out_path),
    boolean_option(L"auto-wrap", &Options::auto_wrap),
    boolean_option(L"no-split-lines", &Options::no_split_lines),
    boolean_option(L"shell", &Options::use_shell),
    integer_option(L"timeout", &Options::timeout_ms, MAX_TIMEOUT_MS),
    integer_option(L"priority", &Options::priority, MAX_PRIORITY),
    boolean_option(L"detached", &Options::detached),
    boolean_option(L"abort", &Options::abort_on_failure),
    boolean_option(L"no-jobctrl", &Options::no_job_control),
    boolean_option(L"no-boost", &Options::no_boost),
    boolean_option(L"discard-output", &Options::discard_output),
    boolean_option(L"ignore-exitcode", &Options::ignore_exit_code),
    boolean_option(L"utf16", &Options::input_utf16),
    boolean_option(L"notify", &Options::notify),
    boolean_option(L"trace", &Options::trace),
    boolean_option(L"silent", &Options::silent),
    boolean_option(L"no-colors", &Options::no_colors),
    boolean_option(L"help", &Options::show_help),
    required_string_option(L"joblog", &Options::job_log),
    boolean_option(L"resume-failed", &Options::resume_failed),
    boolean_option(L"version", &Options::show_version),
    boolean_option(L"null", &Options::null_records),
    number_option(L"task-timeout", &Options::task_timeout_ms, MAX_TIMEOUT_MS),
    boolean_option(L"group", &Options::group_output),
    boolean_option(L"progress", &Options::show_progress),
    number_option(L"jobs", &Options::jobs, MAX_JOBS),
    boolean_option(L"stream", &Options::stream),
    boolean_option(L"keep-order", &Options::keep_order),
    boolean_option(L"tag", &Options::tag_lines),
    boolean_option(L"dry-run", &Options::dry_run),
    number_option(L"retries", &Options::retries, MAX_RETRIES),
};

const OptionEntry* find_option(std::wstring_view name) {
    for (const OptionEntry& entry : OPTION_TABLE)
        if (equals_ignoring_ascii_case(name, entry.key)) return &entry;
    return nullptr;
}

// Plain decimal digits, nothing before or after them, at most `bound`.
bool parse_bounded_number(std::wstring_view text, std::uint32_t bound, std::uint32_t& number) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10u + static_cast<std::uint64_t>(c - L'0');
    }
    if (value > bound) return false;
    number = static_cast<std::uint32_t>(value);
    return true;
}

// Converts `value` for the entry's field and stores it; on failure prints the one error and
// leaves the field as it was.
bool store_option(const OptionEntry& entry, std::wstring_view name, std::wstring_view value) {
    // "--joblog log.tsv" would otherwise open a log without a name and run log.tsv as a command.
    if (entry.kind != OptionKind::string && entry.kind != OptionKind::boolean && value.empty()) {
        emit_message(MSG_ERROR, L"ERROR: Argument for option \"--%s\" is missing!\n\n", name);
        return false;
    }
    switch (entry.kind) {
    case OptionKind::string:
    case OptionKind::required_string:
        options.*(entry.text) = std::wstring(value);
        return true;
    case OptionKind::integer: {
        std::uint32_t number = 0;
        if (!parse_unsigned(value, number)) {
            emit_message(MSG_ERROR, L"ERROR: Argument \"%s\" doesn't look like a valid integer!\n\n", value);
            return false;
        }
        // A number above the field's bound is lowered without a message: --count=100 means the most.
        options.*(entry.number) = number < entry.bound ? number : entry.bound;
        return true;
    }
    case OptionKind::number: {
        std::uint32_t number = 0;
        if (!parse_bounded_number(value, entry.bound, number)) {
            emit_message(MSG_ERROR,
                         L"ERROR: Argument \"%s\" of option \"--%s\" is not a whole number from 0 to %u!\n\n",
                         value, name, entry.bound);
            return false;
        }
        options.*(entry.number) = number;
        return true;
    }
    case OptionKind::boolean: {
        bool flag = true;
        if (!value.empty() && !parse_boolean(value, flag)) {
            emit_message(MSG_ERROR, L"ERROR: Argument \"%s\" doesn't look like a valid boolean!\n\n", value);
            return false;
        }
        options.*(entry.flag) = flag;
        return true;
    }
    }
    return false;
}

} // namespace

bool parse_unsigned(std::wstring_view text, std::uint32_t& number) {
    std::size_t i = 0;
    while (i < text.size() && is_wide_space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    std::uint32_t value = 0;
    const std::size_t first_digit = i;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - L'0');
    if (i == first_digit) return false;
    number = negative ? 0u - value : value;
    return true;
}

bool parse_boolean(std::wstring_view text, bool& flag) {
    if (text == L"0" || equals_ignoring_ascii_case(text, L"NO"))
        flag = false;
    else if (text == L"1" || equals_ignoring_ascii_case(text, L"YES"))
        flag = true;
    else
        return false;
    return true;
}

bool parse_option(std::wstring_view name, std::wstring_view value) {
    const OptionEntry* entry = find_option(name);
    if (entry == nullptr) {
        emit_message(MSG_ERROR, L"ERROR: Unknown option \"--%s\" encountred!\n\n", name);
        return false;
    }
    if (!store_option(*entry, name, value)) return false;
    publish_console_settings();
    return true;
}
