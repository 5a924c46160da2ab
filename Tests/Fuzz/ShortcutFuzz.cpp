// A stored shortcut from the settings, then the rules over it and the label of a pressed key.
// Input: the stored text up to a NUL byte; then a system release (two bytes), the action (one
// byte), a key code (four bytes) and the typed characters (the rest; none when the input ended
// before them).

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaCore/shortcuts/ShortcutRules.hpp>

#include "FuzzSupport.hpp"

using namespace torva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputReader input{data, size};
    const std::string_view stored = input.text();
    const OperatingSystemVersion os{input.byte(), input.byte(), 0};
    const auto action = allCases<ShortcutSet::Action>[std::size_t{input.byte()} % 4];

    if (const auto shortcut = Shortcut::fromStored(stored)) {
        // The stored form the settings write back reads as the same shortcut.
        const std::string again = shortcut->stored();
        const auto reread = Shortcut::fromStored(again);
        FUZZ_CHECK(reread && *reread == *shortcut);
        FUZZ_CHECK(reread->stored() == again);
        FUZZ_CHECK(!shortcut->key.empty());

        const auto m = shortcut->modifiers;
        const bool typing = !m.contains(Shortcut::Modifiers::command) &&
                            !m.contains(Shortcut::Modifiers::control) &&
                            !m.contains(Shortcut::Modifiers::option);
        ShortcutSet taken;  // the same combination under every action: the others hold it
        for (const auto other : allCases<ShortcutSet::Action>) {
            taken[other] = *shortcut;
        }
        const ShortcutCheck alone = ShortcutRules::check(*shortcut, action, ShortcutSet{}, os);
        const ShortcutCheck clash = ShortcutRules::check(*shortcut, action, taken, os);
        for (const ShortcutCheck& verdict : {alone, clash}) {
            FUZZ_CHECK(verdict.message().has_value() ==
                       (verdict.kind() != ShortcutCheck::Kind::ok));
        }
        FUZZ_CHECK(clash.kind() == ShortcutCheck::Kind::refused);
        if (typing) {
            FUZZ_CHECK(alone.kind() == ShortcutCheck::Kind::refused);
        }
        (void)shortcut->display();
    }

    const std::uint32_t keyCode = input.u32();
    const bool typed = !input.empty();
    const std::string_view characters = input.rest();
    const auto fixed = ShortcutRules::label(keyCode, std::nullopt);
    const auto label = ShortcutRules::label(
        keyCode, typed ? std::optional<std::string_view>{characters} : std::nullopt);
    if (fixed) {
        // A key with a name of its own is shown by that name, whatever it typed.
        FUZZ_CHECK(label == fixed);
    } else if (label) {
        // A label is one visible character, and showing it again changes nothing.
        FUZZ_CHECK(!label->empty() && fuzz::isValidUTF8(*label));
        FUZZ_CHECK(ShortcutRules::label(keyCode, std::string_view{*label}) == label);
    }
    return 0;
}
