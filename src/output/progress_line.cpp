// The progress line (portable): when it is drawn and what it says.
#include "output/progress_line.h"

#include "base/clock.h"
#include "output/format.h"
#include "output/messages.h"

namespace {

bool shown = false;
bool hidden = false; // cleared for a moment while other text is written
std::uint64_t start_ms = 0;
ProgressCounts last_counts;

// Leaves one column free, so 80 columns give a width of 79; a reported width of 0 or 1 gives 1.
void draw() {
    // One column is left free: a line that fills the terminal would wrap on some terminals.
    const std::size_t columns = console_columns();
    console_write_status(progress_text(last_counts, steady_ms() - start_ms, columns > 1 ? columns - 1 : 1));
}

// Hours are shown only when nonzero and are not padded: 3725000 ms is 3725 s, giving "1:02:05",
// while 65000 ms gives "01:05".
std::wstring clock_text(std::uint64_t ms) {
    const std::uint64_t seconds = ms / 1000;
    const auto hours = static_cast<std::uint32_t>(seconds / 3600);
    const auto minutes = static_cast<std::uint32_t>(seconds / 60 % 60);
    const auto rest = static_cast<std::uint32_t>(seconds % 60);
    const wchar_t* const pad_m = minutes < 10 ? L"0" : L"";
    const wchar_t* const pad_s = rest < 10 ? L"0" : L"";
    if (hours > 0) return format_text(L"%u:%s%u:%s%u", hours, pad_m, minutes, pad_s, rest);
    return format_text(L"%s%u:%s%u", pad_m, minutes, pad_s, rest);
}

} // namespace

std::wstring progress_text(const ProgressCounts& counts, std::uint64_t elapsed_ms, std::size_t width) {
    const double percent = counts.total == 0
                               ? 0.0
                               : static_cast<double>(counts.done) * 100.0 / static_cast<double>(counts.total);
    std::wstring left = L"--:--";
    // Elapsed time per ended task times the tasks still to go, in integer milliseconds: 60000 ms
    // with 3 of 10 done is 20000 × 7 = 140000, shown as "02:20". The total ≥ done check keeps the
    // unsigned subtraction from wrapping.
    if (counts.total_known && counts.done > 0 && counts.total >= counts.done)
        left = clock_text(elapsed_ms / counts.done * (counts.total - counts.done));
    const std::wstring share = counts.total_known ? format_text(L"%.1f", percent) : std::wstring(L"--.-");
    std::wstring text = format_text(L"[%s%%] %u/%u%s done, %u failed, %u running, %s elapsed, %s left", share,
                                    counts.done, counts.total, counts.total_known ? L"" : L"+", counts.failed,
                                    counts.running, clock_text(elapsed_ms), left);
    // Cuts from the end, so the time left is lost first on a narrow terminal.
    if (text.size() > width) text.resize(width);
    return text;
}

void start_progress_line() {
    // Decided once per start from the settings at that moment; later setting changes do not affect
    // it.
    shown = console_settings.progress && !console_settings.silent && console_is_terminal();
    hidden = false;
    start_ms = steady_ms();
    last_counts = ProgressCounts{};
}

void update_progress_line(const ProgressCounts& counts) {
    last_counts = counts;
    if (shown) draw();
}

void refresh_progress_line() {
    if (shown) draw();
}

void stop_progress_line() {
    if (shown) console_write_status(L"");
    shown = false;
}

bool progress_line_shown() {
    return shown;
}

void hide_progress_line() {
    // Repeated calls clear only once; show_progress_line redraws only after a matching hide.
    if (!shown || hidden) return;
    console_write_status(L"");
    hidden = true;
}

void show_progress_line() {
    if (!shown || !hidden) return;
    hidden = false;
    draw();
}
