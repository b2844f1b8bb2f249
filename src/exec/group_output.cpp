// Grouped output (portable): a task's two files, made before its launch and copied whole when it
// ends.
#include "exec/group_output.h"

#include "base/text.h"
#include "exec/launcher.h"
#include "exec/tagged_output.h"
#include "output/messages.h"

bool open_group_files(GroupFiles& files, NativeFile& child_output, NativeFile& child_error) {
    const NativeFile output = open_unnamed_file();
    const NativeFile error = output != NO_NATIVE_FILE ? open_unnamed_file() : NO_NATIVE_FILE;
    const NativeFile output_copy = error != NO_NATIVE_FILE ? child_copy(output) : NO_NATIVE_FILE;
    const NativeFile error_copy = output_copy != NO_NATIVE_FILE ? child_copy(error) : NO_NATIVE_FILE;
    if (error_copy == NO_NATIVE_FILE) {
        for (NativeFile file : {output_copy, output, error})
            if (file != NO_NATIVE_FILE) close_native_file(file);
        emit_message(MSG_WARNING, L"WARNING: Failed to create the files for grouped output!\n\n");
        return false;
    }
    files.output = output;
    files.error = error;
    child_output = output_copy;
    child_error = error_copy;
    return true;
}

bool finish_group_output(GroupFiles& files, const std::wstring& command_line, const std::string* tag_prefix) {
    if (files.output == NO_NATIVE_FILE) return true;
    bool whole = true;
    for (const StandardStream stream : {StandardStream::output, StandardStream::error}) {
        const NativeFile file = stream == StandardStream::output ? files.output : files.error;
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
    close_native_file(files.output);
    close_native_file(files.error);
    files = GroupFiles{};
    return whole;
}
