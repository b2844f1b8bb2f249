// Command assembly (portable): tokens joined into command lines, separators between commands.
#include <string>

#include "base/text.h"
#include "config/options.h"
#include "output/messages.h"
#include "tasks/argument_quoting.h"
#include "tasks/task_queue.h"
#include "tasks/tokens.h"

void assemble_commands(const TokenList& list) {
    emit_message(MSG_TRACE, L"Separator: ``%s\u00B4\u00B4\n", list.separator ? *list.separator : L"<NULL>");
    std::wstring command;
    bool refused = false; // a token the shell would act on: the command is not queued
    for (std::size_t i = list.first; i < list.tokens.size(); ++i) {
        const std::wstring& token = list.tokens[i];
        emit_message(MSG_TRACE, L"Process token: %s\n", token);
        if (list.separator != nullptr && token == *list.separator) {
            if (!command.empty() && !refused) enqueue_task(command);
            command.clear();
            refused = false;
            continue;
        }
        if (refused) continue;
        if (!command.empty()) command.push_back(L' ');
        if (list.whole_arguments) {
            refused = !append_whole_argument(command, token);
            continue;
        }
        // A wrapped token keeps its boundaries: its quotation marks and trailing backslashes
        // are escaped by the rules the child splits its command line with.
        if (token.empty() || contains_wide_space(token))
            append_wrapped(command, token);
        else
            command.append(token);
    }
    if (!command.empty() && !refused) enqueue_task(command);
}

void hand_off_tokens(const TokenList& list) {
    // An option read from the command line may set the pattern between two hand-offs, so the
    // choice is made each time.
    if (options.pattern.empty())
        assemble_commands(list);
    else
        expand_pattern(list);
}
