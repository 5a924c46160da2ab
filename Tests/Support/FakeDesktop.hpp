#pragma once
// Test doubles of the desktop ports: the window list, the displays and the pointer hold set
// answers (nothing means a failed call) and count what they were asked; the window list tells
// its sink of a change when the test says so; the hot keys record registrations, refuse what
// they are told to, and press a number on request.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/foundation/PropertyValue.hpp>
#include <TorvaSystem/ports/DisplayPort.hpp>
#include <TorvaSystem/ports/HotkeyPort.hpp>
#include <TorvaSystem/ports/PointerPort.hpp>
#include <TorvaSystem/ports/WindowListPort.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace torva::test {

/// One window's description as the window list hands it on (an owner named "xlogo").
inline PropertyValue::Dictionary windowEntry(std::int64_t number, std::int64_t pid,
                                             std::int64_t layer, Rect bounds,
                                             std::optional<PropertyValue> onScreen = true) {
    PropertyValue::Dictionary d{
        {"kCGWindowNumber", number},
        {"kCGWindowOwnerPID", pid},
        {"kCGWindowLayer", layer},
        {"kCGWindowBounds", PropertyValue::Dictionary{{"X", bounds.origin.x},
                                                      {"Y", bounds.origin.y},
                                                      {"Width", bounds.size.width},
                                                      {"Height", bounds.size.height}}},
        {"kCGWindowOwnerName", "xlogo"},
    };
    // Passing no value leaves the key out altogether, which is a different case from passing
    // false, where the key is present and holds false.
    if (onScreen) {
        d.emplace("kCGWindowIsOnscreen", *onScreen);
    }
    return d;
}

class FakeWindowList final : public WindowListPort {
  public:
    // Starts as a failed call; an empty array instead means the call worked and found no windows.
    std::optional<PropertyValue::Array> list;
    // Only hasNumberList reads this. onScreenNumbers answers from numbers whatever is set here, so
    // a test must set the two consistently.
    bool numberListExists = false;
    std::optional<std::vector<std::uint32_t>> numbers;
    /// The descriptions answered for chosen windows, by number; windows not held do not exist.
    std::map<std::uint32_t, PropertyValue> byNumber;
    bool failDescriptions = false;

    std::optional<PropertyValue::Array> onScreenDescriptions() override {
        ++listCalls;
        return list;
    }
    bool hasNumberList() override {
        ++lookups;
        return numberListExists;
    }
    std::optional<std::vector<std::uint32_t>> onScreenNumbers() override {
        ++numberCalls;
        return numbers;
    }
    std::optional<PropertyValue::Array> descriptions(
        const std::vector<std::uint32_t>& windows) override {
        // Recorded before the failure check, so requests that fail are in the record too.
        asked.push_back(windows);
        if (failDescriptions) {
            return std::nullopt;
        }
        PropertyValue::Array result;
        for (const std::uint32_t w : windows) {
            // Unknown windows are skipped without a gap, so the result can be shorter than the
            // request and must not be matched to it by position. With only 7 held, asking for 9,
            // 7, 7 gives two copies of 7's description.
            if (const auto found = byNumber.find(w); found != byNumber.end()) {
                result.push_back(found->second);
            }
        }
        return result;
    }

    std::optional<std::uint32_t> focusedWindow() override { return focused; }
    void setChangeSink(std::function<void()> onChanged) override { sink = std::move(onChanged); }

    /// The window server reports a change: the sink hears it, as the real list's does from the
    /// loop.
    void changed() {
        if (sink) {
            const auto current = sink;
            current();
        }
    }

    /// The window with the input focus; nothing for none.
    std::optional<std::uint32_t> focused;
    std::function<void()> sink;
    int listCalls = 0;
    int lookups = 0;
    int numberCalls = 0;
    std::vector<std::vector<std::uint32_t>> asked;
};

class FakeDisplays final : public DisplayPort {
  public:
    // Unlike the pointer's answer, this starts as a successful call that finds no monitors; a test
    // resets it to make the call fail.
    std::optional<std::vector<Monitor>> answer = std::vector<Monitor>{};
    std::optional<std::vector<Monitor>> monitors() override { return answer; }
};

class FakePointer final : public PointerPort {
  public:
    std::optional<PointerSample> answer;
    std::optional<PointerSample> query() override { return answer; }
};

class FakeHotkeys final : public HotkeyPort {
  public:
    struct Registered {
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::uint32_t number = 0;
    };

    bool installHandler(PressHandler handler) override {
        ++installs;
        // One handler at a time: a second install fails until removeHandler has run, and the
        // handler already held stays in place. Refused installs still count in installs.
        if (failInstall || handler_) {
            return false;
        }
        handler_ = std::move(handler);
        return true;
    }
    void removeHandler() override {
        ++removals;
        // Registrations in live stay; they go only through unregisterHotkey.
        handler_ = nullptr;
    }
    std::optional<Registration> registerHotkey(std::uint32_t keyCode, std::uint32_t modifiers,
                                               std::uint32_t number) override {
        attempts.push_back(Registered{keyCode, modifiers, number});
        // With refuseNext at 2, the first two calls fail and the third gets registration 100.
        // attempts then holds three entries and live one, since a refusal uses up no registration
        // value.
        if (refuseNext > 0) {
            --refuseNext;
            return std::nullopt;
        }
        const Registration registration = nextRegistration_++;
        live[registration] = Registered{keyCode, modifiers, number};
        return registration;
    }
    void unregisterHotkey(Registration registration) override {
        // Recorded even when the registration is not live, so releasing one twice shows up as two
        // entries while the second erase does nothing.
        unregistered.push_back(registration);
        live.erase(registration);
    }

    /// The platform reports a press of `number`, as it does whatever is registered.
    void press(std::uint32_t number) {
        if (handler_) {
            handler_(number);
        }
    }
    bool hasHandler() const { return static_cast<bool>(handler_); }

    int refuseNext = 0;
    bool failInstall = false;
    int installs = 0;
    int removals = 0;
    std::vector<Registered> attempts;
    // Keyed by the registration handed out, not by the hot key's number, so registering the same
    // keys twice gives two entries.
    std::map<Registration, Registered> live;
    std::vector<Registration> unregistered;

  private:
    PressHandler handler_;
    Registration nextRegistration_ = 100;
};

}  // namespace torva::test
