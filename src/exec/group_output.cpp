// Grouped output (portable): a task's two files, made before its launch and copied whole when it
// ends.
#include "exec/group_output.h"

#include "base/text.h"
#include "exec/launcher.h"
#include "exec/tagged_output.h"
#include "output/messages.h"

namespace {

// One of the task's streams: its file, and the handle its child gets (the file itself where
// children share the files, else a copy). A stream of the program's that goes to the null device
// needs no file: the child writes there itself, and what it writes is gone either way. False,
// with nothing left open, when the file or its copy cannot be made.
bool open_group_stream(StandardStream stream, NativeFile& file, NativeFile& child_handle) {
    child_handle = null_standard_stream(stream);
    if (child_handle != NO_NATIVE_FILE) return true;
    file = open_unnamed_file();
    if (file == NO_NATIVE_FILE) return false;
    child_handle = children_share_group_files() ? file : child_copy(file);
    if (child_handle != NO_NATIVE_FILE) return true;
    close_native_file(file);
    file = NO_NATIVE_FILE;
    return false;
}

} // namespace

bool open_group_files(GroupFiles& files, NativeFile& child_output, NativeFile& child_error) {
    NativeFile output = NO_NATIVE_FILE;
    NativeFile error = NO_NATIVE_FILE;
    if (open_group_stream(StandardStream::output, output, child_output) &&
        open_group_stream(StandardStream::error, error, child_error)) {
        files.output = output;
        files.error = error;
        files.grouped = true;
        return true;
    }
    if (output != NO_NATIVE_FILE) {
        if (child_output != output) close_native_file(child_output);
        close_native_file(output);
    }
    child_output = NO_NATIVE_FILE;
    child_error = NO_NATIVE_FILE;
    emit_message(MSG_WARNING, L"WARNING: Failed to create the files for grouped output!\n\n");
    return false;
}

bool finish_group_output(GroupFiles& files, const std::wstring& command_line, const std::string* tag_prefix) {
    if (!files.grouped) return true;
    bool whole = true;
    for (const StandardStream stream : {StandardStream::output, StandardStream::error}) {
        const NativeFile file = stream == StandardStream::output ? files.output : files.error;
        if (file == NO_NATIVE_FILE) continue;
        const CopyResult copy = tag_prefix != nullptr ? copy_tagged_file(file, stream, *tag_prefix)
                                                      : copy_to_standard_stream(file, stream);
        if (copy.copied == copy.size) continue;
        // Said once per task: what is lost, and why, so that a cut-off copy never passes for a
        // whole one.
        if (whole)
            emit_message(MSG_ERROR,
                         L"\nERROR: %s of %s bytes of the grouped output of \"%s\" were lost: %s\n\n",
                         std::to_wstring(copy.size - copy.copied), std::to_wstring(copy.size), command_line,
                         trim_view(system_error_text(copy.error)));
        whole = false;
    }
    for (NativeFile file : {files.output, files.error})
        if (file != NO_NATIVE_FILE) close_native_file(file);
    files = GroupFiles{};
    return whole;
}
