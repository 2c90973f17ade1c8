// Redraws at most four times a second and only after the first second, so
// short runs print nothing.
#include "progress.hpp"

#include <cstdio>

namespace qomz {

void Progress::update(uint64_t done) {
    if (!enabled) return;
    auto now = std::chrono::steady_clock::now();
    if (now - start < std::chrono::seconds(1) || now - last < std::chrono::milliseconds(250)) return;
    last = now;
    double secs = std::chrono::duration<double>(now - start).count();
    double mib = double(done) / (1 << 20);
    if (total > 0)
        std::fprintf(stderr, "\rqomz: %s: %.1f MiB %3.0f%% %.1f MiB/s   ", name.c_str(), mib,
                     100.0 * double(done) / double(total), mib / secs);
    else
        std::fprintf(stderr, "\rqomz: %s: %.1f MiB %.1f MiB/s   ", name.c_str(), mib, mib / secs);
    shown = true;
}

void Progress::finish() {
    if (shown) std::fprintf(stderr, "\r\033[K");
    shown = false;
}

}  // namespace qomz
