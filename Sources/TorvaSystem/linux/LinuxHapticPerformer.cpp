#include <TorvaSystem/ports/HapticPerformerPort.hpp>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

// No Linux desktop service gives trackpad pulses; the outcome goes unfelt, as on a machine
// without a haptic trackpad.
class LinuxHapticPerformer final : public HapticPerformerPort {
  public:
    void perform(std::int64_t, std::int64_t) override {}
};

}  // namespace

std::unique_ptr<HapticPerformerPort> makeHapticPerformerPort() {
    return std::make_unique<LinuxHapticPerformer>();
}

}  // namespace torva
