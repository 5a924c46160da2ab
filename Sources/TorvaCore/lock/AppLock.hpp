#pragma once
// The rules of single-app locks: what the lock-app shortcut does at a given moment (lock the front
// app, ask to unlock a locked one, or nothing) and which apps may never be locked. Pure functions
// of their arguments; any thread; never throw.

#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace torva {

/// The frontmost application.
struct FrontApp {
    FrontApp() = default;
    explicit FrontApp(std::int64_t pid, std::optional<std::string> bundleID = std::nullopt)
        : pid(pid), bundleID(std::move(bundleID)) {}

    std::int64_t pid = 0;
    std::optional<std::string> bundleID;

    bool operator==(const FrontApp&) const = default;
};

/// "FrontApp(pid: 7, bundleID: com.example.Mail)"; "none" for an absent identifier.
std::ostream& operator<<(std::ostream& out, const FrontApp& app);

/// What the lock-app shortcut does.
class AppLockAction {
  public:
    enum class Kind { lock, requestUnlock, ignore };

    /// Lock the application with this process id.
    struct Lock {
        std::int64_t pid = 0;
        bool operator==(const Lock&) const = default;
    };
    /// Start unlocking the locked application with this process id.
    struct RequestUnlock {
        std::int64_t pid = 0;
        bool operator==(const RequestUnlock&) const = default;
    };
    /// Do nothing.
    struct Ignore {
        bool operator==(const Ignore&) const = default;
    };

    using Value = std::variant<Lock, RequestUnlock, Ignore>;

    static AppLockAction lock(std::int64_t pid) { return AppLockAction{Lock{pid}}; }
    static AppLockAction requestUnlock(std::int64_t pid) {
        return AppLockAction{RequestUnlock{pid}};
    }
    static AppLockAction ignore() { return AppLockAction{Ignore{}}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    /// The process id of `lock` and `requestUnlock`, else nothing.
    std::optional<std::int64_t> pid() const;

    bool operator==(const AppLockAction&) const = default;

  private:
    explicit AppLockAction(Value value) : value_(value) {}
    Value value_;
};

template <>
struct EnumCases<AppLockAction::Kind> {
    using K = AppLockAction::Kind;
    static constexpr std::array values{
        std::pair{K::lock, std::string_view{"lock"}},
        std::pair{K::requestUnlock, std::string_view{"requestUnlock"}},
        std::pair{K::ignore, std::string_view{"ignore"}},
    };
};

/// "lock(pid: 7)", "requestUnlock(pid: 42)", "ignore".
std::ostream& operator<<(std::ostream& out, const AppLockAction& action);

namespace AppLockRules {

/// Bundle identifiers that can never be locked: the main app itself and the system's own
/// interface processes. Matching is exact and case-sensitive.
extern const std::set<std::string, std::less<>> excluded;

/// False for an absent identifier; otherwise true exactly when it is not in `excluded`.
bool canLock(const std::optional<std::string>& bundleID);

/// What the lock-app shortcut does, tested in this order: a locked `badgePID` (chosen by the
/// caller, it takes precedence) is asked to unlock; no front app: ignore; a locked front app is
/// asked to unlock; a front app without identifier or with an excluded one: ignore; otherwise the
/// front app is locked. A `badgePID` that is not locked is passed over.
AppLockAction shortcut(const std::optional<FrontApp>& front, std::optional<std::int64_t> badgePID,
                       const std::set<std::int64_t>& locked);

}  // namespace AppLockRules

}  // namespace torva
