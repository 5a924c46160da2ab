#include <TorvaSystem/InterfaceSounds.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace torva {
namespace {

TEST(InterfaceSoundsTest, GlobalDomainDecision) {
    using Dictionary = PropertyValue::Dictionary;
    const std::string key{InterfaceSounds::enabledKey};
    struct Case {
        std::string name;
        std::optional<Dictionary> domain;
        bool enabled;
    };
    const Case cases[] = {
        {"no domain", std::nullopt, true},
        {"empty domain", Dictionary{}, true},
        {"key missing", Dictionary{{"AppleLocale", "en_US"}}, true},
        {"integer 0", Dictionary{{key, 0}}, false},
        {"integer 1", Dictionary{{key, 1}}, true},
        {"other integer", Dictionary{{key, -7}}, true},
        {"Boolean false", Dictionary{{key, false}}, false},
        {"Boolean true", Dictionary{{key, true}}, true},
        {"real 0.0", Dictionary{{key, 0.0}}, false},
        {"real -0.0", Dictionary{{key, -0.0}}, false},
        {"real 1.0", Dictionary{{key, 1.0}}, true},
        {"fraction that truncates to 0", Dictionary{{key, 0.4}}, true},
        {"not a number", Dictionary{{key, std::numeric_limits<double>::quiet_NaN()}}, true},
        {"text 0", Dictionary{{key, "0"}}, true},
        {"array", Dictionary{{key, PropertyValue::Array{PropertyValue{0}}}}, true},
        {"nested dictionary", Dictionary{{key, Dictionary{{key, 0}}}}, true},
        {"key in other case", Dictionary{{"com.apple.sound.uiaudio.Enabled", 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InterfaceSounds::enabled(c.domain ? &*c.domain : nullptr), c.enabled);
    }
}

}  // namespace
}  // namespace torva
