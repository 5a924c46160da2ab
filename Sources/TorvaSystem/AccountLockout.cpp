#include <TorvaSystem/AccountLockout.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace torva::AccountLockout {

namespace {

constexpr int maxDepth = 8;

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string{line}};
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

/// A non-negative count; nothing for anything else.
std::optional<std::int64_t> count(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

/// A service name that stays inside the PAM folder.
bool plainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

struct Found {
    bool faillock = false;
    // The lowest `deny` given on a faillock line; each line without one counts as the conf's.
    std::optional<std::int64_t> deny;
    bool lineWithoutDeny = false;
};

/// The file of `service`: the administrator's, else the distribution's.
std::filesystem::path serviceFile(const Files& files, const std::string& service) {
    std::error_code error;
    auto own = files.pamFolder / service;
    if (std::filesystem::exists(own, error) || files.vendorFolder.empty()) {
        return own;
    }
    return files.vendorFolder / service;
}

/// The file's lines, each continued line joined to the next, comments dropped.
std::vector<std::string> logicalLines(std::istream& in) {
    std::vector<std::string> lines;
    std::string joined;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\\') {
            line.back() = ' ';
            joined += line;
            continue;
        }
        joined += line;
        lines.push_back(joined.substr(0, joined.find('#')));
        joined.clear();
    }
    if (!joined.empty()) {
        lines.push_back(joined.substr(0, joined.find('#')));
    }
    return lines;
}

void scan(const Files& files, const std::string& service, int depth, Found& found) {
    if (depth > maxDepth || !plainName(service)) {
        return;
    }
    std::ifstream in{serviceFile(files, service)};
    for (std::string line : logicalLines(in)) {
        // A bracketed control ends at its first ']', whatever follows it.
        if (const auto open = line.find('['); open != std::string::npos) {
            if (const auto close = line.find(']', open); close != std::string::npos) {
                line = line.substr(0, close + 1) + ' ' + line.substr(close + 1);
            }
        }
        auto w = words(line);
        if (w.empty()) {
            continue;
        }
        if (w[0] == "@include") {
            if (w.size() >= 2) {
                scan(files, w[1], depth + 1, found);
            }
            continue;
        }
        // type control module [arguments]; a type with '-' before it is skipped silently by PAM
        // when its module is missing, and otherwise runs.
        std::string type = lower(w[0]);
        if (type.starts_with('-')) {
            type.erase(0, 1);
        }
        if (type != "auth" || w.size() < 3) {
            continue;
        }
        // A bracketed control ("[default=die]") may hold spaces: the module follows the word
        // that closes it.
        std::size_t module = 2;
        if (w[1].starts_with('[')) {
            module = 1;
            while (module < w.size() && !w[module].ends_with(']')) {
                ++module;
            }
            ++module;
        }
        if (module >= w.size()) {
            continue;
        }
        const std::string control = lower(w[1]);
        if (control == "include" || control == "substack") {
            scan(files, w[2], depth + 1, found);
            continue;
        }
        const std::string_view path = w[module];
        const auto slash = path.rfind('/');
        if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) != "pam_faillock.so") {
            continue;
        }
        found.faillock = true;
        std::optional<std::int64_t> deny;
        for (std::size_t i = module + 1; i < w.size(); ++i) {
            if (std::string_view{w[i]}.starts_with("deny=")) {
                deny = count(std::string_view{w[i]}.substr(5));
            }
        }
        if (deny) {
            found.deny = found.deny ? std::min(*found.deny, *deny) : *deny;
        } else {
            found.lineWithoutDeny = true;
        }
    }
}

std::optional<std::int64_t> confDeny(const std::filesystem::path& conf) {
    std::optional<std::int64_t> deny;
    std::ifstream in{conf};
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const auto key = words(line.substr(0, equals));
        const auto value = words(line.substr(equals + 1));
        if (key.size() == 1 && key[0] == "deny" && value.size() == 1) {
            deny = count(value[0]);
        }
    }
    return deny;
}

}  // namespace

std::optional<std::int64_t> faillockDeny(const Files& files) {
    Found found;
    scan(files, files.service, 0, found);
    if (!found.faillock) {
        return std::nullopt;
    }
    std::optional<std::int64_t> deny = found.deny;
    if (found.lineWithoutDeny || !deny) {
        const std::int64_t fromConf = confDeny(files.faillockConf).value_or(3);
        deny = deny ? std::min(*deny, fromConf) : fromConf;
    }
    // deny 0 on a line turns faillock off for it; the others still count.
    return *deny > 0 ? deny : std::nullopt;
}

std::optional<std::int64_t> accountLimit(std::optional<std::int64_t> deny) {
    return deny ? std::optional<std::int64_t>{*deny - 1} : std::nullopt;
}

}  // namespace torva::AccountLockout
