// Pattern expansion (portable): groups of tokens put into copies of the pattern.
#include "tasks/pattern_expansion.h"

#include <algorithm>

#include "base/text.h"
#include "config/options.h"
#include "output/messages.h"
#include "tasks/argument_quoting.h"
#include "tasks/task_queue.h"
#include "tasks/tokens.h"

namespace {

constexpr wchar_t PATH_MODIFIERS[] = {L'F', L'D', L'P', L'N', L'X'};

// "{{index}}" or "{{index:M}}", built without the allocations and locale of the library's
// number formatting: it is made several times for every token of a large batch.
struct Placeholder {
    wchar_t text[24];
    std::size_t size = 0;
    std::wstring_view view() const { return std::wstring_view(text, size); }
};

Placeholder placeholder_text(std::uint32_t index, wchar_t modifier) {
    Placeholder p;
    p.text[p.size++] = L'{';
    p.text[p.size++] = L'{';
    wchar_t digits[10];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + index % 10);
        index /= 10;
    } while (index != 0);
    while (n > 0)
        p.text[p.size++] = digits[--n];
    if (modifier != 0) {
        p.text[p.size++] = L':';
        p.text[p.size++] = modifier;
    }
    p.text[p.size++] = L'}';
    p.text[p.size++] = L'}';
    return p;
}

// Whether any path placeholder of this index is in the command: without one the full path,
// which costs a system call, would fill nothing.
bool has_path_placeholder(const std::wstring& command, std::uint32_t index) {
    const Placeholder p = placeholder_text(index, L'F');
    return command.find(p.view().substr(0, p.size - 3)) != std::wstring::npos; // "{{index:"
}

// Replaces the placeholder, found first at `at`, by the replacement; answers the count.
std::uint32_t replace_placeholder(std::wstring& command, const Placeholder& placeholder, std::size_t at,
                                  std::wstring_view replacement) {
    // The result is built in one pass, copying the command and inserting the value at each
    // occurrence, so the time grows with the size of the result. The rule it keeps: each search
    // starts again at the beginning, so an occurrence that an insertion makes out of the text
    // around it (the value with what stands before or after it) is replaced too. Only text
    // around the latest insertion can make one; the rest of the result was searched already.
    // A value that holds this very placeholder would be found again without end, so then the
    // search goes on after the inserted text.
    const std::wstring_view target = placeholder.view();
    const bool holds_itself = replacement.find(target) != std::wstring_view::npos;
    std::wstring result;
    result.reserve(command.size() + replacement.size());
    std::size_t copied = 0; // the command up to here is in `result`
    std::wstring around; // the text around an insertion, reused
    std::uint32_t count = 0;
    while (at != std::wstring::npos) {
        result.append(command, copied, at - copied);
        copied = at + target.size();
        std::size_t inserted_at = result.size();
        result.append(replacement);
        ++count;
        while (!holds_itself) {
            const std::size_t from = inserted_at > target.size() - 1 ? inserted_at - (target.size() - 1) : 0;
            around.assign(result, from);
            around.append(command, copied, target.size() - 1);
            const std::size_t found = around.find(target);
            if (found == std::wstring::npos) break;
            // The occurrence may reach into the command not copied yet.
            inserted_at = from + found;
            const std::size_t in_result = std::min(target.size(), result.size() - inserted_at);
            copied += target.size() - in_result;
            result.replace(inserted_at, in_result, replacement);
            ++count;
        }
        at = command.find(target, copied);
    }
    result.append(command, copied);
    command = std::move(result);
    return count;
}

// A value of a token that must reach the child as one argument: quoted as such. `refused` is
// set, after append_whole_argument's warning, when the shell would act on a character of it.
std::uint32_t substitute_whole_argument(std::wstring& command, std::uint32_t index, wchar_t modifier,
                                        std::wstring_view value, bool& refused) {
    if (refused) return 0;
    const Placeholder placeholder = placeholder_text(index, modifier);
    const std::size_t at = command.find(placeholder.view());
    if (at == std::wstring::npos) return 0;
    std::wstring quoted;
    if (!append_whole_argument(quoted, value)) {
        refused = true;
        return 0;
    }
    return replace_placeholder(command, placeholder, at, quoted);
}

// Fills the placeholders of one token; `refused` as above, only for whole arguments.
std::uint32_t substitute_token(std::wstring& command, std::uint32_t index, const std::wstring& token,
                               bool whole_arguments, bool& refused) {
    const auto substitute = [&](wchar_t modifier, std::wstring_view value) {
        return whole_arguments ? substitute_whole_argument(command, index, modifier, value, refused)
                               : substitute_placeholder(command, index, modifier, value);
    };
    std::uint32_t count = substitute(0, token);
    if (!has_path_placeholder(command, index)) return count;
    const std::wstring full_path = full_path_of(token);
    if (!full_path.empty()) {
        count += substitute(L'F', full_path);
        static PathParts parts; // storage reused from token to token
        if (split_full_path(full_path, parts)) {
            count += substitute(L'D', parts.drive);
            count += substitute(L'P', parts.directory);
            count += substitute(L'N', parts.name);
            count += substitute(L'X', parts.extension);
        }
    }
    // Whatever the full path or its split could not fill is cleared. After a full substitution
    // there is nothing left to clear, unless a value brought a path placeholder of this index.
    if (!has_path_placeholder(command, index)) return count;
    for (wchar_t modifier : PATH_MODIFIERS)
        count += substitute(modifier, L"");
    return count;
}

} // namespace

std::uint32_t substitute_placeholder(std::wstring& command, std::uint32_t index, wchar_t modifier,
                                     std::wstring_view value) {
    const Placeholder placeholder = placeholder_text(index, modifier);
    const std::size_t at = command.find(placeholder.view());
    if (at == std::wstring::npos) return 0;
    // A value with a quotation mark is escaped even without a blank, or the child's splitting
    // would take the mark away.
    if (options.auto_wrap &&
        (value.empty() || contains_wide_space(value) || value.find(L'"') != value.npos)) {
        std::wstring wrapped;
        append_exact_argument(wrapped, value);
        return replace_placeholder(command, placeholder, at, wrapped);
    }
    return replace_placeholder(command, placeholder, at, value);
}

namespace {

// Every occurrence of `target` replaced by `value`; the search goes on after each insertion, so
// a value never makes a new occurrence.
void replace_every(std::wstring& command, std::wstring_view target, std::wstring_view value) {
    for (std::size_t at = command.find(target); at != std::wstring::npos;
         at = command.find(target, at + value.size()))
        command.replace(at, target.size(), value);
}

} // namespace

std::wstring complete_task_command(std::wstring_view command, std::uint64_t number, std::uint32_t slot) {
    std::wstring completed(command);
    if (options.pattern.empty() || completed.find(L"{{") == std::wstring::npos) return completed;
    replace_every(completed, TASK_NUMBER_PLACEHOLDER, std::to_wstring(number));
    replace_every(completed, TASK_SLOT_PLACEHOLDER, std::to_wstring(slot));
    return completed;
}

bool split_full_path(std::wstring_view full_path, PathParts& parts) {
    // A full path may hold either slash on both platforms.
    return split_path(
        full_path, [](wchar_t c) { return c == L'\\' || c == L'/'; }, parts);
}

void expand_pattern(const TokenList& list) {
    emit_message(MSG_TRACE, L"Separator: ``%s\u00B4\u00B4\n", list.separator ? *list.separator : L"<NULL>");
    const std::wstring& pattern = options.pattern;
    emit_message(MSG_TRACE, L"Pattern: ``%s\u00B4\u00B4\n", pattern);
    std::wstring command = pattern;
    // Under --tag the tokens that filled the pattern, joined by blanks, go with the command.
    std::wstring tag;
    const std::wstring* const queued_tag = options.tag_lines ? &tag : nullptr;
    std::uint32_t index = 0;
    bool refused = false; // the group holds a value the shell would act on: it is not queued
    for (std::size_t i = list.first; i < list.tokens.size(); ++i) {
        const std::wstring& token = list.tokens[i];
        emit_message(MSG_TRACE, L"Process token: %s\n", token);
        if (list.separator != nullptr && token == *list.separator) {
            if (index > 0 && !command.empty() && !refused) enqueue_task(command, queued_tag);
            command = pattern;
            tag.clear();
            index = 0;
            refused = false;
            continue;
        }
        if (substitute_token(command, index, token, list.whole_arguments, refused) == 0) {
            if (!refused)
                emit_message(MSG_WARNING,
                             L"WARNING: Discarding token \"%s\", due to missing {{%u}} placeholder!\n\n",
                             token, index);
        } else if (queued_tag != nullptr) {
            if (!tag.empty()) tag.push_back(L' ');
            tag.append(token);
        }
        ++index; // also for a discarded token: the next token always takes the next number
    }
    if (index > 0 && !command.empty() && !refused) enqueue_task(command, queued_tag);
}
