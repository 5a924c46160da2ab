#pragma once
// The commands of the product's URL scheme: kavra://lock locks the Mac; kavra://blur,
// kavra://focus and kavra://private switch the quick blur, the focus blur and the blurring of
// private apps, with the path "/on", "/off" or "/toggle" ("" and "/" toggle too). The main app
// receives the URL from the system, parses it with Brand::urlScheme and carries the command out.
//
// `parse(url, scheme)` reads the URL with an RFC 3986 parser (liburiparser): the URL's scheme,
// lower-cased, must equal `scheme` as given (so `scheme` is expected in lower case); the URL must
// have a host, which is compared lower-cased ("lock", "private", "blur", "focus"); the path is
// percent-decoded before it is compared lower-cased. Query, fragment, user and port are ignored.
// Lower-casing is ASCII only. Anything else (a malformed URL, another scheme, no host, another
// host or path) gives none. Pure; any thread; never throws except allocation.

#include <TorvaCore/foundation/RawValue.hpp>

#include <array>
#include <optional>
#include <ostream>
#include <string_view>
#include <variant>

namespace torva {

class URLCommand {
  public:
    enum class Switch { on, off, toggle };
    enum class Kind { privateApps, quickBlur, focusBlur, lock };

    struct PrivateApps {
        Switch setting;
        bool operator==(const PrivateApps&) const = default;
    };
    struct QuickBlur {
        Switch setting;
        bool operator==(const QuickBlur&) const = default;
    };
    struct FocusBlur {
        Switch setting;
        bool operator==(const FocusBlur&) const = default;
    };
    struct Lock {
        bool operator==(const Lock&) const = default;
    };

    static URLCommand privateApps(Switch setting) { return URLCommand{PrivateApps{setting}}; }
    static URLCommand quickBlur(Switch setting) { return URLCommand{QuickBlur{setting}}; }
    static URLCommand focusBlur(Switch setting) { return URLCommand{FocusBlur{setting}}; }
    static URLCommand lock() { return URLCommand{Lock{}}; }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    /// The switch of `privateApps`, `quickBlur` and `focusBlur`; none for `lock`.
    std::optional<Switch> setting() const;

    static std::optional<URLCommand> parse(std::string_view url, std::string_view scheme);

    /// The new state of a two-state feature under `setting`: on gives true, off false, toggle
    /// the opposite of `current`.
    static bool apply(Switch setting, bool current);

    bool operator==(const URLCommand&) const = default;

  private:
    using Value = std::variant<PrivateApps, QuickBlur, FocusBlur, Lock>;
    explicit URLCommand(Value value) : value_(value) {}
    Value value_;
};

template <>
struct EnumCases<URLCommand::Switch> {
    using S = URLCommand::Switch;
    static constexpr std::array values{
        std::pair{S::on, std::string_view{"on"}},
        std::pair{S::off, std::string_view{"off"}},
        std::pair{S::toggle, std::string_view{"toggle"}},
    };
};

template <>
struct EnumCases<URLCommand::Kind> {
    using K = URLCommand::Kind;
    static constexpr std::array values{
        std::pair{K::privateApps, std::string_view{"privateApps"}},
        std::pair{K::quickBlur, std::string_view{"quickBlur"}},
        std::pair{K::focusBlur, std::string_view{"focusBlur"}},
        std::pair{K::lock, std::string_view{"lock"}},
    };
};

/// "lock", "quickBlur(on)", "privateApps(toggle)".
std::ostream& operator<<(std::ostream& out, const URLCommand& command);

}  // namespace torva
