// Argument processing (portable): options first, then command tokens, then validation.
#include "tasks/arguments.h"

#include <span>
#include <string_view>

#include "config/options.h"
#include "config/options_file.h"
#include "config/validation.h"
#include "output/messages.h"
#include "tasks/tokens.h"

namespace {

bool is_option(const std::wstring& argument) {
    return argument.size() >= 2 && argument[0] == L'-' && argument[1] == L'-';
}

} // namespace

bool process_arguments(const std::vector<std::wstring>& arguments) {
    std::size_t index = 1;
    bool tokens_follow = false;
    while (index < arguments.size()) {
        const std::wstring& argument = arguments[index];
        if (!is_option(argument)) {
            tokens_follow = true;
            break;
        }
        emit_message(MSG_TRACE, L"Process token: %s\n", argument);
        ++index;
        if (argument.size() == 2) {
            // A lone "--" ends the options; the hand-off happens even when nothing follows it.
            tokens_follow = true;
            break;
        }
        // The rest splits like an options-file line: "--=5" is the key "=5".
        if (!apply_option_line(std::wstring_view(argument).substr(2))) return false;
        // Whatever follows --help or --version is neither applied nor queued.
        if (options.show_help || options.show_version) break;
    }
    // --version answers whatever else the settings hold, as other command-line tools do.
    if (options.show_version) return true;
    if (tokens_follow) hand_off_tokens(TokenList{std::span(arguments), index, &options.separator});
    return validate_options();
}
