/*
 * Decodes the bodies of D-Bus messages into optionals, lists and small structs. Each function asks
 * sd-bus for a fixed type signature, so a body of another shape comes back as an error code and
 * turns into an empty result. The functions keep no state of their own but move the message's read
 * position, so a second read continues where the first stopped unless it rewinds. Returned texts
 * are copied, because the pointers sd-bus hands out belong to the message.
 */
#include <TorvaSystem/linux/BusReaders.hpp>

#include <string_view>

#include <TorvaSystem/linux/BusNames.hpp>

namespace torva::sdbus {

std::optional<bool> readLockedHintChange(sd_bus_message* message, const char* interface) {
    const char* changed = nullptr;
    if (sd_bus_message_read(message, "s", &changed) < 0 || !sameText(changed, interface) ||
        sd_bus_message_enter_container(message, 'a', "{sv}") < 0) {
        return std::nullopt;
    }
    std::optional<bool> locked;
    // An entry can only be left once it has been read to its end, so every pass must either read
    // or skip the value before it exits the container.
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(message, "s", &name) < 0) {
            return std::nullopt;
        }
        // sd-bus writes a D-Bus Boolean through an int pointer; a bool here would be too small for
        // it.
        int value = 0;
        // A "LockedHint" that holds another type fails this read and falls through to the skip,
        // which leaves an earlier value standing: true followed by a string still gives true,
        // while true followed by false gives false.
        if (sameText(name, "LockedHint") && sd_bus_message_read(message, "v", "b", &value) >= 0) {
            locked = value != 0;
        } else if (sd_bus_message_skip(message, "v") < 0) {
            return std::nullopt;
        }
        if (sd_bus_message_exit_container(message) < 0) {
            return std::nullopt;
        }
    }
    return locked;
}

bool lockedHintInvalidated(sd_bus_message* message, const char* interface) {
    const char* changed = nullptr;
    // The rewind lets this run on a message that readLockedHintChange has already read, wherever
    // that stopped. The changed properties are then skipped whole to reach the third argument.
    if (sd_bus_message_rewind(message, 1) < 0 || sd_bus_message_read(message, "s", &changed) < 0 ||
        !sameText(changed, interface) || sd_bus_message_skip(message, "a{sv}") < 0 ||
        sd_bus_message_enter_container(message, 'a', "s") <= 0) {
        return false;
    }
    const char* name = nullptr;
    while (sd_bus_message_read(message, "s", &name) > 0) {
        if (sameText(name, "LockedHint")) {
            return true;
        }
    }
    return false;
}

std::optional<bool> readBooleanVariant(sd_bus_message* message) {
    int value = 0;
    if (sd_bus_message_read(message, "v", "b", &value) < 0) {
        return std::nullopt;
    }
    return value != 0;
}

std::optional<bool> readBoolean(sd_bus_message* message) {
    int value = 0;
    if (sd_bus_message_read(message, "b", &value) < 0) {
        return std::nullopt;
    }
    return value != 0;
}

std::optional<std::string> readString(sd_bus_message* message) {
    const char* text = nullptr;
    if (sd_bus_message_read(message, "s", &text) < 0) {
        return std::nullopt;
    }
    return std::string{text};
}

std::optional<std::string> readObjectPath(sd_bus_message* message) {
    const char* path = nullptr;
    if (sd_bus_message_read(message, "o", &path) < 0) {
        return std::nullopt;
    }
    return std::string{path};
}

std::optional<std::uint32_t> readUInt32(sd_bus_message* message) {
    std::uint32_t value = 0;
    if (sd_bus_message_read(message, "u", &value) < 0) {
        return std::nullopt;
    }
    return value;
}

std::optional<NameOwnerChange> readNameOwnerChange(sd_bus_message* message) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
        return std::nullopt;
    }
    return NameOwnerChange{name, oldOwner, newOwner};
}

std::optional<std::string> readDisplaySession(sd_bus_message* message) {
    const char* id = nullptr;
    const char* path = nullptr;
    // The path is looked at only after the read has succeeded, since it is still null otherwise.
    if (sd_bus_message_read(message, "(so)", &id, &path) < 0 || std::string_view{path} == "/" ||
        *path == '\0') {
        return std::nullopt;
    }
    return std::string{path};
}

std::vector<std::string> readSessionPaths(sd_bus_message* message) {
    std::vector<std::string> paths;
    if (sd_bus_message_enter_container(message, 'a', "(so)") < 0) {
        return paths;
    }
    const char* id = nullptr;
    const char* path = nullptr;
    // The read gives 0 at the end of the array and a negative number on a damaged entry; both end
    // the loop and keep the paths gathered so far.
    while (sd_bus_message_read(message, "(so)", &id, &path) > 0) {
        paths.emplace_back(path);
    }
    return paths;
}

std::optional<std::string> readIconFile(sd_bus_message* message) {
    const char* icon = nullptr;
    // Testing the first character also turns away the empty string, whose first character is its
    // terminator.
    if (sd_bus_message_read(message, "s", &icon) < 0 || icon == nullptr || icon[0] != '/') {
        return std::nullopt;
    }
    return std::string{icon};
}

std::optional<std::vector<std::string>> readStrings(sd_bus_message* message) {
    if (sd_bus_message_enter_container(message, 'a', "s") <= 0) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    const char* text = nullptr;
    int read = 0;
    // The result is kept because the loop ends both at the end of the array (0) and on an error
    // (negative), and the check below must tell them apart: unlike readSessionPaths, a damaged
    // array gives nothing rather than a partial list.
    while ((read = sd_bus_message_read(message, "s", &text)) > 0 && text != nullptr) {
        strings.emplace_back(text);
    }
    if (read < 0 || sd_bus_message_exit_container(message) < 0) {
        return std::nullopt;
    }
    return strings;
}

std::optional<VerifyStatus> readVerifyStatus(sd_bus_message* message) {
    const char* result = nullptr;
    int done = 0;
    if (sd_bus_message_read(message, "sb", &result, &done) <= 0 || result == nullptr) {
        return std::nullopt;
    }
    return VerifyStatus{result, done != 0};
}

}  // namespace torva::sdbus
