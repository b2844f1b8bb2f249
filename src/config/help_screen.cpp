// The help screen (portable): one message per line, so each line is coloured and flushed alike.
#include "config/help_screen.h"

#include "base/process_env.h"
#include "config/options.h"
#include "output/messages.h"

// Each line is its own emit_message call at MSG_NORMAL; the wide strings and the number passed
// after a format fill its %s and %u placeholders.
void print_help() {
    // The default shown is the processor count itself, not capped at MAX_INSTANCES_LIMIT.
    const std::uint32_t processors = cpu_count();
    // The platform file supplies this name, "corvane" on Linux and "Corvane.exe" on Windows. It
    // fills the first two synopsis lines and the end of the third.
    const wchar_t* const name = HELP_PROGRAM_NAME;
    emit_message(MSG_NORMAL, L"Synopsis:\n");
    emit_message(MSG_NORMAL, L"  %s [options] <command_1> : <command_2> : ... : <command_n>\n", name);
    emit_message(MSG_NORMAL, L"  %s [options] --input=commands.txt\n", name);
    // The doubled line feed leaves a blank line between the synopsis and the option list.
    emit_message(MSG_NORMAL, L"  GenerateCommands.exe [parameters] | %s [options] --stdin\n\n", name);
    // Options are listed in this fixed order, which is not the lookup order of the option table;
    // adding an entry to that table does not add a line here.
    emit_message(MSG_NORMAL, L"Options:\n");
    // %u takes processors, a std::uint32_t.
    emit_message(MSG_NORMAL, L"  --count=<N>          Run at most N instances in parallel (Default is %u)\n",
                 processors);
    emit_message(MSG_NORMAL, L"  --pattern=<PATTERN>  Generate commands from the specified PATTERN\n");
    // The default separator is printed from DEFAULT_SEPARATOR, so this line follows any change to
    // that constant.
    emit_message(MSG_NORMAL, L"  --separator=<SEP>    Set the command separator to SEP (Default is '%s')\n",
                 DEFAULT_SEPARATOR);
    emit_message(MSG_NORMAL, L"  --input=<FILE>       Read additional commands from specified FILE\n");
    emit_message(MSG_NORMAL, L"  --stdin              Read additional commands from STDIN stream\n");
    emit_message(MSG_NORMAL, L"  --logfile=<FILE>     Save logfile to FILE, appends if the file exists\n");
    emit_message(MSG_NORMAL, L"  --out-path=<PATH>    Redirect the stdout/stderr of sub-processes to PATH\n");
    emit_message(MSG_NORMAL, L"  --auto-wrap          Automatically wrap tokens in quotation marks\n");
    emit_message(MSG_NORMAL, L"  --no-split-lines     Ignore whitespaces when reading commands from file\n");
    // HELP_SHELL_NAME is "/bin/sh" on Linux and "cmd.exe" on Windows, so this line names the shell
    // of the platform being built.
    emit_message(MSG_NORMAL, L"  --shell              Start each command inside a new sub-shell (%s)\n",
                 HELP_SHELL_NAME);
    emit_message(MSG_NORMAL, L"  --timeout=<TIMEOUT>  Kill processes after TIMEOUT milliseconds\n");
    emit_message(MSG_NORMAL, L"  --priority=<VALUE>   Run commands with the specified process priority\n");
    emit_message(MSG_NORMAL, L"  --ignore-exitcode    Do NOT check the exit code of sub-processes\n");
    emit_message(MSG_NORMAL, L"  --utf16              Read the input file as UTF-16 (Default is UTF-8)\n");
    emit_message(MSG_NORMAL, L"  --detached           Run each sub-process in a separate console window\n");
    emit_message(MSG_NORMAL, L"  --abort              Abort batch, if any command failed to execute\n");
    emit_message(MSG_NORMAL, L"  --no-jobctrl         Do NOT add new sub-processes to job object\n");
    emit_message(MSG_NORMAL, L"  --no-boost           Do NOT apply priroity boost to the \"main\" process\n");
    emit_message(MSG_NORMAL, L"  --discard-output     Discard all stdout/stderr outputs of sub-processes\n");
    emit_message(MSG_NORMAL, L"  --notify             Play a notification sound when all tasks completed\n");
    emit_message(MSG_NORMAL, L"  --silent             Disable all textual messages, aka \"silent mode\"\n");
    emit_message(MSG_NORMAL, L"  --no-colors          Do NOT applay colors to textual console output\n");
    emit_message(MSG_NORMAL, L"  --trace              Enable more diagnostic outputs (for debugging only)\n");
    emit_message(MSG_NORMAL, L"  --help               Print this help screen\n");
    // The lines from here down describe the options at the end of the option table. --joblog is
    // parsed as a required string there, so an empty value is refused.
    emit_message(MSG_NORMAL, L"  --joblog=<FILE>      Append a line per task to the job log FILE\n");
    emit_message(MSG_NORMAL, L"  --resume-failed      Skip tasks that the job log records as succeeded\n");
    emit_message(MSG_NORMAL, L"  --version            Print the version line to STDOUT and exit\n");
    emit_message(MSG_NORMAL, L"  --null               Input items end with NUL, each one is one token\n");
    emit_message(MSG_NORMAL, L"  --task-timeout=<MS>  Kill a task after it has run for MS milliseconds\n");
    emit_message(MSG_NORMAL,
                 L"  --group              Print the outputs of each task together, once it ends\n");
    emit_message(MSG_NORMAL, L"  --progress           Show a progress line at the bottom of the console\n");
    // The ranges 1-4096 here and 0-1000 for --retries are literal text, not read from the bounds
    // the option parser checks, so a change to those bounds must be made here too.
    emit_message(MSG_NORMAL,
                 L"  --jobs=<N>           Run at most N tasks at once (1-4096, 0 = one per CPU)\n");
    emit_message(MSG_NORMAL, L"  --stream             Start tasks while the input is still being read\n");
    emit_message(MSG_NORMAL, L"  --keep-order         With --group, print the outputs in the order of tasks\n");
    emit_message(MSG_NORMAL, L"  --tag                Start each output line with the task's tokens and a TAB\n");
    emit_message(MSG_NORMAL, L"  --dry-run            Print each command to STDOUT instead of running it\n");
    // This is the last line of the screen; no blank line follows it.
    emit_message(MSG_NORMAL, L"  --retries=<N>        Run a failed task again, up to N more times (0-1000)\n");
}
