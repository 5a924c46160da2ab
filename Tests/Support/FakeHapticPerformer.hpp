#pragma once
// A haptic performer that records every pattern it is asked to perform, with its performance
// time, in order.

#include <TorvaSystem/ports/HapticPerformerPort.hpp>

#include <cstdint>
#include <vector>

namespace torva::test {

class FakeHapticPerformer final : public HapticPerformerPort {
  public:
    struct Performed {
        std::int64_t pattern;
        std::int64_t performanceTime;
        bool operator==(const Performed&) const = default;
    };

    void perform(std::int64_t pattern, std::int64_t performanceTime) override {
        performed.push_back({pattern, performanceTime});
    }

    std::vector<Performed> performed;
};

}  // namespace torva::test
