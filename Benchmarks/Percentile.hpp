#pragma once
// The p-th percentile (0 to 1) of timing samples, by the nearest rank; 0 for no samples. Shared
// by the benchmarks that report a median and a 99th percentile.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace torva::bench {

inline double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

}  // namespace torva::bench
