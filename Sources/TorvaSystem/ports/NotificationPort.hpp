#pragma once
// Port: a desktop notification (a title and a body, as the desktop's notification server shows
// them). Sent without waiting for an answer: a missing server loses the notice and nothing else.
// One thread: the loop's.

#include <string>

namespace torva {

class NotificationPort {
  public:
    NotificationPort() = default;
    NotificationPort(const NotificationPort&) = delete;
    NotificationPort& operator=(const NotificationPort&) = delete;
    virtual ~NotificationPort() = default;

    /// Shows a notice; `body` is plain text (the backend escapes what the server would read as
    /// markup).
    virtual void show(const std::string& title, const std::string& body) = 0;
};

}  // namespace torva
