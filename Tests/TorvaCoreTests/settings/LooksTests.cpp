/*
 * Checks how preferences become the look of an overlay, for the lock cover and for the quick and
 * focus blurs. The lock style shapes only the lock cover, while the rule for the tone is shared by
 * all three. The preferences are filled in directly and not loaded from a store, so the limits
 * seen here are applied by the look functions themselves.
 */
#include <TorvaCore/settings/Looks.hpp>

#include <gtest/gtest.h>

namespace torva {
namespace {

using Tone = OverlayLook::Tone;

TEST(Looks, LockCoverByStyle) {
    struct Case {
        const char* name;
        LockStyle style;
        std::int64_t intensity;
        bool reduceTransparency;
        OverlayLook expected;
    };
    // The lock radius is held between 28 and 64, so 10 becomes 28 and 200 becomes 64. Ambient
    // ignores the intensity and uses 96. The solid style and reduced transparency both set the
    // last flag, and the radius is still filled in.
    const std::vector<Case> cases{
        {"frosted default", LockStyle::frosted, 28, false, {28, Tone::light, 0.45, false}},
        {"frosted reduced", LockStyle::frosted, 40, true, {40, Tone::light, 0.45, true}},
        {"frosted below the range", LockStyle::frosted, 10, false, {28, Tone::light, 0.45, false}},
        {"frosted above the range", LockStyle::frosted, 200, false, {64, Tone::light, 0.45, false}},
        {"ambient", LockStyle::ambient, 40, false, {96, Tone::light, 0.7, false}},
        {"ambient reduced", LockStyle::ambient, 10, true, {96, Tone::light, 0.7, true}},
        {"solid", LockStyle::solid, 10, false, {28, Tone::light, 0.45, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Preferences p;
        p.lockStyle = c.style;
        p.lockIntensity = c.intensity;
        EXPECT_EQ(Looks::lock(p, c.reduceTransparency, false), c.expected);
    }
}

TEST(Looks, ToneFollowsTintAndAppearance) {
    struct Case {
        OverlayTint tint;
        bool dark;
        Tone expected;
    };
    // Automatic follows the system appearance, while light and dark ignore it, so both values of
    // the flag are tried for each tint.
    const std::vector<Case> cases{
        {OverlayTint::automatic, false, Tone::light}, {OverlayTint::automatic, true, Tone::dark},
        {OverlayTint::light, true, Tone::light},      {OverlayTint::light, false, Tone::light},
        {OverlayTint::dark, false, Tone::dark},       {OverlayTint::dark, true, Tone::dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.tint) << " dark " << c.dark);
        Preferences p;
        p.tint = c.tint;
        EXPECT_EQ(Looks::lock(p, false, c.dark).tone, c.expected);
        EXPECT_EQ(Looks::quickBlur(p, false, c.dark).tone, c.expected);
        EXPECT_EQ(Looks::focusBlur(p, false, c.dark).tone, c.expected);
    }
}

TEST(Looks, BlursIgnoreTheLockStyle) {
    Preferences p;
    // Solid is set so that a blur that wrongly read the lock style would come out with its last
    // flag true.
    p.lockStyle = LockStyle::solid;
    p.quickBlurIntensity = 10;
    p.focusBlurIntensity = 10;
    // The same stored 10 gives two results, because the quick blur starts at 28 and the focus blur
    // allows values down to 8.
    EXPECT_EQ(Looks::quickBlur(p, false, true), (OverlayLook{28, Tone::dark, 0.3, false}));
    EXPECT_EQ(Looks::focusBlur(p, false, true), (OverlayLook{10, Tone::dark, 0.3, false}));
    // Reduced transparency does make both blurs solid, whatever the style.
    EXPECT_TRUE(Looks::quickBlur(p, true, true).solid);
    EXPECT_TRUE(Looks::focusBlur(p, true, true).solid);
    p.quickBlurIntensity = 200;
    p.focusBlurIntensity = 2;
    EXPECT_EQ(Looks::quickBlur(p, false, false).radius, 64);
    EXPECT_EQ(Looks::focusBlur(p, false, false).radius, 8);
}

TEST(Looks, FixedLooks) {
    // These two looks take no preferences. They share radius and tone and differ in the third
    // value, 0.45 against 0.3, the same pair that the frosted lock and the blurs use above.
    EXPECT_EQ(OverlayLook::standardLock, (OverlayLook{28, Tone::dark, 0.45, false}));
    EXPECT_EQ(OverlayLook::standardMode, (OverlayLook{28, Tone::dark, 0.3, false}));
}

}  // namespace
}  // namespace torva
