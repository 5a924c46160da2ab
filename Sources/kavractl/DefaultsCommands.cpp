// kavractl defaults read|write|delete: the familiar interface over the user-defaults domains in
// the settings folder ($XDG_CONFIG_HOME/Kavra, else ~/.config/Kavra; one DOMAIN.plist each).
//
//   defaults read DOMAIN [KEY]       the domain, or one key's value (exit 1 when missing)
//   defaults write DOMAIN KEY [-string|-int|-float|-bool|-array] VALUE...
//   defaults delete DOMAIN KEY       (exit 1 when the key is missing)
//
// Text output follows the old-style property-list notation people know from the platform's own
// tool (Booleans as 1 and 0); `--json` prints JSON (data as base64, dates as ISO 8601 text).

#include <TorvaCore/foundation/NumberText.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>

#include "Command.hpp"

namespace kavractl {
namespace {

using torva::PropertyValue;

// The domain name becomes a file name, so it is checked before a store is made from it. A bad name
// is a usage error and exits with 2, unlike a missing domain or key, which exits with 1.
std::unique_ptr<torva::PersistentUserDefaults> openDomain(const std::string& domain) {
    if (!torva::PersistentUserDefaults::isValidDomainName(domain)) {
        throw UsageError(
            "not a valid domain name (one file name, no '/', not starting with '.'): " + domain);
    }
    return std::make_unique<torva::PersistentUserDefaults>(domain);
}

// Packs three bytes at a time into a 24-bit chunk and writes it as four 6-bit digits. The two
// bytes 48 69 (hex) give the chunk 486900, whose digits are 18, 6, 36 and padding: "SGk=".
std::string base64(const PropertyValue::Data& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Bytes past the end count as zero in the chunk; the size checks below write '=' for them,
        // so a reader can tell them from real zero bytes.
        const std::uint32_t chunk = (std::uint32_t{bytes[i]} << 16) |
                                    (i + 1 < bytes.size() ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (i + 2 < bytes.size() ? std::uint32_t{bytes[i + 2]} : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

// A date that formatISO8601 refuses with an exception is written as its Unix seconds, so that one
// such value does not stop the listing of a whole domain.
std::string dateText(torva::Date date) {
    try {
        return torva::formatISO8601(date);
    } catch (const std::exception&) {
        return torva::shortestText(torva::unixSeconds(date));
    }
}

// Visits the stored alternative and calls itself for the items of arrays and dictionaries. The
// branches compare exact types, so a Boolean stays true or false and does not turn into a number;
// the last branch takes what remains, the dictionary, as key and value pairs.
nlohmann::json toJSON(const PropertyValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                          std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, double>) {
                // JSON has no notation for infinity or NaN, and the library would write null for
                // them, so they go out as text.
                return std::isfinite(v) ? nlohmann::json(v)
                                        : nlohmann::json(torva::shortestText(v));
            } else if constexpr (std::is_same_v<T, PropertyValue::Data>) {
                return base64(v);
            } else if constexpr (std::is_same_v<T, torva::Date>) {
                return dateText(v);
            } else if constexpr (std::is_same_v<T, PropertyValue::Array>) {
                auto array = nlohmann::json::array();
                for (const auto& item : v) {
                    array.push_back(toJSON(item));
                }
                return array;
            } else {
                auto object = nlohmann::json::object();
                for (const auto& [key, item] : v) {
                    object[key] = toJSON(item);
                }
                return object;
            }
        },
        value.storage());
}

// A string as the old-style notation writes it: bare when it is a plain word, else quoted with
// backslash escapes.
std::string quotedIfNeeded(const std::string& text) {
    // The empty string must be quoted or it would vanish from the output. A character outside the
    // short list forces quotes, so "a/b.c" stays bare while "a-b" is quoted. The cast is needed
    // because isalnum is undefined for negative char values.
    const bool bare = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '$' ||
               c == ':' || c == '/';
    });
    if (bare) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other bytes, including those of UTF-8 sequences, are copied unchanged.
                out += c;
        }
    }
    return out + "\"";
}

// Writes a value whose first line the caller has already indented, so a nested bracket can follow
// "key = " directly. The indent is the depth of the value's own closing bracket, and its items
// stand one level deeper: at depth 1 the items start at column 8 and the bracket at column 4. Each
// nested call therefore passes indent + 1.
void writeText(std::ostream& out, const PropertyValue& value, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                out << (v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                out << v;
            } else if constexpr (std::is_same_v<T, double>) {
                out << torva::shortestText(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out << quotedIfNeeded(v);
            } else if constexpr (std::is_same_v<T, PropertyValue::Data>) {
                out << "{length = " << v.size() << ", bytes = 0x";
                static constexpr char hex[] = "0123456789abcdef";
                for (const auto byte : v) {
                    // The high half of the byte comes first, so 79 is written as "4f".
                    out << hex[byte >> 4] << hex[byte & 15];
                }
                out << "}";
            } else if constexpr (std::is_same_v<T, torva::Date>) {
                out << quotedIfNeeded(dateText(v));
            } else if constexpr (std::is_same_v<T, PropertyValue::Array>) {
                out << "(\n";
                for (std::size_t i = 0; i < v.size(); ++i) {
                    out << pad << "    ";
                    writeText(out, v[i], indent + 1);
                    // The comma stands only between items; dictionary entries below end in a
                    // semicolon, the last one included.
                    out << (i + 1 < v.size() ? ",\n" : "\n");
                }
                out << pad << ")";
            } else {
                out << "{\n";
                for (const auto& [key, item] : v) {
                    out << pad << "    " << quotedIfNeeded(key) << " = ";
                    writeText(out, item, indent + 1);
                    out << ";\n";
                }
                out << pad << "}";
            }
        },
        value.storage());
}

void print(const PropertyValue& value, const Context& ctx) {
    // JSON is handled before the plain-string case, so that a lone string is still quoted and
    // escaped for scripts.
    if (ctx.json) {
        std::cout << toJSON(value).dump() << "\n";
        return;
    }
    // A string on its own prints as it is, as the platform's tool does.
    if (const auto* text = value.string()) {
        std::cout << *text << "\n";
        return;
    }
    writeText(std::cout, value, 0);
    std::cout << "\n";
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <typename T>
T number(const std::string& type, const std::string& text) {
    T value{};
    std::string_view digits = text;
    // std::from_chars does not accept a plus sign, so one is removed first and "+5" reads as 5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text has to be consumed: for an integer, "3.5" stops at the dot and is refused.
    // Numbers too large for T fail through the error code.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        throw UsageError(type + ": not a number: " + text);
    }
    return value;
}

// The value of `defaults write` from its words: an optional type flag, then the value(s).
PropertyValue valueFromWords(const std::vector<std::string>& words) {
    if (words.empty()) {
        throw UsageError("defaults write: a value is missing");
    }
    const std::string& type = words.front();
    const bool typed = !type.empty() && type.front() == '-' &&
                       !std::isdigit(static_cast<unsigned char>(type.size() > 1 ? type[1] : '0'));
    if (!typed) {
        if (words.size() != 1) {
            throw UsageError("defaults write: one value expected (use -array for several)");
        }
        // Without a flag the value is stored as text, even when it looks like a number: "5" stays
        // the string "5".
        return PropertyValue{words.front()};
    }
    const std::vector<std::string> values(words.begin() + 1, words.end());
    // Handled before the count check because an array takes any number of values, including none,
    // which stores an empty array. The items are stored as strings.
    if (type == "-array") {
        PropertyValue::Array items(values.begin(), values.end());
        return PropertyValue{std::move(items)};
    }
    if (values.size() != 1) {
        throw UsageError("defaults write: " + type + " takes one value");
    }
    const std::string& text = values.front();
    // Also the way to store text that looks like a flag: "-string -int" stores "-int".
    if (type == "-string") {
        return PropertyValue{text};
    }
    if (type == "-int" || type == "-integer") {
        return PropertyValue{number<std::int64_t>(type, text)};
    }
    if (type == "-float") {
        const double value = number<double>(type, text);
        // std::from_chars reads "inf" and "nan" as valid doubles, so they have to be refused
        // separately.
        if (!std::isfinite(value)) {
            throw UsageError(type + ": not a finite number: " + text);
        }
        return PropertyValue{value};
    }
    if (type == "-bool" || type == "-boolean") {
        // The letter case does not matter, so "YES" is true. Text outside the two lists is an
        // error and is not taken as false.
        for (const auto word : {"true", "yes", "1"}) {
            if (equalsIgnoringCase(text, word)) {
                return PropertyValue{true};
            }
        }
        for (const auto word : {"false", "no", "0"}) {
            if (equalsIgnoringCase(text, word)) {
                return PropertyValue{false};
            }
        }
        throw UsageError(type + ": expected true, false, yes, no, 1 or 0: " + text);
    }
    throw UsageError("defaults write: unknown type " + type +
                     " (use -string, -int, -float, -bool or -array)");
}

void registerDefaults(CLI::App& app, Context& ctx) {
    CLI::App& defaults =
        subcommand(app, "defaults", "Read and write the user-defaults domains (DOMAIN.plist)");
    defaults.require_subcommand(1);

    struct Options {
        std::string domain;
        std::string key;
        std::vector<std::string> words;
    };
    // The three subcommands fill the same fields. They cannot disturb each other, as
    // require_subcommand(1) allows exactly one per call, and the shared pointer keeps the fields
    // alive until the callbacks run.
    auto options = std::make_shared<Options>();

    CLI::App* read = defaults.add_subcommand("read", "Print a domain, or one key's value");
    read->add_option("domain", options->domain, "Domain name")->required();
    read->add_option("key", options->key, "Key (default: the whole domain)");
    read->callback([options, &ctx] {
        const auto store = openDomain(options->domain);
        // A key that was left out arrives as an empty string and selects the whole domain.
        if (options->key.empty()) {
            if (!std::filesystem::exists(store->url())) {
                std::cerr << "kavractl: domain " << options->domain << " does not exist\n";
                ctx.exitCode = 1;
                return;
            }
            // The file exists here but gives no domain. That is only a warning on stderr: printing
            // goes on and the exit status stays 0, so scripts still get well-formed output on
            // stdout.
            if (!store->persistentDomainForName(options->domain)) {
                std::cerr << "kavractl: " << store->url().string()
                          << " cannot be read as a domain and reads as empty; the next write "
                             "keeps it aside as .corrupt\n";
            }
            print(PropertyValue{store->dictionaryRepresentation()}, ctx);
            return;
        }
        const auto value = store->objectForKey(options->key);
        if (!value) {
            std::cerr << "kavractl: the domain/default pair of (" << options->domain << ", "
                      << options->key << ") does not exist\n";
            ctx.exitCode = 1;
            return;
        }
        print(*value, ctx);
    });

    CLI::App* write = defaults.add_subcommand(
        "write",
        "Set a key: defaults write DOMAIN KEY [-string|-int|-float|-bool|-array] VALUE...");
    write->add_option("domain", options->domain, "Domain name")->required();
    write->add_option("key", options->key, "Key")->required();
    // The type flag and the values look like options: everything after the key is taken as it
    // comes, and none of it falls through to the global options.
    write->fallthrough(false);
    // Makes CLI11 stop at the first word it does not recognise and leave the rest for remaining().
    // After "write D K -int 5" that holds "-int" and "5", in this order, for valueFromWords.
    write->prefix_command();
    write->callback([options, write, &ctx] {
        // The value is parsed before the domain is opened, so a malformed one ends the command
        // without touching the store.
        const PropertyValue value = valueFromWords(write->remaining());
        const auto store = openDomain(options->domain);
        store->setObject(options->key, value);
        try {
            // A failed save surfaces here as an exception. It is caught on the spot so that the
            // message can name the file; run() would print only the bare error.
            store->synchronize();
        } catch (const std::exception& error) {
            std::cerr << "kavractl: cannot save " << store->url().string() << ": " << error.what()
                      << "\n";
            ctx.exitCode = 1;
        }
    });

    CLI::App* remove = defaults.add_subcommand("delete", "Remove a key");
    remove->add_option("domain", options->domain, "Domain name")->required();
    remove->add_option("key", options->key, "Key")->required();
    remove->callback([options, &ctx] {
        const auto store = openDomain(options->domain);
        // Checked before the removal, so that a missing key is reported with exit status 1 and no
        // save is attempted.
        if (!store->objectForKey(options->key)) {
            std::cerr << "kavractl: the domain/default pair of (" << options->domain << ", "
                      << options->key << ") does not exist\n";
            ctx.exitCode = 1;
            return;
        }
        store->removeObjectForKey(options->key);
        try {
            store->synchronize();
        } catch (const std::exception& error) {
            std::cerr << "kavractl: cannot save " << store->url().string() << ": " << error.what()
                      << "\n";
            ctx.exitCode = 1;
        }
    });
}

// Constructing this object enters the group under its key before run() reads the registry.
const CommandGroup group{"defaults", registerDefaults};

}  // namespace
}  // namespace kavractl
