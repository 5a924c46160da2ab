#pragma once
// Test double of the boot-identifier port: answers a set value, or fails when told to.

#include <TorvaSystem/ports/BootSessionPort.hpp>

#include <optional>
#include <string>

namespace torva::test {

class FakeBootSession final : public BootSessionPort {
  public:
    explicit FakeBootSession(
        std::optional<std::string> raw = "0e3f6c1a-6b2d-4d8e-9a51-2f7c0d9b8e11\n")
        : raw_(std::move(raw)) {}

    std::optional<std::string> readIdentifier() const override {
        ++reads_;
        return raw_;
    }

    void setRaw(std::optional<std::string> raw) { raw_ = std::move(raw); }
    void fail() { raw_ = std::nullopt; }
    int readCount() const { return reads_; }

  private:
    std::optional<std::string> raw_;
    mutable int reads_ = 0;
};

}  // namespace torva::test
