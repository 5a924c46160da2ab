// The attempt log file's bytes. A log that decodes holds finite dates in ascending order,
// re-encodes, and its encoding decodes to the same log, byte for byte the second time.

#include <TorvaCore/lock/AttemptLog.hpp>

#include <algorithm>
#include <cmath>

#include "FuzzSupport.hpp"

using namespace torva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes{reinterpret_cast<const char*>(data), size};
    const auto log = AttemptLog::decode(bytes);
    if (!log) {
        return 0;
    }
    const auto& attempts = log->attempts();
    FUZZ_CHECK(std::is_sorted(attempts.begin(), attempts.end()));
    FUZZ_CHECK(std::all_of(attempts.begin(), attempts.end(),
                           [](Date date) { return std::isfinite(unixSeconds(date)); }));
    const std::string encoded = log->encoded();
    const auto again = AttemptLog::decode(encoded);
    FUZZ_CHECK(again && *again == *log);
    FUZZ_CHECK(again->encoded() == encoded);
    return 0;
}
