// Option validation (portable): exclusive options and the output directory.
#include "config/validation.h"

#include "config/file_system.h"
#include "config/options.h"
#include "output/messages.h"

bool validate_options() {
    if (options.resume_failed && options.job_log.empty()) {
        emit_message(MSG_ERROR, L"ERROR: Option \"--resume-failed\" requires option \"--joblog\"!\n\n");
        return false;
    }
    if (options.trace && options.silent) {
        emit_message(MSG_ERROR, L"ERROR: Options \"--trace\" and \"--silent\" are mutually exclusive!\n\n");
        return false;
    }
    if (options.detached && !options.out_path.empty()) {
        emit_message(MSG_ERROR,
                     L"ERROR: Options \"--out-path\" and \"--detached\" are mutually exclusive!\n\n");
        return false;
    }
    // Grouped output goes to our own standard output and error, so it cannot go elsewhere too.
    if (options.group_output && (!options.out_path.empty() || options.discard_output)) {
        emit_message(MSG_ERROR, L"ERROR: Options \"%s\" and \"--group\" are mutually exclusive!\n\n",
                     options.out_path.empty() ? L"--discard-output" : L"--out-path");
        return false;
    }
    // Only grouped outputs are held until a task ends, so only they can wait for their turn.
    if (options.keep_order && !options.group_output) {
        emit_message(MSG_ERROR, L"ERROR: Option \"--keep-order\" requires option \"--group\"!\n\n");
        return false;
    }
    if (options.discard_output) {
        if (options.out_path.empty()) return true;
        emit_message(MSG_ERROR,
                     L"ERROR: Options \"--out-path\" and \"--discard-output\" are mutually exclusive!\n\n");
        return false;
    }
    if (options.out_path.empty() || path_is_directory(options.out_path)) return true;
    // Only the last component is created: a missing parent is a mistake the user should see. The
    // outcome of the creation is judged by looking again, so a directory made meanwhile counts.
    create_directory(options.out_path);
    if (path_is_directory(options.out_path)) return true;
    emit_message(MSG_ERROR, L"ERROR: Specified output directory \"%s\" does NOT exist!\n\n",
                 options.out_path);
    return false;
}
