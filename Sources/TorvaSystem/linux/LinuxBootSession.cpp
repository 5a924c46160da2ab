#include <TorvaCore/foundation/AtomicFile.hpp>
#include <TorvaSystem/ports/BootSessionPort.hpp>

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace torva {

namespace {

class LinuxBootSession final : public BootSessionPort {
  public:
    std::optional<std::string> readIdentifier() const override {
        // The kernel's value is a 36-character UUID and a newline.
        return readFileBounded("/proc/sys/kernel/random/boot_id", 4096);
    }
};

}  // namespace

std::unique_ptr<BootSessionPort> makeBootSessionPort() {
    return std::make_unique<LinuxBootSession>();
}

}  // namespace torva
