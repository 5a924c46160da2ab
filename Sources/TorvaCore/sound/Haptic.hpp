#pragma once
// The two outcomes the product confirms with a haptic pulse on a trackpad that can give one:
// an unlock attempt that failed, and one that succeeded. A plain value without raw values (it is
// never stored); any thread.

#include <ostream>

namespace torva {

enum class Haptic {
    failure,
    success,
};

inline std::ostream& operator<<(std::ostream& out, Haptic haptic) {
    return out << (haptic == Haptic::failure ? "failure" : "success");
}

}  // namespace torva
