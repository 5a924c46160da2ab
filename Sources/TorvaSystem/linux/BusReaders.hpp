#pragma once
// The arguments the Linux backends read from D-Bus messages: signals and replies that any peer
// on the bus can shape, so every reader checks the form it reads and gives nothing for anything
// else. Each reads from the message's current position (the start of the body, or inside the
// variant that sd_bus_get_property entered); whether the message came from the right sender is
// the caller's check. Never fails; any thread that may read the message. Internal to the backends
// (not a port).

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace torva::sdbus {

/// PropertiesChanged (s interface, a{sv} changed, ...): the last "LockedHint" among the changed
/// properties that holds a Boolean, when the signal is about `interface`. Nothing when it is
/// about another interface, names no Boolean "LockedHint", or its arguments are not of that form.
std::optional<bool> readLockedHintChange(sd_bus_message* message, const char* interface);

/// PropertiesChanged (s interface, a{sv} changed, as invalidated): whether "LockedHint" is among
/// the invalidated properties (changed, its value not sent), when the signal is about `interface`.
/// Reads from the start of the body, wherever the message was left.
bool lockedHintInvalidated(sd_bus_message* message, const char* interface);

/// A Properties.Get reply of a Boolean property: a variant holding a Boolean.
std::optional<bool> readBooleanVariant(sd_bus_message* message);

/// A Boolean first argument (PrepareForSleep, ActiveChanged, NameHasOwner's reply).
std::optional<bool> readBoolean(sd_bus_message* message);

/// A string first argument (GetNameOwner's reply).
std::optional<std::string> readString(sd_bus_message* message);

/// An object path first argument (GetUser's and FindUserByName's replies).
std::optional<std::string> readObjectPath(sd_bus_message* message);

/// An unsigned 32-bit first argument (Inhibit's cookie).
std::optional<std::uint32_t> readUInt32(sd_bus_message* message);

/// NameOwnerChanged (s name, s old owner, s new owner); an empty owner is none.
struct NameOwnerChange {
    std::string name;
    std::string oldOwner;
    std::string newOwner;
};
std::optional<NameOwnerChange> readNameOwnerChange(sd_bus_message* message);

/// logind's User.Display, (so): the session's object path; nothing when the user has none (the
/// path "/").
std::optional<std::string> readDisplaySession(sd_bus_message* message);

/// logind's User.Sessions, a(so): the sessions' object paths in order (those before a damaged
/// entry); none when the value is of another form.
std::vector<std::string> readSessionPaths(sd_bus_message* message);

/// AccountsService's User.IconFile, s: the picture's absolute path; nothing for the empty string
/// (no picture) or a relative path.
std::optional<std::string> readIconFile(sd_bus_message* message);

/// An array of strings first argument (fprintd's ListEnrolledFingers reply), in order; nothing
/// when the first argument is of another form. An empty array is an empty list, not nothing.
std::optional<std::vector<std::string>> readStrings(sd_bus_message* message);

/// fprintd's Device.VerifyStatus (s result, b done): the scan's result ("verify-match", ...) and
/// whether the scan has ended.
struct VerifyStatus {
    std::string result;
    bool done = false;
};
std::optional<VerifyStatus> readVerifyStatus(sd_bus_message* message);

}  // namespace torva::sdbus
