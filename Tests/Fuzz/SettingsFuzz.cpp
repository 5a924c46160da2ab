// A settings domain as a property list another program may have written, loaded the way the main
// app loads it: preferences, triggers, private apps and the onboarding mark. Settings saved and
// loaded again are the same settings, whether saved over the domain they came from, into an empty
// store, or through the domain file's bytes.

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaCore/settings/OnboardingRecord.hpp>
#include <TorvaCore/settings/Preferences.hpp>
#include <TorvaCore/settings/PrivateAppList.hpp>
#include <TorvaCore/settings/PropertyList.hpp>
#include <TorvaCore/settings/TriggerSettings.hpp>
#include <TorvaCore/settings/UserDefaults.hpp>

#include <set>

#include "FuzzSupport.hpp"

using namespace torva;

namespace {

struct Settings {
    Preferences preferences;
    TriggerSettings triggers;
    PrivateAppList privateApps;
    bool onboarded = false;

    static Settings load(const UserDefaults& store) {
        return {Preferences::load(store), TriggerSettings::load(store), PrivateAppList::load(store),
                OnboardingRecord::isDone(store)};
    }
    void save(UserDefaults& store) const {
        preferences.save(store);
        triggers.save(store);
        privateApps.save(store);
        if (onboarded) {
            OnboardingRecord::markDone(store);
        }
    }
    bool operator==(const Settings&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes{reinterpret_cast<const char*>(data), size};
    const auto value = PropertyList::decode(bytes);
    if (!value || !value->dictionary()) {
        return 0;
    }
    InMemoryUserDefaults domain{*value->dictionary()};
    const Settings loaded = Settings::load(domain);

    const auto& ids = loaded.privateApps.bundleIDs();
    FUZZ_CHECK(std::set<std::string>(ids.begin(), ids.end()).size() == ids.size());
    FUZZ_CHECK(!loaded.privateApps.contains(Brand::bundleIdentifier));
    FUZZ_CHECK(BlurIntensity::range.contains(loaded.preferences.lockIntensity));
    FUZZ_CHECK(BlurIntensity::range.contains(loaded.preferences.focusBlurIntensity));

    InMemoryUserDefaults fresh;
    loaded.save(fresh);
    FUZZ_CHECK(Settings::load(fresh) == loaded);

    loaded.save(domain);
    FUZZ_CHECK(Settings::load(domain) == loaded);

    const auto file = PropertyList::decode(PropertyList::encode(fresh.dictionaryRepresentation()));
    FUZZ_CHECK(file && file->dictionary());
    const InMemoryUserDefaults reread{*file->dictionary()};
    FUZZ_CHECK(Settings::load(reread) == loaded);
    return 0;
}
