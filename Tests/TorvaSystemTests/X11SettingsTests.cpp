// XSETTINGS: the property's reader on a table of well-formed and damaged properties, and the
// interface-sound setting against a real settings manager (xsettingsd) on a private X server:
// started after the watch, changed while running, gone again, and a look-alike any client can
// make. The appearance the settings say, from a table and from a real manager.

#include <TorvaSystem/InterfaceSounds.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Settings.hpp>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TempFolder.hpp"
#include "XHarness.hpp"
#include "XTestClient.hpp"

namespace torva::test {
namespace {

using x11::SettingColour;
using x11::XSettings;

// Writes a property in either byte order.
class PropertyBytes {
  public:
    // The byte order is fixed once per object, so the marker byte from header() and the numbers
    // written by card() always agree unless a test alters the bytes afterwards.
    explicit PropertyBytes(bool bigEndian) : bigEndian_(bigEndian) {}

    // Appends the low `width` bytes of the value and returns the object so that calls can be
    // chained. card(0x0102, 2) gives 01 02 with the most significant byte first and 02 01 the
    // other way round.
    PropertyBytes& card(std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            // Byte i is cut out by its distance from the low end. For width 4, the shifts run 24,
            // 16, 8, 0 in big-endian order and 0, 8, 16, 24 in little-endian order.
            const int shift = 8 * (bigEndian_ ? width - 1 - i : i);
            bytes_.push_back(static_cast<char>((value >> shift) & 0xFFU));
        }
        return *this;
    }
    // Appends the text and then zero bytes up to a multiple of four, counted from the text's own
    // length. "Adwaita" has 7 bytes and gets one zero; a length of 0 or 4 gets none, because the
    // outer % 4 turns a remainder of 4 into 0.
    PropertyBytes& padded(const std::string& text) {
        bytes_ += text;
        bytes_.append((4 - text.size() % 4) % 4, '\0');
        return *this;
    }
    // Writes the 12 bytes that open a property: the byte-order marker, three zeros, the serial and
    // the entry count. The count is taken as given and not compared with the entries that follow,
    // which lets a test claim more than it writes.
    PropertyBytes& header(std::uint32_t serial, std::uint32_t count) {
        bytes_.push_back(bigEndian_ ? '\1' : '\0');
        bytes_.append(3, '\0');
        return card(serial, 4).card(count, 4);
    }
    // Writes what the entry kinds share: type, a filler byte, the name's length without padding,
    // the padded name and a four-byte serial of the entry. That serial is a fixed 7 and appears
    // nowhere in the expected results. The type is not checked, so a test can pass an unknown one;
    // the caller appends the value.
    PropertyBytes& entry(std::uint8_t type, const std::string& name) {
        bytes_.push_back(static_cast<char>(type));
        bytes_.push_back('\0');
        return card(static_cast<std::uint32_t>(name.size()), 2).padded(name).card(7, 4);
    }
    // A negative value goes through the unsigned cast as two's complement: -98304 is written as
    // 0xFFFE8000, and the reader has to turn it back into the signed number.
    PropertyBytes& integer(const std::string& name, std::int32_t value) {
        return entry(0, name).card(static_cast<std::uint32_t>(value), 4);
    }
    // The length written is that of the value itself, without the zeros that padded() adds, so a
    // reader must round it up to find the next entry. "Adwaita" is announced as 7 and takes 8
    // bytes.
    PropertyBytes& text(const std::string& name, const std::string& value) {
        return entry(1, name).card(static_cast<std::uint32_t>(value.size()), 4).padded(value);
    }
    // The four parts are two bytes each and go out as red, blue, green, alpha, with blue ahead of
    // green. They fill eight bytes, so no padding follows.
    PropertyBytes& colour(const std::string& name, SettingColour c) {
        return entry(2, name).card(c.red, 2).card(c.blue, 2).card(c.green, 2).card(c.alpha, 2);
    }
    std::string bytes() const { return bytes_; }

  private:
    bool bigEndian_;
    std::string bytes_;
};

// Runs the same table in both byte orders. A refused property has to yield nullopt as a whole,
// never the entries read before the damage.
TEST(X11SettingsTest, ReadsPropertiesInEitherByteOrderAndRefusesDamagedOnes) {
    const SettingColour teal{0x0000, 0x8080, 0x8080, 0xFFFF};
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "most significant byte first" : "least significant byte first");
        // One property with an entry of each kind, a zero value and a negative one. The cases
        // below also cut it short, extend it or change its first byte, so its entry count and its
        // ending matter to them.
        const auto full = PropertyBytes{big}
                              .header(42, 4)
                              .integer("Net/EnableEventSounds", 0)
                              .text("Net/ThemeName", "Adwaita")
                              .colour("Gtk/Colour", teal)
                              .integer("Xft/DPI", -98304)
                              .bytes();
        XSettings expected{42,
                           {{"Net/EnableEventSounds", 0},
                            {"Net/ThemeName", std::string{"Adwaita"}},
                            {"Gtk/Colour", teal},
                            {"Xft/DPI", -98304}}};
        // In `settings`, nullopt means the reader must refuse the bytes. In `eventSounds`, nullopt
        // means the property says nothing usable about sounds, either because it was refused or
        // because the entry is absent or not an integer.
        struct Case {
            std::string name;
            std::string bytes;
            std::optional<XSettings> settings;
            std::optional<bool> eventSounds;
        };
        // A value of 5 must count as sounds on, so the setting is not compared with 1 alone. Bytes
        // left over after the announced number of entries are tolerated, while lengths and counts
        // reaching past the end are refused.
        const Case cases[] = {
            {"four kinds of entry", full, expected, false},
            {"no entries", PropertyBytes{big}.header(1, 0).bytes(), XSettings{1, {}}, std::nullopt},
            {"sounds on",
             PropertyBytes{big}.header(1, 1).integer("Net/EnableEventSounds", 5).bytes(),
             XSettings{1, {{"Net/EnableEventSounds", 5}}}, true},
            {"an empty name and text", PropertyBytes{big}.header(1, 1).text("", "").bytes(),
             XSettings{1, {{"", std::string{}}}}, std::nullopt},
            {"the setting as text",
             PropertyBytes{big}.header(1, 1).text("Net/EnableEventSounds", "0").bytes(),
             XSettings{1, {{"Net/EnableEventSounds", std::string{"0"}}}}, std::nullopt},
            {"a name given twice keeps the last",
             PropertyBytes{big}
                 .header(1, 2)
                 .integer("Net/EnableEventSounds", 0)
                 .integer("Net/EnableEventSounds", 1)
                 .bytes(),
             XSettings{1, {{"Net/EnableEventSounds", 1}}}, true},
            {"bytes after the last entry", full + "junk", expected, false},
            {"empty", "", std::nullopt, std::nullopt},
            {"header cut short", full.substr(0, 11), std::nullopt, std::nullopt},
            {"every cut of an entry", {}, std::nullopt, std::nullopt},
            {"unknown byte order", "\2" + full.substr(1), std::nullopt, std::nullopt},
            {"more entries claimed than there are",
             PropertyBytes{big}.header(1, 0xFFFFFFFF).integer("A", 1).bytes(), std::nullopt,
             std::nullopt},
            {"unknown entry type", PropertyBytes{big}.header(1, 1).entry(3, "A").card(0, 4).bytes(),
             std::nullopt, std::nullopt},
            {"name longer than the property",
             PropertyBytes{big}.header(1, 1).card(0, 1).card(0, 1).card(0xFFFF, 2).bytes() +
                 std::string(64, 'n'),
             std::nullopt, std::nullopt},
            {"text longer than the property",
             PropertyBytes{big}
                 .header(1, 1)
                 .entry(1, "A")
                 .card(0xFFFFFFFF, 4)
                 .padded("abc")
                 .bytes(),
             std::nullopt, std::nullopt},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // This row only reserves a name in the table. Its empty byte string is not parsed; the
            // loop below makes the inputs from `full` instead.
            if (c.name == "every cut of an entry") {
                // Any property cut inside its entries is refused, wherever the cut falls.
                for (std::size_t size = 12; size < full.size(); ++size) {
                    EXPECT_EQ(x11::parseXSettings(full.substr(0, size)), std::nullopt) << size;
                }
                continue;
            }
            const auto parsed = x11::parseXSettings(c.bytes);
            EXPECT_EQ(parsed, c.settings);
            // The sound setting is only asked of a property that was accepted; a refused one
            // counts as nullopt, which its row expects.
            EXPECT_EQ(parsed ? x11::eventSounds(*parsed) : std::nullopt, c.eventSounds);
        }
    }
}

// Checks how the two settings combine, without a display. The theme's name can settle both
// darkness and contrast, while the prefer-dark entry can only add darkness.
TEST(X11SettingsTest, TheAppearanceIsWhatTheThemesNameSaysAndGtksPreferDark) {
    struct Row {
        const char* name;
        XSettings settings;
        PublishedAppearance said;
    };
    // Prefer-dark set to 1 overrides a light theme, but 0 neither says "light" by itself nor
    // undoes a dark theme's name. An entry of the wrong kind, such as a number for the theme or
    // text for prefer-dark, is treated as if it were not there.
    const Row rows[] = {
        {"neither published", XSettings{1, {{"Net/EnableEventSounds", 1}}}, {}},
        {"a light theme",
         XSettings{1, {{"Net/ThemeName", std::string{"Adwaita"}}}},
         {.dark = false, .higherContrast = false}},
        {"a dark theme",
         XSettings{1, {{"Net/ThemeName", std::string{"Yaru-dark"}}}},
         {.dark = true, .higherContrast = false}},
        {"a dark high-contrast theme",
         XSettings{1, {{"Net/ThemeName", std::string{"HighContrastInverse"}}}},
         {.dark = true, .higherContrast = true}},
        {"a theme name that is no text", XSettings{1, {{"Net/ThemeName", 1}}}, {}},
        {"prefer dark alone",
         XSettings{1, {{"Gtk/ApplicationPreferDarkTheme", 1}}},
         {.dark = true}},
        {"prefer dark off alone", XSettings{1, {{"Gtk/ApplicationPreferDarkTheme", 0}}}, {}},
        {"prefer dark as text",
         XSettings{1, {{"Gtk/ApplicationPreferDarkTheme", std::string{"1"}}}},
         {}},
        {"prefer dark over a light theme",
         XSettings{
             1, {{"Net/ThemeName", std::string{"Adwaita"}}, {"Gtk/ApplicationPreferDarkTheme", 1}}},
         {.dark = true, .higherContrast = false}},
        {"prefer dark off leaves a dark theme dark",
         XSettings{1,
                   {{"Net/ThemeName", std::string{"Adwaita-dark"}},
                    {"Gtk/ApplicationPreferDarkTheme", 0}}},
         {.dark = true, .higherContrast = false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(x11::appearance(row.settings), row.said);
    }
}

// Dispatches the loop until `done` holds; false after 10 s. Waits on the loop's descriptor.
bool dispatchUntil(MainLoop& loop, const std::function<bool()>& done) {
    // The steady clock keeps the limit at ten seconds even if the system time is changed during
    // the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tested before waiting, so one that already holds returns true without
    // dispatching anything.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // The wait ends after 100 ms at the latest, so the deadline is still noticed when the
        // descriptor stays quiet. The result of poll is not needed, because the loop is dispatched
        // after a timeout as well.
        pollfd ready{loop.fd(), POLLIN, 0};
        ::poll(&ready, 1, 100);
        loop.dispatchPending();
    }
    return true;
}

// Replaces the whole file. The stream is flushed and closed on return, so a manager started or
// signalled afterwards reads the complete line.
void writeConfig(const std::filesystem::path& file, int eventSounds) {
    std::ofstream out{file, std::ios::trunc};
    out << "Net/EnableEventSounds " << eventSounds << "\n";
}

// The quotes make xsettingsd publish the value as text; a bare number, as in writeConfig, becomes
// an integer.
void writeTheme(const std::filesystem::path& file, const std::string& theme) {
    std::ofstream out{file, std::ios::trunc};
    out << "Net/ThemeName \"" << theme << "\"\n";
}

// A window of another client that carries a settings property and claims, in a MANAGER message
// to the root, to be the settings manager, without owning the selection.
void forgeManager(XTestClient& client, const std::string& property) {
    xcb_connection_t* c = client.get();
    const xcb_window_t window = xcb_generate_id(c);
    // An input-only window must have depth 0 and no border. It is never mapped, since it serves
    // only to carry the property.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, client.root(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t settings = client.atom("_XSETTINGS_SETTINGS");
    // The property is in place before the announcement is sent, so a client that did follow the
    // message would find a readable one. Format 8 makes the length a count of bytes.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, settings, settings, 8,
                        static_cast<std::uint32_t>(property.size()), property.data());
    // Zeroing the event leaves the timestamp in data32[0] at 0. The next two items name the
    // selection for screen 0 and the window that claims to own it.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = client.root();
    message.type = client.atom("MANAGER");
    message.data.data32[1] = client.atom("_XSETTINGS_S0");
    message.data.data32[2] = window;
    // A real manager announces itself with this same mask, which reaches the clients that listen
    // for structure changes on the root window.
    xcb_send_event(c, 0, client.root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    roundTrip(c);
}

// Follows one watch through the manager's life, with exactly one notification expected for its
// start, its change and its end.
TEST(X11SettingsTest, FollowsTheRealManagerAndFallsBackToTheStoredDomainWhenItGoes) {
    harness::XServer server{{.windowManager = false}};
    TempFolder folder;
    const auto config = folder / "xsettingsd.conf";
    // The loop is declared before the connection and the connection before the port. Each is built
    // on the one before it, and locals are destroyed in reverse order.
    MainLoop loop;
    const auto connection = X11Connection::open(loop, server.display().c_str());
    ASSERT_NE(connection, nullptr);
    const auto port = makeInterfaceSoundSettingPort(connection.get());
    // The stored value is off, while the manager's last value will be on. The final check can
    // therefore tell the fallback from a desktop value that was merely remembered.
    InMemoryUserDefaults stored;
    stored.setPersistentDomain(std::string{InterfaceSounds::globalDomainName},
                               {{std::string{InterfaceSounds::enabledKey}, 0}});

    // No manager yet.
    EXPECT_EQ(port->published(), std::nullopt);
    // Declared before the watch, because the callback writes to it by reference and it has to
    // outlive the watch.
    std::vector<std::optional<bool>> heard;
    const auto watch = port->watch([&](std::optional<bool> value) { heard.push_back(value); });

    // A look-alike is not believed: the next thing heard is the real manager's value.
    XTestClient forger{server.display()};
    // The forged property says on and the real manager will first say off. Had the forgery been
    // believed, `heard` would begin with true and the comparison with {false} below would fail.
    forgeManager(forger,
                 PropertyBytes{false}.header(1, 1).integer("Net/EnableEventSounds", 1).bytes());
    EXPECT_EQ(port->published(), std::nullopt);

    // A manager that starts after the watch.
    writeConfig(config, 0);
    const pid_t manager = server.startClient({"xsettingsd", "-c", config.string()});
    ASSERT_TRUE(dispatchUntil(loop, [&] { return !heard.empty(); }));
    EXPECT_EQ(heard, (std::vector<std::optional<bool>>{false}));
    EXPECT_EQ(port->published(), false);
    EXPECT_EQ(InterfaceSounds::setting(*port),
              (InterfaceSounds::Setting{false, InterfaceSounds::Source::desktop}));

    // Changed while running: the manager rereads its file on SIGHUP and rewrites its property.
    writeConfig(config, 1);
    ASSERT_EQ(::kill(manager, SIGHUP), 0);
    // Waits for exactly two entries, so a repeated notification for the same change would make the
    // wait time out instead of passing unnoticed.
    ASSERT_TRUE(dispatchUntil(loop, [&] { return heard.size() == 2; }));
    EXPECT_EQ(heard.back(), true);
    EXPECT_EQ(port->published(), true);
    // The stored domain says off here, so the result also shows that a published value takes
    // precedence over it.
    EXPECT_EQ(InterfaceSounds::setting(port->published(), stored),
              (InterfaceSounds::Setting{true, InterfaceSounds::Source::desktop}));

    // The manager goes: nothing is published, and the stored domain decides.
    server.stopClient(manager);
    ASSERT_TRUE(dispatchUntil(loop, [&] { return heard.size() == 3; }));
    EXPECT_EQ(heard.back(), std::nullopt);
    EXPECT_EQ(port->published(), std::nullopt);
    EXPECT_EQ(InterfaceSounds::setting(port->published(), stored),
              (InterfaceSounds::Setting{false, InterfaceSounds::Source::storedDomain}));
}

// A null connection still yields a port that can be asked and watched, so callers need no separate
// path for it. With nothing stored either, sounds count as on.
TEST(X11SettingsTest, WithoutADisplayNothingIsPublished) {
    const auto port = makeInterfaceSoundSettingPort(static_cast<X11Connection*>(nullptr));
    EXPECT_EQ(port->published(), std::nullopt);
    EXPECT_NE(port->watch([](std::optional<bool>) {}), nullptr);
    InMemoryUserDefaults stored;
    EXPECT_EQ(InterfaceSounds::setting(port->published(), stored),
              (InterfaceSounds::Setting{true, InterfaceSounds::Source::storedDomain}));
}

TEST(X11SettingsTest, TheAppearanceFollowsTheManagerFromTheFirstCallOn) {
    harness::XServer server{{.windowManager = false}};
    TempFolder folder;
    const auto config = folder / "xsettingsd.conf";
    MainLoop loop;
    const auto connection = X11Connection::open(loop, server.display().c_str());
    ASSERT_NE(connection, nullptr);
    const auto port = makeXSettingsAppearancePort(connection.get());
    int changes = 0;
    // This callback carries no value, unlike the sound port's. It only counts, and the test asks
    // published() again after each change.
    const auto watch = port->watch([&] { ++changes; });
    EXPECT_EQ(port->published(), PublishedAppearance{});

    // The file has to exist before the manager starts, since it is given as the configuration to
    // read.
    writeTheme(config, "Adwaita-dark");
    const pid_t manager = server.startClient({"xsettingsd", "-c", config.string()});
    ASSERT_TRUE(dispatchUntil(loop, [&] { return changes == 1; }));
    EXPECT_EQ(port->published(), (PublishedAppearance{.dark = true, .higherContrast = false}));

    writeTheme(config, "HighContrast");
    ASSERT_EQ(::kill(manager, SIGHUP), 0);
    ASSERT_TRUE(dispatchUntil(loop, [&] { return changes == 2; }));
    // HighContrast must replace both earlier answers: contrast becomes higher, and dark becomes an
    // explicit false, not an unset value left over from the previous theme.
    EXPECT_EQ(port->published(), (PublishedAppearance{.dark = false, .higherContrast = true}));

    server.stopClient(manager);
    // The manager's end counts as a change of its own, after which the appearance returns to the
    // empty one and the last theme is not kept.
    ASSERT_TRUE(dispatchUntil(loop, [&] { return changes == 3; }));
    EXPECT_EQ(port->published(), PublishedAppearance{});
}

// As with the sound port, a null connection gives an empty answer and a watch that is not null.
TEST(X11SettingsTest, WithoutADisplayNoAppearanceIsPublished) {
    const auto port = makeXSettingsAppearancePort(static_cast<X11Connection*>(nullptr));
    EXPECT_EQ(port->published(), PublishedAppearance{});
    EXPECT_NE(port->watch([] {}), nullptr);
}

}  // namespace
}  // namespace torva::test
