// A one-line progress display on standard error for long runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qomz {

struct Progress {
    std::string name;
    uint64_t total = 0;  // input size when known, else 0
    bool enabled = false;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last = start;
    bool shown = false;

    void update(uint64_t done);
    void finish();
};

}  // namespace qomz
