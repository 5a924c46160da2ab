// The readers of D-Bus message arguments, on messages of every form a peer can send: the right
// one, another type, and none at all (a signal or reply with an empty body).

#include <gtest/gtest.h>
#include <TorvaSystem/linux/BusNames.hpp>
#include <TorvaSystem/linux/BusReaders.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "OfflineBus.hpp"

namespace torva::test {
namespace {

using Append = std::function<void(sd_bus_message*)>;

// Appends nothing, so the message keeps an empty body. It feeds the rows that prove a reader gives
// no value instead of failing or making one up.
const Append empty = [](sd_bus_message*) {};

// The "b" type takes its value as an int through the variable arguments, hence the cast. The value
// is captured by copy, because the returned function is called after this one has ended.
Append boolean(bool value) {
    return [value](sd_bus_message* m) { sd_bus_message_append(m, "b", static_cast<int>(value)); };
}

// Captures the pointer, not the characters, so the string must live until the message is built.
// The callers pass literals, which do.
Append text(const char* value) {
    return [value](sd_bus_message* m) { sd_bus_message_append(m, "s", value); };
}

// The value must be a valid object path such as "/a/b", because sd-bus refuses to append anything
// else as type "o".
Append path(const char* value) {
    return [value](sd_bus_message* m) { sd_bus_message_append(m, "o", value); };
}

Append unsigned32(std::uint32_t value) {
    return [value](sd_bus_message* m) { sd_bus_message_append(m, "u", value); };
}

// GoogleTest makes a new fixture for each test, so no test sees messages or bus state left by
// another.
struct BusReadersTest : ::testing::Test {
    OfflineBus bus;

    // Builds a fresh message for each call, so the read position one reader leaves behind cannot
    // affect the next. The message is released on return, so a reader's result has to own its data
    // and must not point into the body.
    template <typename Reader>
    auto read(const Append& append, Reader reader) {
        const auto message = bus.message(append);
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which does not compile
        // in a function that returns one.
        EXPECT_NE(message, nullptr);
        return reader(message.get());
    }
};

// A reader of one argument gives its value for that type only; an empty body is no value, not
// the zero value.
TEST_F(BusReadersTest, OneArgumentOfItsTypeOnly) {
    // The expected answer of each of the four readers. A row sets at most one of them, and the
    // readers left at {} must give no value for that body.
    struct Case {
        const char* name;
        Append body;
        std::optional<bool> boolean;
        std::optional<std::string> string;
        std::optional<std::string> objectPath;
        std::optional<std::uint32_t> number;
    };
    // "false", "empty string" and "cookie 0" expect a set optional that holds a zero value, which
    // differs from the unset one of "empty body". The cookie 4,000,000,000 lies above
    // 2,147,483,647, so it would turn negative if it passed through a signed 32-bit number.
    const std::vector<Case> cases{
        {"empty body", empty, {}, {}, {}, {}},
        {"false", boolean(false), false, {}, {}, {}},
        {"true", boolean(true), true, {}, {}, {}},
        {"string", text(":1.42"), {}, ":1.42", {}, {}},
        {"empty string", text(""), {}, "", {}, {}},
        {"object path",
         path("/org/freedesktop/login1/user/_1000"),
         {},
         {},
         "/org/freedesktop/login1/user/_1000",
         {}},
        {"cookie 0", unsigned32(0), {}, {}, {}, 0u},
        {"cookie", unsigned32(4'000'000'000u), {}, {}, {}, 4'000'000'000u},
        {"signed number",
         [](sd_bus_message* m) { sd_bus_message_append(m, "i", 7); },
         {},
         {},
         {},
         {}},
        {"variant of a Boolean",
         [](sd_bus_message* m) { sd_bus_message_append(m, "v", "b", 1); },
         {},
         {},
         {},
         {}},
    };
    // Every row goes through all four readers, so ten rows make forty reads, each on its own
    // message. A new row therefore checks both the reader that accepts the body and the three that
    // must refuse it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.body, sdbus::readBoolean), c.boolean);
        EXPECT_EQ(read(c.body, sdbus::readString), c.string);
        EXPECT_EQ(read(c.body, sdbus::readObjectPath), c.objectPath);
        EXPECT_EQ(read(c.body, sdbus::readUInt32), c.number);
    }
}

// A variant carries its own type, so there are two ways to be wrong: no variant at all, or a
// variant holding something else. The body "v" with "b" 1 gives true here, though readBoolean
// refuses it in the test above.
TEST_F(BusReadersTest, BooleanVariantAndIconFile) {
    EXPECT_EQ(read([](sd_bus_message* m) { sd_bus_message_append(m, "v", "b", 1); },
                   sdbus::readBooleanVariant),
              true);
    // The container is right but its content is a number. The 1 must not be taken for true.
    EXPECT_EQ(read([](sd_bus_message* m) { sd_bus_message_append(m, "v", "u", 1u); },
                   sdbus::readBooleanVariant),
              std::nullopt);
    EXPECT_EQ(read(boolean(true), sdbus::readBooleanVariant), std::nullopt);
    EXPECT_EQ(read(empty, sdbus::readBooleanVariant), std::nullopt);

    // The icon file has to be a string holding an absolute path. An empty string, a relative path,
    // an object path and an empty body all give no value.
    EXPECT_EQ(read(text("/var/lib/AccountsService/icons/ada"), sdbus::readIconFile),
              "/var/lib/AccountsService/icons/ada");
    EXPECT_EQ(read(text(""), sdbus::readIconFile), std::nullopt);  // no picture
    EXPECT_EQ(read(text("icons/ada"), sdbus::readIconFile), std::nullopt);
    // The text would pass as an absolute path, but the argument has type "o" and not "s", so the
    // type alone decides.
    EXPECT_EQ(read(path("/icons/ada"), sdbus::readIconFile), std::nullopt);
    EXPECT_EQ(read(empty, sdbus::readIconFile), std::nullopt);
}

TEST_F(BusReadersTest, NameOwnerChange) {
    const auto change = read(
        [](sd_bus_message* m) { sd_bus_message_append(m, "sss", "net.example.App", ":1.7", ""); },
        sdbus::readNameOwnerChange);
    // ASSERT ends the test here when there is no value, because the lines below dereference the
    // optional.
    ASSERT_TRUE(change);
    EXPECT_EQ(change->name, "net.example.App");
    EXPECT_EQ(change->oldOwner, ":1.7");
    // An empty new owner means the name has left the bus. It has to arrive as an empty string
    // within a valid change, not turn the whole result into no value.
    EXPECT_EQ(change->newOwner, "");
    // In the last row the first two arguments read correctly and only the third has the wrong
    // type. The reader must then give nothing, not a change that is half filled.
    const std::vector<std::pair<const char*, Append>> others{
        {"empty body", empty},
        {"two strings", [](sd_bus_message* m) { sd_bus_message_append(m, "ss", "a", "b"); }},
        {"a path for a string",
         [](sd_bus_message* m) { sd_bus_message_append(m, "sso", "a", "b", "/c"); }},
    };
    for (const auto& [name, body] : others) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read(body, sdbus::readNameOwnerChange));
    }
}

TEST_F(BusReadersTest, DisplaySessionAndSessions) {
    // One structure of session id and object path. The reader passes over the id and gives the
    // path.
    const Append display = [](sd_bus_message* m) {
        sd_bus_message_append(m, "(so)", "c1", "/org/freedesktop/login1/session/c1");
    };
    EXPECT_EQ(read(display, sdbus::readDisplaySession), "/org/freedesktop/login1/session/c1");
    // An empty id with the path "/" is well formed but names no session, so it must not come back
    // as the path "/".
    EXPECT_EQ(read([](sd_bus_message* m) { sd_bus_message_append(m, "(so)", "", "/"); },
                   sdbus::readDisplaySession),
              std::nullopt);
    EXPECT_EQ(read(empty, sdbus::readDisplaySession), std::nullopt);
    EXPECT_EQ(read(text("c1"), sdbus::readDisplaySession), std::nullopt);

    // For an array, sd-bus takes the number of elements first, here 2, then the fields of each
    // one. A count that does not match the arguments would make it read past them.
    const Append sessions = [](sd_bus_message* m) {
        sd_bus_message_append(m, "a(so)", 2, "c1", "/org/freedesktop/login1/session/c1", "4",
                              "/org/freedesktop/login1/session/_34");
    };
    EXPECT_EQ(read(sessions, sdbus::readSessionPaths),
              (std::vector<std::string>{"/org/freedesktop/login1/session/c1",
                                        "/org/freedesktop/login1/session/_34"}));
    // This reader gives a plain list and no optional, so an empty body, a body of another form and
    // a login without sessions all look the same to its caller: an empty list.
    EXPECT_TRUE(read(empty, sdbus::readSessionPaths).empty());
    // A single structure is not a list of one, although its fields have the same types as a list
    // element's.
    EXPECT_TRUE(read(display, sdbus::readSessionPaths).empty());
    EXPECT_TRUE(read([](sd_bus_message* m) { sd_bus_message_append(m, "as", 1, "c1"); },
                     sdbus::readSessionPaths)
                    .empty());
}

// Only a Boolean LockedHint of the session interface is a lock state; the last one counts.
TEST_F(BusReadersTest, LockedHintChange) {
    constexpr const char* session = "org.freedesktop.login1.Session";
    // Builds the body of a PropertiesChanged signal: the interface name, the dictionary of changed
    // values and the list of names changed without a value. The container has to be closed before
    // the list is appended, or the list would land inside the dictionary.
    const auto changed = [](const char* interface, std::function<void(sd_bus_message*)> entries) {
        return [interface, entries](sd_bus_message* m) {
            sd_bus_message_append(m, "s", interface);
            sd_bus_message_open_container(m, 'a', "{sv}");
            entries(m);
            sd_bus_message_close_container(m);
            sd_bus_message_append(m, "as", 0);
        };
    };
    struct Case {
        const char* name;
        Append body;
        std::optional<bool> locked;
    };
    // true and false are both lock states, while nullopt means the signal says nothing about the
    // lock. "Among others, unlocked" expects false, so a reader that mixed up the two would fail
    // there.
    const std::vector<Case> cases{
        {"locked",
         changed(session,
                 [](sd_bus_message* m) { sd_bus_message_append(m, "{sv}", "LockedHint", "b", 1); }),
         true},
        {"among others, unlocked",
         changed(session,
                 [](sd_bus_message* m) {
                     // LockedHint stands between two other entries, the last one holding a string.
                     // The reader has to step over values it does not want, whatever their type,
                     // to reach the end of the dictionary.
                     sd_bus_message_append(m, "{sv}{sv}{sv}", "Active", "b", 1, "LockedHint", "b",
                                           0, "IdleHint", "s", "no");
                 }),
         false},
        {"the last of two",
         changed(session,
                 [](sd_bus_message* m) {
                     // 0 comes first and 1 second, so the answer is true. Stopping at the first
                     // match would give false.
                     sd_bus_message_append(m, "{sv}{sv}", "LockedHint", "b", 0, "LockedHint", "b",
                                           1);
                 }),
         true},
        {"not a Boolean",
         changed(
             session,
             [](sd_bus_message* m) { sd_bus_message_append(m, "{sv}", "LockedHint", "u", 1u); }),
         std::nullopt},
        {"a Boolean after one that is not",
         changed(session,
                 [](sd_bus_message* m) {
                     // The string is passed over without ending the search, so the Boolean 1 after
                     // it still gives true.
                     sd_bus_message_append(m, "{sv}{sv}", "LockedHint", "s", "yes", "LockedHint",
                                           "b", 1);
                 }),
         true},
        {"another property",
         changed(session,
                 [](sd_bus_message* m) { sd_bus_message_append(m, "{sv}", "Active", "b", 1); }),
         std::nullopt},
        {"another interface",
         changed("org.freedesktop.login1.User",
                 [](sd_bus_message* m) { sd_bus_message_append(m, "{sv}", "LockedHint", "b", 1); }),
         std::nullopt},
        {"no changes", changed(session, [](sd_bus_message*) {}), std::nullopt},
        {"empty body", empty, std::nullopt},
        {"interface only", text(session), std::nullopt},
        {"changes of another form",
         [](sd_bus_message* m) { sd_bus_message_append(m, "sa{sb}", session, 1, "LockedHint", 1); },
         std::nullopt},
        {"a Boolean alone", boolean(true), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda supplies the interface to look for, since read() hands a reader nothing but
        // the message.
        EXPECT_EQ(read(c.body,
                       [&](sd_bus_message* m) { return sdbus::readLockedHintChange(m, session); }),
                  c.locked);
    }
}

// LockedHint named as changed without its value; read from the start even after the changed
// values were read.
TEST_F(BusReadersTest, LockedHintInvalidated) {
    constexpr const char* session = "org.freedesktop.login1.Session";
    // Here the last list is filled, and the changed values hold only Active. LockedHint can thus
    // appear only among the names without a value.
    const auto invalidated = [](const char* interface, std::vector<const char*> names) {
        return [interface, names](sd_bus_message* m) {
            sd_bus_message_append(m, "s", interface);
            sd_bus_message_append(m, "a{sv}", 1, "Active", "b", 1);
            sd_bus_message_open_container(m, 'a', "s");
            for (const char* name : names) {
                sd_bus_message_append(m, "s", name);
            }
            sd_bus_message_close_container(m);
        };
    };
    struct Case {
        const char* name;
        Append body;
        bool expected;
    };
    const std::vector<Case> cases{
        {"named", invalidated(session, {"IdleHint", "LockedHint"}), true},
        {"others only", invalidated(session, {"IdleHint"}), false},
        {"none", invalidated(session, {}), false},
        {"another interface", invalidated("org.example.Other", {"LockedHint"}), false},
        {"another form", text(session), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.body,
                       [&](sd_bus_message* m) {
                           // Runs first on the same message on purpose: it moves the read
                           // position, and lockedHintInvalidated must still find the names
                           // afterwards. It gives nullopt in every row, as no row carries a value
                           // for LockedHint.
                           EXPECT_EQ(sdbus::readLockedHintChange(m, session), std::nullopt);
                           return sdbus::lockedHintInvalidated(m, session);
                       }),
                  c.expected);
    }
}

// fprintd's answers and signals: a list of strings (an empty one is a list), a result and its
// done flag; nothing of another form.
TEST_F(BusReadersTest, StringsAndVerifyStatus) {
    // A bare {} in a row means no value, while an empty vector means a list was read and had no
    // elements. "No finger" expects the second, "paths" the first.
    struct Case {
        const char* name;
        Append body;
        std::optional<std::vector<std::string>> strings;
        std::optional<std::pair<std::string, bool>> status;
    };
    // The status rows fix the order and the types: a result without its flag, the flag before the
    // result, and a number in place of the flag all give nothing. D-Bus stores a Boolean and a
    // 32-bit number in the same four bytes, so only the signature tells them apart.
    const std::vector<Case> cases{
        {"two fingers",
         [](sd_bus_message* m) {
             sd_bus_message_append(m, "as", 2, "right-index-finger", "left-thumb");
         },
         std::vector<std::string>{"right-index-finger", "left-thumb"},
         {}},
        {"no finger",
         [](sd_bus_message* m) { sd_bus_message_append(m, "as", 0); },
         std::vector<std::string>{},
         {}},
        {"paths", [](sd_bus_message* m) { sd_bus_message_append(m, "ao", 1, "/a"); }, {}, {}},
        {"a match, done",
         [](sd_bus_message* m) { sd_bus_message_append(m, "sb", "verify-match", 1); },
         {},
         std::pair{std::string{"verify-match"}, true}},
        {"a retry, going on",
         [](sd_bus_message* m) { sd_bus_message_append(m, "sb", "verify-retry-scan", 0); },
         {},
         std::pair{std::string{"verify-retry-scan"}, false}},
        {"a result alone", text("verify-match"), {}, {}},
        {"the flag first",
         [](sd_bus_message* m) { sd_bus_message_append(m, "bs", 1, "verify-match"); },
         {},
         {}},
        {"a number for the flag",
         [](sd_bus_message* m) { sd_bus_message_append(m, "su", "verify-match", 1u); },
         {},
         {}},
        {"empty body", empty, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.body, sdbus::readStrings), c.strings);
        const auto status = read(c.body, sdbus::readVerifyStatus);
        // The status is copied into a pair so that one comparison covers a missing value, the
        // result and the flag.
        std::optional<std::pair<std::string, bool>> got;
        if (status) {
            got.emplace(status->result, status->done);
        }
        EXPECT_EQ(got, c.status);
    }
}

TEST(WatchedSessionTest, OwnSessionThenXdgSessionIdThenTheDisplaySession) {
    using Text = std::optional<std::string>;
    const Text none;
    const Text display = "/org/freedesktop/login1/session/c1";
    struct Case {
        const char* name;
        Text own;
        Text fromEnvironment;
        Text display;
        Text expected;
    };
    // The first two sources are session ids and are turned into object paths, while the display
    // session already is a path and is returned unchanged. In "../c1" each dot is hex 2e and the
    // slash 2f, which gives _2e_2e_2fc1. The digit 3 is hex 33 and is escaped only because it
    // leads; the 3 of "c3" stays.
    const std::vector<Case> cases{
        {"the own session first", "c3", "c9", display, "/org/freedesktop/login1/session/c3"},
        {"else XDG_SESSION_ID", none, "c9", display, "/org/freedesktop/login1/session/c9"},
        {"an empty own session is none", "", "c9", display, "/org/freedesktop/login1/session/c9"},
        {"else the display session", none, none, display, display},
        {"an empty XDG_SESSION_ID is none", none, "", display, display},
        {"nothing at all", none, none, none, none},
        {"an empty display session is none", none, none, "", none},
        // Escaped as the login manager names its objects: a leading digit, and anything but a
        // letter or digit, as _ and two hex digits.
        {"a numeric id", "3", none, none, "/org/freedesktop/login1/session/_33"},
        {"an id that would leave the namespace", none, "../c1", none,
         "/org/freedesktop/login1/session/_2e_2e_2fc1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sdbus::watchedSession(c.own, c.fromEnvironment, c.display), c.expected);
    }
}

}  // namespace
}  // namespace torva::test
