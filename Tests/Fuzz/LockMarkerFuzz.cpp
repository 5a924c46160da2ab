// The lock marker file's bytes, and the same bytes as an ISO 8601 date-time. A marker that
// decodes re-encodes, and the encoding decodes to the same marker; a date that reads can be
// written, and the written form reads back as the same date.

#include <TorvaCore/foundation/Date.hpp>
#include <TorvaCore/guard/LockMarker.hpp>

#include <cmath>

#include "FuzzSupport.hpp"

using namespace torva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes{reinterpret_cast<const char*>(data), size};

    if (const auto date = parseISO8601(bytes)) {
        const double seconds = unixSeconds(*date);
        FUZZ_CHECK(std::isfinite(seconds) && seconds == std::floor(seconds));
        const std::string written = formatISO8601(*date);  // throws if it cannot be written
        FUZZ_CHECK(parseISO8601(written) == date);
        FUZZ_CHECK(formatISO8601(*parseISO8601(written)) == written);
    }

    if (const auto marker = LockMarker::decode(bytes)) {
        const std::string encoded = marker->encoded();  // throws if it cannot be written
        const auto again = LockMarker::decode(encoded);
        FUZZ_CHECK(again && *again == *marker);
        FUZZ_CHECK(again->encoded() == encoded);
    }
    return 0;
}
