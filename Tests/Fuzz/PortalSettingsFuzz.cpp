// The desktop portal's setting values as any peer can shape them: a body of up to four
// fuzz-chosen arguments (strings, numbers, Booleans, and values nested in one to four variants),
// built and sealed as a received message is, and read by the portal's readers. Each reader gives
// a value exactly when the body has its form, and then the value sent: a body of another form is
// never a colour scheme or a contrast.

#include <TorvaSystem/linux/PortalSettings.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "OfflineBus.hpp"

using namespace torva;
namespace portal = torva::sdbus::portal;

namespace {

// One argument as appended: a basic value, or (code 'v') `levels` variants around one.
struct Value {
    char code = 's';
    char inner = 'u';  // the basic type inside the variants
    int levels = 0;
    std::uint32_t number = 0;
    bool boolean = false;
    std::string text;
};

std::string pickText(fuzz::InputReader& in) {
    static constexpr const char* known[] = {"org.freedesktop.appearance", "color-scheme",
                                            "contrast", ""};
    const std::uint8_t choice = in.byte();
    if (choice < std::size(known)) {
        return known[choice];
    }
    const std::string text{in.text()};
    return fuzz::isValidUTF8(text) ? text : std::string{};
}

// Reads a basic value of `code` from the input into `value`.
void pickBasic(fuzz::InputReader& in, char code, Value& value) {
    switch (code) {
        case 's':
            value.text = pickText(in);
            break;
        case 'b':
            value.boolean = in.byte() % 2 == 1;
            break;
        default:  // 'u', 'i'
            value.number = in.u32();
            break;
    }
}

bool appendBasic(sd_bus_message* m, char code, const Value& value) {
    switch (code) {
        case 's':
            return sd_bus_message_append_basic(m, 's', value.text.c_str()) >= 0;
        case 'b': {
            const int boolean = value.boolean ? 1 : 0;
            return sd_bus_message_append_basic(m, 'b', &boolean) >= 0;
        }
        default:
            return sd_bus_message_append_basic(m, code, &value.number) >= 0;
    }
}

bool append(sd_bus_message* m, const Value& value) {
    if (value.code != 'v') {
        return appendBasic(m, value.code, value);
    }
    for (int level = 0; level < value.levels; ++level) {
        const std::string contents =
            level + 1 < value.levels ? std::string{"v"} : std::string(1, value.inner);
        if (sd_bus_message_open_container(m, 'v', contents.c_str()) < 0) {
            return false;
        }
    }
    if (!appendBasic(m, value.inner, value)) {
        return false;
    }
    for (int level = 0; level < value.levels; ++level) {
        if (sd_bus_message_close_container(m) < 0) {
            return false;
        }
    }
    return true;
}

Value pick(fuzz::InputReader& in) {
    static constexpr char basics[] = {'s', 'u', 'i', 'b'};
    Value value;
    const int kind = in.byte() % 5;
    if (kind < 4) {
        value.code = basics[kind];
        pickBasic(in, value.code, value);
        return value;
    }
    value.code = 'v';
    value.levels = 1 + in.byte() % 4;
    value.inner = basics[in.byte() % 4];
    pickBasic(in, value.inner, value);
    return value;
}

// What readSettingNumber should give for `value` at the reading position.
std::optional<std::uint32_t> expectedNumber(const Value* value) {
    if (value == nullptr || value->code != 'v' || value->levels > 2 || value->inner != 'u') {
        return std::nullopt;
    }
    return value->number;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test::OfflineBus bus;
    fuzz::InputReader in{data, size};
    std::vector<Value> args;
    const int count = in.byte() % 5;
    for (int i = 0; i < count; ++i) {
        args.push_back(pick(in));
    }
    bool appended = true;
    const auto message = bus.message([&](sd_bus_message* m) {
        for (const Value& value : args) {
            appended = appended && append(m, value);
        }
    });
    if (!appended || !message) {
        return 0;  // a body sd-bus would not send, nor take from the bus
    }
    const auto at = [&](std::size_t i) { return i < args.size() ? &args[i] : nullptr; };

    sd_bus_message_rewind(message.get(), 1);
    const auto number = portal::readSettingNumber(message.get());
    FUZZ_CHECK(number == expectedNumber(at(0)));

    sd_bus_message_rewind(message.get(), 1);
    const auto change = portal::readSettingChanged(message.get());
    const bool twoNames = args.size() >= 2 && args[0].code == 's' && args[1].code == 's';
    FUZZ_CHECK(change.has_value() == twoNames);
    if (change) {
        FUZZ_CHECK(change->nameSpace == args[0].text && change->key == args[1].text &&
                   change->number == expectedNumber(at(2)));
    }

    // The meanings: only the numbers the portal defines say anything.
    const auto dark = portal::darkFromColorScheme(number);
    FUZZ_CHECK(dark == (number == 1U   ? std::optional<bool>{true}
                        : number == 2U ? std::optional<bool>{false}
                                       : std::nullopt));
    const auto higher = portal::higherContrastFromContrast(number);
    FUZZ_CHECK(higher == (number == 1U ? std::optional<bool>{true} : std::nullopt));
    return 0;
}
