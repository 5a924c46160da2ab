#pragma once
// Measuring helpers shared by the benchmarks: percentiles of timing samples, and fields of a
// process's /proc status (wake-ups, resident memory).

#include <sys/types.h>
#include <algorithm>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace torva::bench {

/// The p-th percentile (0 to 1) of timing samples, by the nearest rank; 0 for no samples.
inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

/// A numeric field of /proc/PID/status ("VmRSS:", "voluntary_ctxt_switches:"); -1 when absent.
inline long statusField(pid_t pid, const std::string& key) {
    std::ifstream status{"/proc/" + std::to_string(pid) + "/status"};
    std::string word;
    while (status >> word) {
        if (word == key) {
            long value = 0;
            status >> value;
            return value;
        }
    }
    return -1;
}

/// The CPU time a process has used so far (user and system), in clock ticks; -1 when it is gone.
inline long cpuTicks(pid_t pid) {
    std::ifstream stat{"/proc/" + std::to_string(pid) + "/stat"};
    std::string line;
    if (!std::getline(stat, line)) {
        return -1;
    }
    // The fields after the command name, which is in parentheses and may hold spaces.
    std::istringstream fields{line.substr(line.rfind(')') + 2)};
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

}  // namespace torva::bench
