// Grouped output (portable): a task's two files, made before its launch and copied whole when it
// ends.
#include "exec/group_output.h"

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

void finish_group_output(GroupFiles& files) {
    if (files.output == NO_NATIVE_FILE) return;
    copy_to_standard_stream(files.output, StandardStream::output);
    copy_to_standard_stream(files.error, StandardStream::error);
    close_native_file(files.output);
    close_native_file(files.error);
    files = GroupFiles{};
}
