// SPDX-License-Identifier: LGPL-2.1-or-later
#include "common/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace nflv {

namespace {

// Keeps one status line on a terminal current by going back to its start and writing over it.
// Update stores the latest counts even when it prints nothing, so that Finish, called directly or
// by the destructor, can show the final state and end the line. Both measure the wall-clock time
// since construction and pass it to Line, which builds the text from its arguments alone.
std::string Hms(double seconds) {
    // Rounded to the nearest second, with a negative time taken as 0: 3599.6 becomes 3600 and
    // shows as 1:00:00.
    const long s = std::lround(std::max(seconds, 0.0));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

Progress::Progress(bool quiet, double total)
    : enabled_(!quiet && isatty(STDERR_FILENO)), total_(total), start_(Clock::now()), last_(start_) {}

Progress::~Progress() { Finish(); }

std::string Progress::Line(long long frames, double elapsed, double done, double total, long long dropped) {
    char buf[200];
    const double fps = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0;
    int n = std::snprintf(buf, sizeof buf, "frame %lld  %.1f fps  %s elapsed", frames, fps, Hms(elapsed).c_str());
    if (elapsed > 0 && n > 0 && static_cast<size_t>(n) < sizeof buf)
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "  speed %.2fx", done / elapsed);
    if (dropped > 0 && n > 0 && static_cast<size_t>(n) < sizeof buf)
        n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "  drop %lld", dropped);
    if (total > 0 && done > 0 && elapsed > 0 && n > 0 && static_cast<size_t>(n) < sizeof buf) {
        // The rest at the speed so far: 20 of 40 seconds done in 2 leaves (40 - 20) * 2 / 20 = 2
        // seconds. The min stops it at 0 when done passes the total.
        const double left = (total - std::min(done, total)) * elapsed / done;
        std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "  %s left  %3.0f%%", Hms(left).c_str(),
                      100.0 * std::min(done / total, 1.0));
    }
    return buf;
}

void Progress::Update(long long frames, double done, long long dropped) {
    frames_ = frames;
    done_ = done;
    dropped_ = dropped;
    if (!enabled_) return;
    const auto now = Clock::now();
    // The first call draws at once; later ones wait until 250 ms have passed since the last
    // drawing.
    if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    shown_ = true;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // The escape code clears to the end of the line, or the tail of a longer earlier text would
    // stay.
    std::fprintf(stderr, "\r%s\033[K", Line(frames, elapsed, done, total_, dropped).c_str());
    std::fflush(stderr);
}

void Progress::Finish() {
    if (!enabled_ || !shown_) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(stderr, "\r%s\033[K\n", Line(frames_, elapsed, done_, total_, dropped_).c_str());
    // With these cleared, a second call, such as the destructor's, prints nothing.
    shown_ = false;
    enabled_ = false;
}

}  // namespace nflv
