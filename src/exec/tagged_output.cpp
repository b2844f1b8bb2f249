// Tagged output (portable): the line cutting, the tagged copy of grouped files, and the readers
// of the pipes of tasks that are not grouped.
#include "exec/tagged_output.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/process_env.h"
#include "base/text.h"
#include "output/messages.h"

void tag_lines(LineTagger& tagger, std::string_view bytes, std::string& out) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            if (tagger.at_line_start) tagger.partial = tagger.prefix;
            tagger.partial.append(bytes);
            tagger.at_line_start = false;
            return;
        }
        out.append(tagger.at_line_start ? tagger.prefix : tagger.partial);
        out.append(bytes.substr(0, end + 1));
        tagger.partial.clear();
        tagger.at_line_start = true;
        bytes.remove_prefix(end + 1);
    }
}

void finish_tagged_lines(LineTagger& tagger, std::string_view line_break, std::string& out) {
    if (tagger.at_line_start) return;
    out.append(tagger.partial);
    out.append(line_break);
    tagger.partial.clear();
    tagger.at_line_start = true;
}

std::string tag_prefix(const std::wstring& tag) {
    return to_utf8(tag) + '\t';
}

CopyResult copy_tagged_file(NativeFile file, StandardStream stream, const std::string& prefix) {
    CopyResult result;
    if (!rewind_output_file(file)) return result;
    LineTagger tagger{prefix, {}, true};
    std::string out;
    static char buffer[64 * 1024];
    std::uint64_t read_so_far = 0;
    for (;;) {
        const long long n = read_output(file, buffer, sizeof buffer);
        if (n < 0) {
            result.error = last_output_error();
            break;
        }
        out.clear();
        if (n == 0)
            finish_tagged_lines(tagger, OUTPUT_LINE_BREAK, out);
        else
            tag_lines(tagger, std::string_view(buffer, static_cast<std::size_t>(n)), out);
        read_so_far += static_cast<std::uint64_t>(n);
        result.size = read_so_far;
        if (!out.empty() && !write_standard_stream_bytes(stream, out)) {
            result.error = last_output_error();
            break;
        }
        // Bytes held back in an unfinished line count as copied once that line is written.
        if (n == 0 || out.size() != 0) result.copied = read_so_far;
        if (n == 0) break;
    }
    return result;
}

namespace {

// Lines of the pipes' readers go out one chunk at a time, never interleaved with another's.
std::mutex write_lock;

// The pipes being read, so that the end of the run waits for their last lines.
struct Readers {
    std::mutex lock;
    std::condition_variable ended;
    std::size_t active = 0;
};
Readers& readers() {
    static Readers* const shared = new Readers; // threads may still hold it at exit
    return *shared;
}

} // namespace

struct PipeReader {
    NativeFile pipe;
    StandardStream stream;
    LineTagger tagger;
};

bool serve_pipe_reader(PipeReader* reader) {
    char buffer[16 * 1024];
    std::string out;
    const long long n = read_output(reader->pipe, buffer, sizeof buffer);
    if (n <= 0)
        finish_tagged_lines(reader->tagger, OUTPUT_LINE_BREAK, out);
    else
        tag_lines(reader->tagger, std::string_view(buffer, static_cast<std::size_t>(n)), out);
    if (!out.empty()) {
        const std::lock_guard<std::mutex> hold(write_lock);
        write_standard_stream_bytes(reader->stream, out);
    }
    return n > 0;
}

void end_pipe_reader(PipeReader* reader) {
    close_native_file(reader->pipe);
    delete reader;
    Readers& all = readers();
    const std::lock_guard<std::mutex> hold(all.lock);
    --all.active;
    all.ended.notify_all();
}

namespace {

bool start_reader(const std::string& prefix, StandardStream stream, NativeFile& child_end) {
    NativeFile read_end = NO_NATIVE_FILE;
    if (!create_output_pipe(read_end, child_end)) return false;
    auto* reader = new PipeReader{read_end, stream, LineTagger{prefix, {}, true}};
    {
        const std::lock_guard<std::mutex> hold(readers().lock);
        ++readers().active;
    }
    if (watch_pipe_reader(reader, read_end)) return true;
    {
        const std::lock_guard<std::mutex> hold(readers().lock);
        --readers().active;
    }
    delete reader;
    close_native_file(read_end);
    close_native_file(child_end);
    child_end = NO_NATIVE_FILE;
    return false;
}

} // namespace

bool open_tagged_pipes(const std::string& prefix, NativeFile& child_output, NativeFile& child_error) {
    NativeFile output = NO_NATIVE_FILE;
    NativeFile error = NO_NATIVE_FILE;
    if (!start_reader(prefix, StandardStream::output, output)) {
        emit_message(MSG_WARNING, L"WARNING: Failed to create the pipes for tagged output!\n\n");
        return false;
    }
    if (!start_reader(prefix, StandardStream::error, error)) {
        // The output's reader ends once its pipe has no writer left.
        close_native_file(output);
        emit_message(MSG_WARNING, L"WARNING: Failed to create the pipes for tagged output!\n\n");
        return false;
    }
    child_output = output;
    child_error = error;
    return true;
}

void finish_tagged_pipes() {
    Readers& all = readers();
    std::unique_lock<std::mutex> hold(all.lock);
    // Looked at again every tenth of a second for an interrupt, which ends the wait: the lines
    // of a process that outlives the run are not worth a program that cannot be stopped.
    while (all.active != 0 && !interrupt_signalled())
        all.ended.wait_for(hold, std::chrono::milliseconds(100));
}
