#pragma once
// Notices kept in memory, in the order they were shown.

#include <TorvaSystem/ports/NotificationPort.hpp>

#include <string>
#include <vector>

namespace torva::test {

class FakeNotifications final : public NotificationPort {
  public:
    struct Notice {
        std::string title;
        std::string body;
        bool operator==(const Notice&) const = default;
    };
    std::vector<Notice> shown;

    void show(const std::string& title, const std::string& body) override {
        shown.push_back({title, body});
    }
};

}  // namespace torva::test
