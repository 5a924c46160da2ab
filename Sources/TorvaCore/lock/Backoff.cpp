#include <TorvaCore/foundation/NumberText.hpp>
#include <TorvaCore/lock/Backoff.hpp>

#include <limits>

namespace torva {

bool Backoff::passwordsAllowed(std::int64_t failures) const {
    if (!accountLimit) {
        return true;
    }
    // accountLimit − 2 cannot be formed for the two smallest values; no count is below it then.
    if (*accountLimit < std::numeric_limits<std::int64_t>::min() + 2) {
        return false;
    }
    return failures < *accountLimit - 2;
}

double Backoff::cooldown(std::int64_t failures) const {
    if (failures < freeAttempts || schedule.empty()) {
        return 0;
    }
    // failures ≥ freeAttempts, so the true difference lies in [0, 2^64): unsigned arithmetic
    // gives it exactly even where the signed subtraction would overflow.
    const std::uint64_t beyond =
        static_cast<std::uint64_t>(failures) - static_cast<std::uint64_t>(freeAttempts);
    const std::uint64_t last = schedule.size() - 1;
    return schedule[beyond < last ? beyond : last];
}

std::ostream& operator<<(std::ostream& out, const Backoff& backoff) {
    out << "Backoff(freeAttempts: " << backoff.freeAttempts << ", schedule: [";
    for (std::size_t i = 0; i < backoff.schedule.size(); ++i) {
        out << (i == 0 ? "" : ", ") << shortestText(backoff.schedule[i]);
    }
    out << "], accountLimit: ";
    if (backoff.accountLimit) {
        out << *backoff.accountLimit;
    } else {
        out << "none";
    }
    return out << ")";
}

}  // namespace torva
