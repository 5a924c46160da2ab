#include <TorvaSystem/DesktopAppearance.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>
#include <TorvaSystem/linux/X11Settings.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace torva {

namespace x11 {

namespace {

// Takes values off the front of the property in its byte order; every read is checked against
// what is left.
class SettingsReader {
  public:
    SettingsReader(std::string_view bytes, bool bigEndian) : rest_(bytes), bigEndian_(bigEndian) {}

    // Like the other reads, a skip that asks for too much takes nothing and leaves the reader
    // where it was.
    bool skip(std::size_t count) {
        if (count > rest_.size()) {
            return false;
        }
        rest_.remove_prefix(count);
        return true;
    }

    // Builds the value from its most significant byte down, so only the index depends on the byte
    // order. The bytes 01 02 give 0x0102 = 258 when big-endian and 0x0201 = 513 otherwise. The
    // width may be at most 4, or the high bytes would be shifted out.
    std::optional<std::uint32_t> card(std::size_t width) {
        if (width > rest_.size()) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            // Where char is signed, a byte from 0x80 up would otherwise widen to a negative number
            // and set all the higher bits of the value.
            const auto byte = static_cast<unsigned char>(rest_[bigEndian_ ? i : width - 1 - i]);
            value = (value << 8U) | byte;
        }
        rest_.remove_prefix(width);
        return value;
    }
    std::optional<std::uint32_t> card32() { return card(4); }
    std::optional<std::uint16_t> card16() {
        const auto value = card(2);
        return value ? std::optional{static_cast<std::uint16_t>(*value)} : std::nullopt;
    }

    // `length` bytes, then the padding to a multiple of four.
    std::optional<std::string_view> padded(std::uint32_t length) {
        // Rounds up to a multiple of four: 5 gives 8 and 8 stays 8. The sum is done in size_t
        // because in 32 bits a length near the maximum would wrap to a tiny one and pass the check
        // below.
        const std::size_t whole = (std::size_t{length} + 3U) & ~std::size_t{3};
        if (whole > rest_.size()) {
            return std::nullopt;
        }
        const std::string_view value = rest_.substr(0, length);
        rest_.remove_prefix(whole);
        return value;
    }

  private:
    // A view of the caller's bytes, which must outlive the reader and the views it returns.
    std::string_view rest_;
    bool bigEndian_;
};

constexpr std::uint8_t lsbFirst = 0;
constexpr std::uint8_t msbFirst = 1;

enum : std::uint8_t { integerType = 0, stringType = 1, colourType = 2 };

}  // namespace

// All or nothing: a truncated entry or an unknown type discards the whole property, since the
// length of an unknown value can't be known and the next entry can't be found. Bytes left over
// after the last entry are ignored.
std::optional<XSettings> parseXSettings(std::string_view bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    const auto order = static_cast<std::uint8_t>(bytes.front());
    if (order != lsbFirst && order != msbFirst) {
        return std::nullopt;
    }
    SettingsReader in{bytes, order == msbFirst};
    XSettings settings;
    // The four bytes are the order byte, already looked at above, and its padding. A failed read
    // doesn't move the reader, so a later, shorter one could still succeed at the wrong place;
    // that is why the results are all tested before any is used.
    const bool header = in.skip(4);
    const auto serial = in.card32();
    const auto count = in.card32();
    if (!header || !serial || !count) {
        return std::nullopt;
    }
    settings.serial = *serial;
    // The count is the property's claim: each entry is read only from bytes that are there.
    for (std::uint32_t i = 0; i < *count; ++i) {
        // An entry is type, pad byte, name length, padded name, serial of its last change, then
        // the value. An integer named with 21 characters takes 1 + 1 + 2 + 24 + 4 + 4 = 36 bytes.
        const auto type = in.card(1);
        const bool unused = in.skip(1);
        const auto nameLength = in.card16();
        if (!type || !unused || !nameLength) {
            return std::nullopt;
        }
        const auto name = in.padded(*nameLength);
        const auto lastChange = in.card32();
        if (!name || !lastChange) {
            return std::nullopt;
        }
        SettingValue value;
        if (*type == integerType) {
            const auto integer = in.card32();
            if (!integer) {
                return std::nullopt;
            }
            // The wire value is signed: 0xFFFFFFFF becomes -1.
            value = static_cast<std::int32_t>(*integer);
        } else if (*type == stringType) {
            const auto length = in.card32();
            const auto text = length ? in.padded(*length) : std::nullopt;
            if (!text) {
                return std::nullopt;
            }
            value = std::string{*text};
        } else if (*type == colourType) {
            // Red, blue, green, alpha, in that order.
            const auto red = in.card16();
            const auto blue = in.card16();
            const auto green = in.card16();
            const auto alpha = in.card16();
            if (!red || !blue || !green || !alpha) {
                return std::nullopt;
            }
            // Green goes before blue here, unlike in the property.
            value = SettingColour{*red, *green, *blue, *alpha};
        } else {
            return std::nullopt;
        }
        // Name and text are copied into strings, so the result doesn't depend on the property's
        // bytes. If a name occurs twice, the later entry wins.
        settings.values.insert_or_assign(std::string{*name}, std::move(value));
    }
    return settings;
}

// Keeps "not set" apart from "off": a missing entry or one that isn't an integer gives nullopt,
// while 0 gives false and any other integer true.
std::optional<bool> eventSounds(const XSettings& settings) {
    const auto found = settings.values.find("Net/EnableEventSounds");
    if (found == settings.values.end()) {
        return std::nullopt;
    }
    if (const auto* integer = std::get_if<std::int32_t>(&found->second)) {
        return *integer != 0;
    }
    return std::nullopt;
}

PublishedAppearance appearance(const XSettings& settings) {
    PublishedAppearance said;
    const auto theme = settings.values.find("Net/ThemeName");
    if (theme != settings.values.end()) {
        if (const auto* name = std::get_if<std::string>(&theme->second)) {
            said = DesktopAppearance::fromThemeName(*name);
        }
    }
    const auto preferDark = settings.values.find("Gtk/ApplicationPreferDarkTheme");
    if (preferDark != settings.values.end()) {
        if (const auto* integer = std::get_if<std::int32_t>(&preferDark->second);
            integer != nullptr && *integer != 0) {
            said.dark = true;
        }
    }
    return said;
}

}  // namespace x11

namespace {

// The largest property read, in 32-bit units (4 MiB); a larger one publishes nothing.
constexpr std::uint32_t longestProperty = 1U << 20U;

// The live watches of one port, each a callback under an id; a watch ends by its id. Calls made
// while the watches are told run only for those still live.
template <typename Callback>
class WatchList {
  public:
    std::uint64_t add(Callback callback) {
        const std::uint64_t id = next_++;
        callbacks_.emplace(id, std::make_shared<Callback>(std::move(callback)));
        return id;
    }
    void remove(std::uint64_t id) { callbacks_.erase(id); }

    template <typename... Arguments>
    void tell(const Arguments&... arguments) {
        const std::vector<std::pair<std::uint64_t, std::shared_ptr<Callback>>> live{
            callbacks_.begin(), callbacks_.end()};
        for (const auto& [id, callback] : live) {
            if (callbacks_.contains(id)) {  // not ended by an earlier one
                (*callback)(arguments...);
            }
        }
    }

  private:
    std::map<std::uint64_t, std::shared_ptr<Callback>> callbacks_;
    std::uint64_t next_ = 1;
};

// A watch of a WatchList, as the port's own watch type `Base`; destroying it ends it.
template <typename Base, typename Callback>
class ListedWatch final : public Base {
  public:
    ListedWatch(WatchList<Callback>& list, Callback callback)
        : list_(list), id_(list.add(std::move(callback))) {}
    ~ListedWatch() override { list_.remove(id_); }

  private:
    WatchList<Callback>& list_;
    std::uint64_t id_;
};

// One value made from the settings the manager publishes (`derive`; `Value{}` when nothing is
// published): read from the window that owns the selection as the server reports it, and, once
// followed, read again on each sign that the manager changed: the root's MANAGER message (a
// manager starts), the owner window's property changes and its destruction (the manager goes).
template <typename Value>
class SettingFollower {
  public:
    using Derive = Value (*)(const x11::XSettings&);

    SettingFollower(X11Connection& x, Derive derive)
        : x_(x),
          derive_(derive),
          selection_(x.atom("_XSETTINGS_S" + std::to_string(screenNumber(x)))),
          settings_(x.atom("_XSETTINGS_SETTINGS")),
          manager_(x.atom("MANAGER")) {}
    SettingFollower(const SettingFollower&) = delete;
    SettingFollower& operator=(const SettingFollower&) = delete;

    bool following() const { return following_; }
    /// The value of the last read while following.
    const Value& last() const { return last_; }

    /// From now on, reads again at each sign of a change and calls `changed` after a read whose
    /// value differs from the one before. Reads now.
    void follow(std::function<void()> changed) {
        following_ = true;
        changed_ = std::move(changed);
        // A new manager announces itself to the root with StructureNotify.
        x_.addRootEvents(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
        subscriptions_.push_back(
            x_.onEvent(XCB_CLIENT_MESSAGE, [this](const xcb_generic_event_t& event) {
                const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
                // Anyone can send this; it only makes us ask the server who owns the selection.
                if (message.window == x_.root() && message.type == manager_ &&
                    message.format == 32 && message.data.data32[1] == selection_) {
                    refresh();
                }
            }));
        subscriptions_.push_back(
            x_.onEvent(XCB_PROPERTY_NOTIFY, [this](const xcb_generic_event_t& event) {
                const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                if (owner_ != XCB_NONE && notify.window == owner_ && notify.atom == settings_) {
                    refresh();
                }
            }));
        subscriptions_.push_back(
            x_.onEvent(XCB_DESTROY_NOTIFY, [this](const xcb_generic_event_t& event) {
                const auto& notify = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
                if (owner_ != XCB_NONE && notify.window == owner_) {
                    refresh();
                }
            }));
        last_ = read();
    }

    // The selection's owner as the server reports it, watched when we follow, and its property.
    Value read() {
        if (x_.broken() || selection_ == XCB_ATOM_NONE || settings_ == XCB_ATOM_NONE) {
            return Value{};
        }
        xcb_connection_t* c = x_.get();
        const auto owner =
            x11::reply(c, xcb_get_selection_owner(c, selection_), xcb_get_selection_owner_reply);
        const xcb_window_t window = owner ? owner.reply->owner : xcb_window_t{XCB_NONE};
        if (following_ && window != owner_) {
            owner_ = window;
            if (window != XCB_NONE) {
                // Selected before the property is read, so no change after the read is missed.
                const std::uint32_t events =
                    XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &events);
            }
        }
        if (window == XCB_NONE) {
            return Value{};
        }
        const auto property =
            x11::reply(c, xcb_get_property(c, 0, window, settings_, settings_, 0, longestProperty),
                       xcb_get_property_reply);
        if (!property || property.reply->type != settings_ || property.reply->format != 8 ||
            property.reply->bytes_after != 0) {
            return Value{};
        }
        const std::string_view bytes{
            static_cast<const char*>(xcb_get_property_value(property.reply.get())),
            static_cast<std::size_t>(xcb_get_property_value_length(property.reply.get()))};
        const auto parsed = x11::parseXSettings(bytes);
        return parsed ? derive_(*parsed) : Value{};
    }

  private:
    // The selection's name ends in the screen's number, which is found by counting screens up to
    // the one with our root: the second gives _XSETTINGS_S1. If no root matches, it is 0.
    static int screenNumber(const X11Connection& x) {
        int number = 0;
        for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(x.get())); roots.rem > 0;
             xcb_screen_next(&roots), ++number) {
            if (roots.data->root == x.root()) {
                return number;
            }
        }
        return 0;
    }

    // Reads the value anew; says so when it changed.
    void refresh() {
        Value now = read();
        if (now == last_) {
            return;
        }
        last_ = std::move(now);
        const std::function<void()> changed = changed_;
        changed();
    }

    X11Connection& x_;
    const Derive derive_;
    const xcb_atom_t selection_;
    const xcb_atom_t settings_;
    const xcb_atom_t manager_;
    bool following_ = false;
    xcb_window_t owner_ = XCB_NONE;
    Value last_{};
    std::function<void()> changed_;
    std::vector<X11Connection::Subscription> subscriptions_;
};

class X11InterfaceSoundSetting final : public InterfaceSoundSettingPort {
  public:
    explicit X11InterfaceSoundSetting(X11Connection& x) : follower_(x, &x11::eventSounds) {}

    std::optional<bool> published() override { return follower_.read(); }

    std::unique_ptr<Watch> watch(Changed changed) override {
        if (!follower_.following()) {
            follower_.follow([this] { watchers_.tell(follower_.last()); });
        }
        return std::make_unique<ListedWatch<Watch, Changed>>(watchers_, std::move(changed));
    }

  private:
    WatchList<Changed> watchers_;
    // Last, so that its event subscriptions end first.
    SettingFollower<std::optional<bool>> follower_;
};

// Follows the manager from the first call on, and answers from the last read.
class X11AppearanceSetting final : public AppearanceSettingPort {
  public:
    explicit X11AppearanceSetting(X11Connection& x) : follower_(x, &x11::appearance) {}

    PublishedAppearance published() override {
        follow();
        return follower_.last();
    }

    std::unique_ptr<Subscription> watch(std::function<void()> changed) override {
        follow();
        return std::make_unique<ListedWatch<Subscription, std::function<void()>>>(
            watchers_, std::move(changed));
    }

  private:
    void follow() {
        if (!follower_.following()) {
            follower_.follow([this] { watchers_.tell(); });
        }
    }

    WatchList<std::function<void()>> watchers_;
    // Last, so that its event subscriptions end first.
    SettingFollower<PublishedAppearance> follower_;
};

class NoAppearanceSetting final : public AppearanceSettingPort {
  public:
    PublishedAppearance published() override { return {}; }
    std::unique_ptr<Subscription> watch(std::function<void()>) override {
        return std::make_unique<Subscription>();
    }
};

class LinkedAppearanceSetting final : public AppearanceSettingPort {
  public:
    explicit LinkedAppearanceSetting(std::shared_ptr<X11Link> link) : link_(std::move(link)) {}

    PublishedAppearance published() override {
        AppearanceSettingPort* port = real();
        return port != nullptr ? port->published() : PublishedAppearance{};
    }
    std::unique_ptr<Subscription> watch(std::function<void()> changed) override {
        AppearanceSettingPort* port = real();
        return port != nullptr ? port->watch(std::move(changed)) : std::make_unique<Subscription>();
    }

  private:
    AppearanceSettingPort* real() {
        if (!real_) {
            if (X11Connection* connection = link_->get()) {
                real_ = makeXSettingsAppearancePort(connection);
            }
        }
        return real_.get();
    }

    std::shared_ptr<X11Link> link_;
    std::unique_ptr<AppearanceSettingPort> real_;
};

class NoInterfaceSoundSetting final : public InterfaceSoundSettingPort {
  public:
    std::optional<bool> published() override { return std::nullopt; }
    std::unique_ptr<Watch> watch(Changed) override { return std::make_unique<Watch>(); }
};

// Puts off the need for a connection until a call is made. While there is none, published() gives
// nullopt and watch() returns a plain Watch that doesn't hold the callback.
class LinkedInterfaceSoundSetting final : public InterfaceSoundSettingPort {
  public:
    explicit LinkedInterfaceSoundSetting(std::shared_ptr<X11Link> link) : link_(std::move(link)) {}

    std::optional<bool> published() override {
        InterfaceSoundSettingPort* port = real();
        return port != nullptr ? port->published() : std::nullopt;
    }
    std::unique_ptr<Watch> watch(Changed changed) override {
        InterfaceSoundSettingPort* port = real();
        return port != nullptr ? port->watch(std::move(changed)) : std::make_unique<Watch>();
    }

  private:
    // Asks the link again on each call until it yields a connection, then keeps that port for
    // good, since the watches it hands out refer to it. Returns null when there is no connection.
    InterfaceSoundSettingPort* real() {
        if (!real_) {
            if (X11Connection* connection = link_->get()) {
                real_ = makeInterfaceSoundSettingPort(connection);
            }
        }
        return real_.get();
    }

    std::shared_ptr<X11Link> link_;
    std::unique_ptr<InterfaceSoundSettingPort> real_;
};

}  // namespace

std::unique_ptr<InterfaceSoundSettingPort> makeInterfaceSoundSettingPort(
    X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<NoInterfaceSoundSetting>();
    }
    return std::make_unique<X11InterfaceSoundSetting>(*connection);
}

std::unique_ptr<InterfaceSoundSettingPort> makeInterfaceSoundSettingPort(
    std::shared_ptr<X11Link> link) {
    return std::make_unique<LinkedInterfaceSoundSetting>(std::move(link));
}

std::unique_ptr<AppearanceSettingPort> makeXSettingsAppearancePort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<NoAppearanceSetting>();
    }
    return std::make_unique<X11AppearanceSetting>(*connection);
}

std::unique_ptr<AppearanceSettingPort> makeXSettingsAppearancePort(std::shared_ptr<X11Link> link) {
    return std::make_unique<LinkedAppearanceSetting>(std::move(link));
}

}  // namespace torva
