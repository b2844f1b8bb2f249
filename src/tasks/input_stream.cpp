// The input stream (portable): the reader thread and its hand-off to the main thread.
#include "tasks/input_stream.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/line_reader.h"
#include "base/wake_event.h"
#include "config/options.h"
#include "tasks/input_lines.h"

namespace {

// Lines read and not yet taken, at most this many: a reader far ahead of the batch waits
// instead of holding the rest of the input a second time.
constexpr std::size_t MOST_PENDING = 4096;
// How long stop_input_stream waits for the reader to see the stop: a read that no event ends
// (a Windows console) is left behind, with the record it uses.
constexpr auto STOP_PATIENCE = std::chrono::seconds(1);

struct InputStream {
    std::mutex lock;
    std::condition_variable changed; // pending, ended, stopping or finished changed
    std::vector<InputLine> pending;
    bool ended = false;          // the reader has handed over all it will
    bool stopping = false;       // the main thread has given the input up
    bool finished = false;       // the reader no longer touches this record
    bool on_main_thread = false; // no thread could be made: everything is read at the start
    NativeFile ready = NO_NATIVE_FILE;
    NativeFile stop = NO_NATIVE_FILE;
    LineReader file; // the input file, open when one is given
    bool read_stdin = false;
    TextEncoding encoding = TextEncoding::utf8;
};

InputStream* stream = nullptr;

// Hands one line to the main thread; false once the input is given up.
bool hand_over(InputStream& s, InputLine& line) {
    std::unique_lock<std::mutex> guard(s.lock);
    if (!s.on_main_thread)
        s.changed.wait(guard, [&] { return s.pending.size() < MOST_PENDING || s.stopping; });
    if (s.stopping) return false;
    // Signalled under the lock: the main thread, which clears the event once it has seen the
    // end, then never keeps a signal that came after.
    if (s.pending.empty()) {
        signal_event(s.ready);
        s.changed.notify_all();
    }
    s.pending.push_back(std::move(line));
    line = InputLine{};
    return true;
}

bool read_source(InputStream& s, LineReader& reader) {
    InputLine line;
    while (read_input_line(reader, line))
        if (!hand_over(s, line)) return false;
    return true;
}

// The reader: the input file, then standard input, as the run sequence reads them otherwise.
void read_all_input(void* context) {
    InputStream& s = *static_cast<InputStream*>(context);
    bool going = true;
    if (s.file.file != NO_NATIVE_FILE) {
        going = read_source(s, s.file);
        close_line_reader(s.file);
    }
    if (going && s.read_stdin) {
        LineReader input;
        open_stdin_reader(input, s.encoding);
        read_source(s, input);
        close_line_reader(input);
    }
    const std::lock_guard<std::mutex> guard(s.lock);
    s.ended = true;
    signal_event(s.ready);
    s.finished = true;
    s.changed.notify_all();
}

void close_events(InputStream& s) {
    if (s.ready != NO_NATIVE_FILE) close_native_file(s.ready);
    if (s.stop != NO_NATIVE_FILE) close_native_file(s.stop);
}

} // namespace

bool start_input_stream() {
    auto* s = new InputStream;
    s->read_stdin = options.read_stdin;
    s->encoding = options.input_utf16 ? TextEncoding::utf16le : TextEncoding::utf8;
    if (!options.input_file.empty() && !open_command_file(s->file, options.input_file)) {
        delete s;
        return false;
    }
    s->ready = create_wake_event();
    s->stop = create_lasting_event();
    const bool events = s->ready != NO_NATIVE_FILE && s->stop != NO_NATIVE_FILE;
    if (events) stop_reads_at(s->stop);
    if (!events || !start_reader_thread(read_all_input, s)) {
        // Without a thread the input is read whole now, as without --stream.
        s->on_main_thread = true;
        if (s->ready == NO_NATIVE_FILE) s->ready = create_wake_event();
        read_all_input(s);
    }
    stream = s;
    return true;
}

bool take_streamed_input() {
    InputStream& s = *stream;
    if (s.ready != NO_NATIVE_FILE) clear_event(s.ready);
    std::vector<InputLine> lines;
    bool ended = false;
    {
        const std::lock_guard<std::mutex> guard(s.lock);
        lines.swap(s.pending);
        ended = s.ended;
        s.changed.notify_all();
    }
    // The reader's last signal came before the end was seen: nothing signals it again.
    if (ended && s.ready != NO_NATIVE_FILE) clear_event(s.ready);
    for (const InputLine& line : lines)
        take_input_line(line);
    return !ended;
}

void wait_for_streamed_input() {
    InputStream& s = *stream;
    std::unique_lock<std::mutex> guard(s.lock);
    s.changed.wait(guard, [&] { return !s.pending.empty() || s.ended; });
}

NativeFile streamed_input_event() {
    return stream->ready;
}

void stop_input_stream() {
    if (stream == nullptr) return;
    InputStream* s = stream;
    stream = nullptr;
    if (s->stop != NO_NATIVE_FILE) signal_event(s->stop);
    bool finished = false;
    {
        std::unique_lock<std::mutex> guard(s->lock);
        s->stopping = true;
        s->changed.notify_all();
        finished = s->changed.wait_for(guard, STOP_PATIENCE, [&] { return s->finished; });
    }
    if (!finished) return; // the thread keeps its record and events until the program ends
    stop_reads_at(NO_NATIVE_FILE);
    close_events(*s);
    delete s;
}
