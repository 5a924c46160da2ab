// D-Bus messages as any peer can shape them: a body of fuzz-chosen arguments (every basic type,
// variants, arrays, dictionaries and structures, nested), built and sealed as a received message
// is, and read by every reader of message arguments, from the start of the body and from inside
// a first variant (where sd_bus_get_property leaves its reply). Each reader gives a value exactly
// when the arguments have its form, and then the value sent: a body of another form is never a
// lock state, a wake, a cookie, a name, a list of fingers or a scan's result.

#include <TorvaSystem/linux/BusReaders.hpp>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "OfflineBus.hpp"

using namespace torva;

namespace {

constexpr const char* sessionInterface = "org.freedesktop.login1.Session";

// One argument as appended, so that what each reader should give can be worked out apart from
// the readers.
struct Value {
    std::string signature;     // of this complete type
    bool boolean = false;      // 'b'
    std::uint64_t number = 0;  // the integer types
    std::string text;          // 's', 'o', 'g'
    std::vector<Value> items;  // array elements, structure members, entry key and value,
                               // variant contents
};

// A type as chosen: a basic type code, or 'a' (of items[0]), 'e' (an entry of items[0] and
// items[1]), 'r' (a structure of the items), 'v'.
struct Type {
    char code = 'b';
    std::vector<Type> items;

    std::string signature() const {
        switch (code) {
            case 'a':
                return "a" + items[0].signature();
            case 'e':
                return "{" + items[0].signature() + items[1].signature() + "}";
            case 'r': {
                std::string s = "(";
                for (const auto& item : items) {
                    s += item.signature();
                }
                return s + ")";
            }
            default:
                return std::string(1, code);
        }
    }
    std::string contents() const {  // what open_container takes
        const std::string s = signature();
        return code == 'a' ? s.substr(1) : code == 'v' ? "" : s.substr(1, s.size() - 2);
    }
};

constexpr char basics[] = {'y', 'b', 'n', 'q', 'i', 'u', 'x', 't', 'd', 's', 'o', 'g'};

class Builder {
  public:
    explicit Builder(fuzz::InputReader& in) : in_(in) {}

    Type pickType(int depth) {
        const std::uint8_t choice = in_.byte();
        if (depth >= 6 || budget_ <= 0 || choice < 2 * sizeof basics) {
            --budget_;
            return Type{basics[choice % sizeof basics], {}};
        }
        --budget_;
        switch (choice % 4) {
            case 0: {
                Type array{'a', {}};
                if (in_.byte() % 2 == 0) {
                    Type entry{'e', {}};
                    entry.items.push_back(Type{basics[in_.byte() % sizeof basics], {}});
                    entry.items.push_back(pickType(depth + 1));
                    array.items.push_back(std::move(entry));
                } else {
                    array.items.push_back(pickType(depth + 1));
                }
                return array;
            }
            case 1: {
                Type structure{'r', {}};
                const int members = 1 + in_.byte() % 4;
                for (int i = 0; i < members; ++i) {
                    structure.items.push_back(pickType(depth + 1));
                }
                return structure;
            }
            default:
                return Type{'v', {}};
        }
    }

    // Appends a value of `type`; false when sd-bus refused it.
    bool append(sd_bus_message* m, const Type& type, Value& value, int depth) {
        value.signature = type.signature();
        switch (type.code) {
            case 'a': {
                if (sd_bus_message_open_container(m, 'a', type.contents().c_str()) < 0) {
                    return false;
                }
                const int count = budget_ > 0 ? in_.byte() % 5 : 0;
                for (int i = 0; i < count; ++i) {
                    --budget_;
                    if (!append(m, type.items[0], value.items.emplace_back(), depth + 1)) {
                        return false;
                    }
                }
                return sd_bus_message_close_container(m) >= 0;
            }
            case 'e':
            case 'r': {
                if (sd_bus_message_open_container(m, type.code, type.contents().c_str()) < 0) {
                    return false;
                }
                for (const auto& item : type.items) {
                    if (!append(m, item, value.items.emplace_back(), depth + 1)) {
                        return false;
                    }
                }
                return sd_bus_message_close_container(m) >= 0;
            }
            case 'v': {
                const Type inner = pickType(depth + 1);
                if (sd_bus_message_open_container(m, 'v', inner.signature().c_str()) < 0) {
                    return false;
                }
                return append(m, inner, value.items.emplace_back(), depth + 1) &&
                       sd_bus_message_close_container(m) >= 0;
            }
            default:
                return appendBasic(m, type.code, value);
        }
    }

  private:
    bool appendBasic(sd_bus_message* m, char code, Value& value) {
        switch (code) {
            case 'y': {
                const std::uint8_t v = in_.byte();
                value.number = v;
                return sd_bus_message_append_basic(m, code, &v) >= 0;
            }
            case 'b': {
                // Any int: sd-bus sends it as 0 or 1.
                const int v = static_cast<int>(in_.u32());
                value.boolean = v != 0;
                return sd_bus_message_append_basic(m, code, &v) >= 0;
            }
            case 'n':
            case 'q': {
                const auto v = static_cast<std::uint16_t>(in_.u32());
                value.number = v;
                return sd_bus_message_append_basic(m, code, &v) >= 0;
            }
            case 'i':
            case 'u': {
                const std::uint32_t v = in_.u32();
                value.number = v;
                return sd_bus_message_append_basic(m, code, &v) >= 0;
            }
            case 'x':
            case 't': {
                const std::uint64_t v = in_.u64();
                value.number = v;
                return sd_bus_message_append_basic(m, code, &v) >= 0;
            }
            case 'd': {
                const double v = in_.real();
                return sd_bus_message_append_basic(m, code, &v) >= 0;
            }
            case 's':
                value.text = pickText({"", "LockedHint", sessionInterface,
                                       "org.freedesktop.login1.User", "net.kavralabs.Kavra",
                                       ":1.42", "/var/lib/AccountsService/icons/ada", "Active"});
                return sd_bus_message_append_basic(m, code, value.text.c_str()) >= 0;
            case 'o':
                value.text = pickText({"/", "/org/freedesktop/login1/session/c1",
                                       "/org/freedesktop/login1/user/_1000",
                                       "/org/freedesktop/Accounts/User1000"});
                if (!sd_bus_object_path_is_valid(value.text.c_str())) {
                    value.text = "/";
                }
                return sd_bus_message_append_basic(m, code, value.text.c_str()) >= 0;
            default: {  // 'g'
                static constexpr const char* signatures[] = {"",     "b",   "s", "a{sv}",
                                                             "(so)", "sss", "v", "u"};
                value.text = signatures[in_.byte() % std::size(signatures)];
                return sd_bus_message_append_basic(m, code, value.text.c_str()) >= 0;
            }
        }
    }

    // One of `known`, or text from the input when it is a string D-Bus can carry.
    std::string pickText(std::initializer_list<const char*> known) {
        const std::uint8_t choice = in_.byte();
        if (choice < known.size()) {
            return *(known.begin() + choice);
        }
        const std::string text{in_.text()};
        return fuzz::isValidUTF8(text) ? text : std::string{};
    }

    fuzz::InputReader& in_;
    int budget_ = 64;  // types and elements, so that a short input cannot build a huge message
};

// What each reader should give for `args`, the arguments from the reading position on.
template <typename T>
using Expect = std::optional<T>;

bool isType(const std::vector<Value>& args, std::size_t at, const char* signature) {
    return args.size() > at && args[at].signature == signature;
}

Expect<bool> lockedHintChange(const std::vector<Value>& args) {
    if (!isType(args, 0, "s") || args[0].text != sessionInterface || !isType(args, 1, "a{sv}")) {
        return std::nullopt;
    }
    std::optional<bool> locked;
    for (const Value& entry : args[1].items) {
        const Value& variant = entry.items[1];
        if (entry.items[0].text == "LockedHint" && variant.items[0].signature == "b") {
            locked = variant.items[0].boolean;
        }
    }
    return locked;
}

void checkReaders(sd_bus_message* m, const std::vector<Value>& args,
                  const std::function<void()>& toPosition) {
    const auto at = [&](auto reader) {
        toPosition();
        return reader(m);
    };
    FUZZ_CHECK(at([](sd_bus_message* message) {
                   return sdbus::readLockedHintChange(message, sessionInterface);
               }) == lockedHintChange(args));
    FUZZ_CHECK(at(sdbus::readBoolean) ==
               (isType(args, 0, "b") ? Expect<bool>{args[0].boolean} : std::nullopt));
    FUZZ_CHECK(at(sdbus::readBooleanVariant) ==
               (isType(args, 0, "v") && args[0].items[0].signature == "b"
                    ? Expect<bool>{args[0].items[0].boolean}
                    : std::nullopt));
    FUZZ_CHECK(at(sdbus::readString) ==
               (isType(args, 0, "s") ? Expect<std::string>{args[0].text} : std::nullopt));
    FUZZ_CHECK(at(sdbus::readObjectPath) ==
               (isType(args, 0, "o") ? Expect<std::string>{args[0].text} : std::nullopt));
    FUZZ_CHECK(at(sdbus::readUInt32) ==
               (isType(args, 0, "u")
                    ? Expect<std::uint32_t>{static_cast<std::uint32_t>(args[0].number)}
                    : std::nullopt));
    const auto change = at(sdbus::readNameOwnerChange);
    const bool isChange = isType(args, 0, "s") && isType(args, 1, "s") && isType(args, 2, "s");
    FUZZ_CHECK(change.has_value() == isChange);
    if (change) {
        FUZZ_CHECK(change->name == args[0].text && change->oldOwner == args[1].text &&
                   change->newOwner == args[2].text);
    }
    const auto display = at(sdbus::readDisplaySession);
    FUZZ_CHECK(display == (isType(args, 0, "(so)") && args[0].items[1].text != "/"
                               ? Expect<std::string>{args[0].items[1].text}
                               : std::nullopt));
    std::vector<std::string> sessions;
    if (isType(args, 0, "a(so)")) {
        for (const Value& entry : args[0].items) {
            sessions.push_back(entry.items[1].text);
        }
    }
    FUZZ_CHECK(at(sdbus::readSessionPaths) == sessions);
    FUZZ_CHECK(at(sdbus::readIconFile) == (isType(args, 0, "s") && args[0].text.starts_with('/')
                                               ? Expect<std::string>{args[0].text}
                                               : std::nullopt));
    std::optional<std::vector<std::string>> strings;
    if (isType(args, 0, "as")) {
        strings.emplace();
        for (const Value& item : args[0].items) {
            strings->push_back(item.text);
        }
    }
    FUZZ_CHECK(at(sdbus::readStrings) == strings);
    const auto status = at(sdbus::readVerifyStatus);
    FUZZ_CHECK(status.has_value() == (isType(args, 0, "s") && isType(args, 1, "b")));
    if (status) {
        FUZZ_CHECK(status->result == args[0].text && status->done == args[1].boolean);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static test::OfflineBus bus;
    fuzz::InputReader in{data, size};
    Builder builder{in};
    std::vector<Value> args;
    bool appended = true;
    const auto message = bus.message([&](sd_bus_message* m) {
        const int count = in.byte() % 5;
        for (int i = 0; i < count && appended; ++i) {
            const Type type = builder.pickType(0);
            appended = builder.append(m, type, args.emplace_back(), 0);
        }
    });
    if (!appended || !message) {
        return 0;  // a body sd-bus would not send, nor take from the bus
    }
    FUZZ_CHECK(std::strcmp(sd_bus_message_get_signature(message.get(), 1),
                           [&] {
                               std::string s;
                               for (const Value& v : args) {
                                   s += v.signature;
                               }
                               return s;
                           }()
                               .c_str()) == 0);
    // From the start of the body.
    checkReaders(message.get(), args, [&] { sd_bus_message_rewind(message.get(), 1); });
    // From inside a first variant, as a property's value.
    if (isType(args, 0, "v")) {
        const std::string contents = args[0].items[0].signature;
        checkReaders(message.get(), args[0].items, [&] {
            sd_bus_message_rewind(message.get(), 1);
            FUZZ_CHECK(sd_bus_message_enter_container(message.get(), 'v', contents.c_str()) > 0);
        });
    }
    return 0;
}
