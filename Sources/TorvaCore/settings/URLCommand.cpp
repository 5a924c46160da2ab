/*
 * Parses a URL into a command and answers questions about that command. URLCommand::parse works by
 * elimination through scheme, host and path, and the first part that does not fit ends it with
 * none. The parsed ranges point into the caller's text, so that text must outlive the ParsedURI;
 * lower-casing and decoding make their own copies.
 */
#include <TorvaCore/settings/URLCommand.hpp>

#include <uriparser/Uri.h>

#include <string>

namespace torva {

namespace {

std::string lowercased(std::string_view text) {
    std::string result{text};
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return result;
}

std::string_view textOf(const UriTextRangeA& range) {
    // An absent component has null pointers; it reads as empty text here, so callers that must
    // tell absent from empty test the pointer themselves.
    if (range.first == nullptr || range.afterLast == nullptr) {
        return {};
    }
    return std::string_view{range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// Decoding works in place up to a NUL, hence the copy with one appended. The returned pointer
// marks the new terminator, so the resize drops both the NUL and the leftover tail: "%6Fn" becomes
// "on", length 2. A plus sign stays a plus sign.
std::string percentDecoded(std::string_view segment) {
    std::string buffer{segment};
    buffer.push_back('\0');
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return buffer;
}

// Owns what the parser allocates, such as the path segments. Copying is deleted because two copies
// would free the same members.
class ParsedURI {
  public:
    explicit ParsedURI(std::string_view text) {
        const char* error = nullptr;
        ok_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error) ==
              URI_SUCCESS;
    }
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;
    ~ParsedURI() {
        // After a failed parse the library has already released its members, so only a successful
        // one is freed here.
        if (ok_) {
            uriFreeUriMembersA(&uri_);
        }
    }
    bool ok() const { return ok_; }
    const UriUriA& uri() const { return uri_; }

  private:
    UriUriA uri_{};
    bool ok_ = false;
};

std::optional<URLCommand::Switch> switchFor(std::string_view path) {
    const std::string lower = lowercased(path);
    if (lower.empty() || lower == "/" || lower == "/toggle") {
        return URLCommand::Switch::toggle;
    }
    if (lower == "/on") {
        return URLCommand::Switch::on;
    }
    if (lower == "/off") {
        return URLCommand::Switch::off;
    }
    return std::nullopt;
}

}  // namespace

std::optional<URLCommand::Switch> URLCommand::setting() const {
    return std::visit(
        [](const auto& payload) -> std::optional<Switch> {
            // Lock has no setting member, so the choice must be made at compile time; an ordinary
            // if would not compile for it.
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, Lock>) {
                return std::nullopt;
            } else {
                return payload.setting;
            }
        },
        value_);
}

std::optional<URLCommand> URLCommand::parse(std::string_view url, std::string_view scheme) {
    if (url.empty()) {
        return std::nullopt;
    }
    const ParsedURI parsed{url};
    if (!parsed.ok()) {
        return std::nullopt;
    }
    const UriUriA& uri = parsed.uri();
    // A relative reference such as "//lock" parses but has no scheme.
    if (uri.scheme.first == nullptr || lowercased(textOf(uri.scheme)) != scheme) {
        return std::nullopt;
    }
    if (uri.hostText.first == nullptr) {
        return std::nullopt;
    }
    const std::string host = lowercased(textOf(uri.hostText));
    // Decided before the path is read, so any path after this host still gives lock.
    if (host == "lock") {
        return lock();
    }
    // With a host, the path is absolute: "/" and the decoded segments joined by "/".
    std::string path;
    // Each segment is decoded after the split: "/%4FN" becomes "/ON" and matches on. A trailing
    // slash adds an empty segment, so "/on/" stays "/on/" and matches nothing.
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr;
         segment = segment->next) {
        path += '/';
        path += percentDecoded(textOf(segment->text));
    }
    const auto setting = switchFor(path);
    if (!setting) {
        return std::nullopt;
    }
    if (host == "private") {
        return privateApps(*setting);
    }
    if (host == "blur") {
        return quickBlur(*setting);
    }
    if (host == "focus") {
        return focusBlur(*setting);
    }
    return std::nullopt;
}

// The current state counts only for toggle, so applying on or off repeatedly gives the same
// result.
bool URLCommand::apply(Switch setting, bool current) {
    switch (setting) {
        case Switch::on:
            return true;
        case Switch::off:
            return false;
        case Switch::toggle:
            break;
    }
    return !current;
}

std::ostream& operator<<(std::ostream& out, const URLCommand& command) {
    out << command.kind();
    if (const auto setting = command.setting()) {
        out << "(" << *setting << ")";
    }
    return out;
}

}  // namespace torva
