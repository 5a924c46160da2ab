// The replies about one X window, as any X client can shape them: its properties of any type,
// format and length (`_NET_WM_PID`, `WM_CLASS`, `_NET_WM_WINDOW_TYPE`, `_NET_WM_STATE`,
// `_NET_WM_DESKTOP`, `_NET_FRAME_EXTENTS`), with arbitrary attributes, geometry and position. The
// description made of them parses exactly when the window has an owner pid, and then as the same
// window; the owner is the client's pid as the server knows it, else `_NET_WM_PID`; the frame is
// the window's, moved into window-server space and widened on each side by the extents the property
// gives, never narrowed; the layer follows the type and state atoms; the owner's name is the class
// part of WM_CLASS; the server's own keys hold the client's pid only where the server gives one,
// WM_CLASS's instance and `_GTK_APPLICATION_ID` as their readers read them.

#include <TorvaCore/covering/WindowInfo.hpp>
#include <TorvaSystem/linux/X11WindowDescription.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "FuzzSupport.hpp"

using namespace torva;

namespace {

// Atoms as a server would intern them; the fuzz input picks among them or any other value.
constexpr std::uint32_t atomAtom = 4;
constexpr std::uint32_t cardinalAtom = 6;
constexpr std::uint32_t stringAtom = 31;
constexpr std::uint32_t windowAtom = 33;
constexpr std::uint32_t desktopType = 301;
constexpr std::uint32_t dockType = 302;
constexpr std::uint32_t notificationType = 303;
constexpr std::uint32_t aboveState = 304;
constexpr std::array<std::uint32_t, 3> floatingTypes{305, 306, 307};

constexpr std::uint8_t viewable = 2;    // XCB_MAP_STATE_VIEWABLE
constexpr std::uint16_t inputOnly = 2;  // XCB_WINDOW_CLASS_INPUT_ONLY

std::uint32_t pickAtom(fuzz::InputReader& in) {
    constexpr std::array<std::uint32_t, 12> known{
        0,        atomAtom,         cardinalAtom, stringAtom,       windowAtom,       desktopType,
        dockType, notificationType, aboveState,   floatingTypes[0], floatingTypes[1], 0xFFFFFFFF};
    const std::uint8_t choice = in.byte();
    return choice < known.size() ? known[choice] : in.u32();
}

// A property: its type, its format (mostly the valid ones), and up to 255 value bytes.
x11::PropertyReply pickProperty(fuzz::InputReader& in, std::string& storage) {
    x11::PropertyReply property;
    property.type = pickAtom(in);
    constexpr std::array<std::uint8_t, 4> formats{0, 8, 16, 32};
    const std::uint8_t format = in.byte();
    property.format = format < 2 * formats.size() ? formats[format % formats.size()] : format;
    const std::size_t length = in.byte();
    storage.clear();
    for (std::size_t i = 0; i < length && !in.empty(); ++i) {
        storage.push_back(static_cast<char>(in.byte()));
    }
    property.value = storage;
    return property;
}

// The 32-bit items as the server sends them (native byte order), read independently of the
// code under test.
std::vector<std::uint32_t> items(const x11::PropertyReply& property) {
    std::vector<std::uint32_t> values;
    if (property.format != 32 || property.type == 0) {
        return values;
    }
    for (std::size_t at = 0; at + 4 <= property.value.size(); at += 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, property.value.data() + at, 4);
        values.push_back(value);
    }
    return values;
}

double number(const PropertyValue& dictionary, std::string_view key) {
    const auto* value = dictionary.find(key);
    FUZZ_CHECK(value != nullptr && value->isReal());
    return *value->doubleValue();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader in{data, size};
    x11::WindowReplies replies;
    replies.window = in.u32();
    replies.mapState = in.byte() % 4;
    replies.windowClass = static_cast<std::uint16_t>(in.byte() % 3);
    replies.width = static_cast<std::uint16_t>(in.u32());
    replies.height = static_cast<std::uint16_t>(in.u32());
    replies.x = static_cast<std::int16_t>(in.u32());
    replies.y = static_cast<std::int16_t>(in.u32());
    const Point origin{static_cast<double>(static_cast<std::int16_t>(in.u32())),
                       static_cast<double>(static_cast<std::int16_t>(in.u32()))};
    std::optional<std::uint32_t> currentDesktop;
    if (in.byte() % 2 == 1) {
        currentDesktop = in.u32();
    }
    x11::LayerAtoms atoms{desktopType,
                          dockType,
                          notificationType,
                          aboveState,
                          {floatingTypes.begin(), floatingTypes.end()}};
    // Interning can fail: an atom of None.
    const std::uint8_t missing = in.byte();
    if (missing == 1) {
        atoms.dockType = 0;
    } else if (missing == 2) {
        atoms.aboveState = 0;
        atoms.floatingTypes.insert(0);
    }
    std::array<std::string, 7> storage;
    replies.pid = pickProperty(in, storage[0]);
    replies.wmClass = pickProperty(in, storage[1]);
    replies.type = pickProperty(in, storage[2]);
    replies.state = pickProperty(in, storage[3]);
    replies.desktop = pickProperty(in, storage[4]);
    replies.extents = pickProperty(in, storage[5]);
    // The server knows the client that made the window unless it is remote.
    if (in.byte() % 2 == 1) {
        replies.clientPid = in.u32();
    }
    replies.applicationId = pickProperty(in, storage[6]);

    // The readers on their own.
    for (const auto& property : {replies.pid, replies.wmClass, replies.type, replies.state,
                                 replies.desktop, replies.extents}) {
        const auto values = x11::cardinals(property);
        FUZZ_CHECK(values == items(property));
        FUZZ_CHECK(x11::cardinal(property) ==
                   (values.empty() ? std::nullopt : std::optional{values.front()}));
        if (const auto name = x11::windowClass(property)) {
            FUZZ_CHECK(property.format == 8 && !name->empty());
            FUZZ_CHECK(name->find('\0') == std::string::npos);
            // The text after the instance's NUL, up to the next NUL or the end.
            const auto split = property.value.find('\0');
            FUZZ_CHECK(split != std::string_view::npos &&
                       property.value.substr(split + 1, name->size()) == *name);
        }
    }

    const auto window = x11::describeWindow(replies, atoms, currentDesktop, origin);
    const PropertyValue& description = window.description;
    const auto* dictionary = description.dictionary();
    FUZZ_CHECK(dictionary != nullptr);
    for (const char* key : {"kCGWindowNumber", "kCGWindowIsOnscreen", "kCGWindowLayer"}) {
        FUZZ_CHECK(description.find(key) != nullptr);
    }
    FUZZ_CHECK(description.find("kCGWindowNumber")->integerValue() ==
               std::optional<std::int64_t>{replies.window});
    FUZZ_CHECK(description.find("kCGWindowIsOnscreen")->booleanValue() ==
               std::optional{window.onScreen});

    // Parses exactly when the owner is known, as this window.
    const auto pid = items(replies.pid);
    const bool hasPID = replies.clientPid || (!pid.empty() && pid.front() != 0);
    FUZZ_CHECK(window.hasOwnerPID == hasPID);
    const auto parsed = WindowInfo::fromCGDictionary(*dictionary);
    FUZZ_CHECK(parsed.has_value() == hasPID);

    // The frame: the window's own, moved into window-server space, widened by the extents.
    const PropertyValue* bounds = description.find("kCGWindowBounds");
    FUZZ_CHECK(bounds != nullptr && bounds->dictionary() != nullptr);
    const Rect frame{number(*bounds, "X"), number(*bounds, "Y"), number(*bounds, "Width"),
                     number(*bounds, "Height")};
    FUZZ_CHECK(std::isfinite(frame.origin.x) && std::isfinite(frame.origin.y) &&
               std::isfinite(frame.size.width) && std::isfinite(frame.size.height));
    const auto extents = items(replies.extents);
    std::array<double, 4> widened{};  // left, right, above, below
    if (extents.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i) {
            widened[i] = extents[i];
        }
    }
    FUZZ_CHECK(replies.x - origin.x - frame.origin.x == widened[0]);
    FUZZ_CHECK(frame.size.width - replies.width - widened[0] == widened[1]);
    FUZZ_CHECK(replies.y - origin.y - frame.origin.y == widened[2]);
    FUZZ_CHECK(frame.size.height - replies.height - widened[2] == widened[3]);
    FUZZ_CHECK(frame.size.width >= replies.width && frame.size.height >= replies.height);

    // The layer, from the type and state atoms.
    const auto types = items(replies.type);
    const auto states = items(replies.state);
    const auto has = [](const std::vector<std::uint32_t>& list, std::uint32_t atom) {
        return std::find(list.begin(), list.end(), atom) != list.end();
    };
    const std::int64_t layer = *description.find("kCGWindowLayer")->integerValue();
    FUZZ_CHECK(window.desktopElement == has(types, atoms.desktopType));
    if (window.desktopElement) {
        FUZZ_CHECK(layer == std::numeric_limits<std::int32_t>::min() + 25);
    } else if (has(types, notificationType)) {
        FUZZ_CHECK(layer == 25);
    } else if (atoms.dockType != 0 && has(types, dockType)) {
        FUZZ_CHECK(layer == 20);
    } else {
        bool floating = atoms.aboveState != 0 && has(states, aboveState);
        for (const std::uint32_t type : atoms.floatingTypes) {
            floating = floating || has(types, type);
        }
        FUZZ_CHECK(layer == (floating ? 3 : 0));
    }
    if (parsed) {
        FUZZ_CHECK(parsed->number == replies.window);
        // The server's word before the property any client can write.
        FUZZ_CHECK(parsed->ownerPID == (replies.clientPid ? *replies.clientPid : pid.front()));
        FUZZ_CHECK(parsed->layer == layer);
        FUZZ_CHECK(parsed->bounds == frame);
    }

    // The keys only the server's word and the app's names fill.
    const auto* client = description.find("x11ClientPID");
    FUZZ_CHECK((client != nullptr) == (replies.clientPid && *replies.clientPid != 0));
    if (client != nullptr) {
        FUZZ_CHECK(client->integerValue() == std::optional<std::int64_t>{*replies.clientPid});
    }
    const auto* instance = description.find("x11ClassInstance");
    const auto instanceRead = x11::windowInstance(replies.wmClass);
    FUZZ_CHECK((instance != nullptr) == instanceRead.has_value());
    if (instance != nullptr) {
        FUZZ_CHECK(*instance->string() == *instanceRead && !instanceRead->empty());
        FUZZ_CHECK(instanceRead->find('\0') == std::string::npos);
    }
    const auto* application = description.find("x11ApplicationID");
    const auto applicationRead = x11::singleText(replies.applicationId);
    FUZZ_CHECK((application != nullptr) == applicationRead.has_value());
    if (application != nullptr) {
        FUZZ_CHECK(*application->string() == *applicationRead);
        FUZZ_CHECK(replies.applicationId.format == 8 &&
                   replies.applicationId.value.substr(0, applicationRead->size()) ==
                       *applicationRead);
    }

    // On screen: viewable, drawn, and on the current desktop, on all of them, or the desktops
    // unknown.
    const auto desktop = items(replies.desktop);
    const bool onCurrentDesktop = desktop.empty() || desktop.front() == 0xFFFFFFFF ||
                                  !currentDesktop || desktop.front() == *currentDesktop;
    FUZZ_CHECK(window.onScreen == (replies.mapState == viewable &&
                                   replies.windowClass != inputOnly && onCurrentDesktop));

    // The owner's name.
    const auto* name = description.find("kCGWindowOwnerName");
    FUZZ_CHECK((name == nullptr) == !x11::windowClass(replies.wmClass).has_value());
    if (name != nullptr) {
        FUZZ_CHECK(name->string() != nullptr &&
                   *name->string() == *x11::windowClass(replies.wmClass));
    }
    for (const auto& [key, value] : *dictionary) {
        FUZZ_CHECK(key == "kCGWindowNumber" || key == "kCGWindowLayer" ||
                   key == "kCGWindowBounds" || key == "kCGWindowIsOnscreen" ||
                   key == "kCGWindowOwnerName" || key == "kCGWindowOwnerPID" ||
                   key == "x11ClientPID" || key == "x11ClassInstance" || key == "x11ApplicationID");
    }
    return 0;
}
