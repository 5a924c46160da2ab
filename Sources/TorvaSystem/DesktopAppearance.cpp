/*
 * Turns what two sources publish about the desktop's look into one decision and tells watchers
 * when that decision changes. `fromThemeName` cuts a theme name into lower-case words and looks
 * for whole words among them; `decide` merges two published answers setting by setting. The port
 * built by `make` runs `decide` over both sources, keeps the last result, and decides again
 * whenever either source reports a change. Nothing is read or watched until the first `current` or
 * `watch` call.
 */
#include <TorvaSystem/DesktopAppearance.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace torva::DesktopAppearance {

namespace {

// ASCII ranges only, whatever the locale, so each byte of a non-ASCII character counts as a
// separator in `wordsOf`.
bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The words of a theme's name, in lower case.
std::vector<std::string> wordsOf(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty()) {
            words.push_back(std::move(word));
            word.clear();
        }
    };
    char previous = 0;
    for (const char c : name) {
        if (!isLower(c) && !isUpper(c) && !isDigit(c)) {
            endWord();
            previous = 0;
            continue;
        }
        // Only a lower-case letter before an upper-case one cuts: "BreezeDark" gives "breeze" and
        // "dark", while "GTK" stays one word and "Dark2" becomes "dark2", which is not "dark".
        if (isLower(previous) && isUpper(c)) {
            endWord();
        }
        word.push_back(isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c);
        previous = c;
    }
    endWord();
    return words;
}

// Compares whole words, and `wanted` must be in lower case because the words are.
bool hasWord(const std::vector<std::string>& words, std::string_view wanted) {
    return std::find(words.begin(), words.end(), wanted) != words.end();
}

bool saysHighContrast(const std::vector<std::string>& words) {
    // Written as `i + 1 < size` because `size() - 1` would wrap round for an empty list.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if ((words[i] == "high" && words[i + 1] == "contrast") ||
            (words[i] == "contrast" && words[i + 1] == "high")) {
            return true;
        }
    }
    return false;
}

// Watches handed out refer back to this object and erase themselves from its map, so they must end
// before it does.
class DecidedAppearance final : public AppearancePort {
  public:
    DecidedAppearance(AppearanceSettingPort& portal, AppearanceSettingPort& settingsManager)
        : portal_(portal), settingsManager_(settingsManager) {}

    Appearance current() override {
        start();
        return last_;
    }

    std::unique_ptr<Subscription> watch(std::function<void()> onChanged) override {
        start();
        const std::uint64_t id = nextWatch_++;
        watchers_.emplace(id, std::make_shared<std::function<void()>>(std::move(onChanged)));
        return std::make_unique<WatchOf>(*this, id);
    }

  private:
    class WatchOf final : public Subscription {
      public:
        WatchOf(DecidedAppearance& owner, std::uint64_t id) : owner_(owner), id_(id) {}
        ~WatchOf() override { owner_.watchers_.erase(id_); }

      private:
        DecidedAppearance& owner_;
        std::uint64_t id_;
    };

    void start() {
        if (started_) {
            return;
        }
        started_ = true;
        // Both watches begin before the first read, so a change between the two steps is not
        // missed. No watcher can be waiting yet, since `watch` calls this before it adds one.
        portalWatch_ = portal_.watch([this] { update(); });
        settingsManagerWatch_ = settingsManager_.watch([this] { update(); });
        last_ = decide(portal_.published(), settingsManager_.published());
    }

    // Decides again; tells the watchers when the decision changed.
    void update() {
        const Appearance now = decide(portal_.published(), settingsManager_.published());
        if (now == last_) {
            return;
        }
        // Stored before the calls, so a watcher that asks `current` gets the new decision.
        last_ = now;
        // A callback may add or end watches, which would upset a walk over the map itself. The
        // copy also shares ownership of each function, so one that ends its own watch stays alive
        // until it returns. Watches added during the round wait for the next change.
        const std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> live{
            watchers_.begin(), watchers_.end()};
        for (const auto& [id, onChanged] : live) {
            if (watchers_.contains(id)) {  // not ended by an earlier one
                (*onChanged)();
            }
        }
    }

    AppearanceSettingPort& portal_;
    AppearanceSettingPort& settingsManager_;
    bool started_ = false;
    Appearance last_;
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> watchers_;
    // Ids are not reused, so the `contains` check in `update` cannot mistake a new watch for an
    // ended one.
    std::uint64_t nextWatch_ = 1;
    // Last, so that they end first: no source calls into a half-destroyed port.
    std::unique_ptr<AppearanceSettingPort::Subscription> portalWatch_;
    std::unique_ptr<AppearanceSettingPort::Subscription> settingsManagerWatch_;
};

}  // namespace

PublishedAppearance fromThemeName(std::string_view name) {
    const std::vector<std::string> words = wordsOf(name);
    const bool highContrast = saysHighContrast(words);
    const bool dark = hasWord(words, "dark") || hasWord(words, "darkest") ||
                      (highContrast && hasWord(words, "inverse"));
    return PublishedAppearance{.dark = dark, .higherContrast = highContrast};
}

// With a portal that says only normal contrast and a settings manager that says dark and higher
// contrast, the result is dark without reduced transparency: a portal's false is an answer, not a
// gap.
Appearance decide(const PublishedAppearance& portal, const PublishedAppearance& settingsManager) {
    return Appearance{
        .dark = portal.dark.value_or(settingsManager.dark.value_or(false)),
        .reduceTransparency =
            portal.higherContrast.value_or(settingsManager.higherContrast.value_or(false)),
    };
}

std::unique_ptr<AppearancePort> make(AppearanceSettingPort& portal,
                                     AppearanceSettingPort& settingsManager) {
    return std::make_unique<DecidedAppearance>(portal, settingsManager);
}

}  // namespace torva::DesktopAppearance
