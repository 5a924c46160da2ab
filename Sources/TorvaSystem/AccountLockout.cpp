#include <TorvaSystem/AccountLockout.hpp>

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

struct Found {
    bool faillock = false;
    std::optional<std::int64_t> deny;  // from the module's own arguments
};

void scan(const std::filesystem::path& folder, const std::string& service, int depth,
          Found& found) {
    if (depth > maxDepth || !plainName(service) || found.faillock) {
        return;
    }
    std::ifstream in{folder / service};
    for (std::string line; std::getline(in, line) && !found.faillock;) {
        line = line.substr(0, line.find('#'));
        const auto w = words(line);
        if (w.empty()) {
            continue;
        }
        if (w[0] == "@include") {
            if (w.size() >= 2) {
                scan(folder, w[1], depth + 1, found);
            }
            continue;
        }
        // type control module [arguments]; a type with '-' before it is skipped silently by PAM
        // when its module is missing, and otherwise runs.
        std::string_view type = w[0];
        if (type.starts_with('-')) {
            type.remove_prefix(1);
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
        if (w[1] == "include" || w[1] == "substack") {
            scan(folder, w[2], depth + 1, found);
            continue;
        }
        const std::string_view path = w[module];
        const auto slash = path.rfind('/');
        if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) != "pam_faillock.so") {
            continue;
        }
        found.faillock = true;
        for (std::size_t i = module + 1; i < w.size(); ++i) {
            if (std::string_view{w[i]}.starts_with("deny=")) {
                found.deny = count(std::string_view{w[i]}.substr(5));
            }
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
    scan(files.pamFolder, files.service, 0, found);
    if (!found.faillock) {
        return std::nullopt;
    }
    const std::int64_t deny = found.deny.value_or(confDeny(files.faillockConf).value_or(3));
    return deny > 0 ? std::optional<std::int64_t>{deny} : std::nullopt;
}

std::optional<std::int64_t> accountLimit(std::optional<std::int64_t> deny) {
    return deny ? std::optional<std::int64_t>{*deny - 1} : std::nullopt;
}

}  // namespace torva::AccountLockout
