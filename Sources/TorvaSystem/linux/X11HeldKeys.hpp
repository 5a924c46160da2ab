#pragma once
// Which hot keys are held down: the part of the X11 hot keys that decides, from the key events the
// server sent, whether a press of a registered combination runs its action. It reads no server and
// sends nothing; X11Hotkeys decodes the server's events into `KeyEvent`s, feeds them here, and
// does what the answers say (report a press, select raw key releases or not).
//
// The rule: one physical press of a registered combination is reported once. The server's
// auto-repeat of a held key comes as more presses (with detectable auto-repeat, presses alone;
// without it, each repeat is a release followed at once by a press with the same time stamp), and
// those are not reported. Once the key is released, wherever its release went, the next press is
// reported again. Events another client sent (SendEvent) are none of these: they
// neither run, repeat nor end a press. A press is known to have ended by a core release of its key,
// or by an XInput 2 raw release (which reaches the client whatever grab is active), when the server
// offers them.
//
// Registrations: a registration states the key, the modifier states it grabbed (its modifiers
// with each combination of the lock keys) and the number it is reported under. A key that is down
// when it is registered is a press in progress, whose next press is auto-repeat, when raw releases
// are there to end it; without them its release could go unseen and the key stay held for good, so
// it is not held. A key stays held while any registration grabs it, and is forgotten with the last.
//
// Raw releases report every key typed anywhere: `watchesRawReleases` is true only while a hot key
// is held or a registration is reading whether its key is down.
//
// Never fails. Threads: the owner's.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace torva {

class X11HeldKeys {
  public:
    /// A live registration; never 0.
    using Registration = std::uint64_t;

    /// A key event as the server reported it: the key's X key code, the modifier state of the
    /// event (core state bits), and the server time in milliseconds.
    struct KeyEvent {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        std::uint32_t time = 0;
        /// Another client sent it (SendEvent), not the server.
        bool sent = false;
    };

    struct Hotkey {
        std::uint8_t keycode = 0;
        /// The modifiers of the combination, without lock keys.
        std::uint16_t modifiers = 0;
        /// The modifier states grabbed: `modifiers` with each combination of the lock keys.
        std::vector<std::uint16_t> states;
        /// The number presses are reported under.
        std::uint32_t number = 0;
    };

    /// `detectableAutoRepeat`: the server sends a held key's repeats as presses alone.
    /// `rawReleases`: the server sends raw key releases once they are watched.
    X11HeldKeys(bool detectableAutoRepeat, bool rawReleases)
        : detectableAutoRepeat_(detectableAutoRepeat), rawReleases_(rawReleases) {}

    /// Whether a live registration holds `keycode` with `modifiers` already.
    bool taken(std::uint8_t keycode, std::uint16_t modifiers) const;

    /// A registration of `keycode` is about to read whether the key is down: from now until it
    /// is finished or cancelled, raw releases are watched, so a release after the reading is seen.
    void beginRegistration(std::uint8_t keycode);
    /// The registration begun for `hotkey.keycode` was granted; `downNow` tells whether the key
    /// was down when read. Its number.
    Registration finishRegistration(Hotkey hotkey, bool downNow);
    /// The registration begun for `keycode` was refused: nothing of it stays.
    void cancelRegistration(std::uint8_t keycode);

    /// Removes a registration; its hot key (for the grabs to be let go), nothing when it is not
    /// live.
    std::optional<Hotkey> remove(Registration registration);
    /// Every live registration.
    const std::map<Registration, Hotkey>& hotkeys() const { return hotkeys_; }

    /// A core key press reported on the root: the number of the registration it runs, nothing
    /// when it matches none or is the auto-repeat of a held key.
    std::optional<std::uint32_t> press(const KeyEvent& event);
    /// A core key release, wherever it was reported.
    void release(const KeyEvent& event);
    /// An XInput 2 raw key release.
    void rawRelease(const KeyEvent& event);

    /// Whether raw key releases should be selected now.
    bool watchesRawReleases() const {
        return rawReleases_ && (!down_.empty() || !reading_.empty());
    }
    /// Whether the press of `keycode` is held.
    bool held(std::uint8_t keycode) const { return down_.contains(keycode); }

  private:
    bool grabbed(std::uint8_t keycode) const;
    void ended(const KeyEvent& event);

    bool detectableAutoRepeat_;
    bool rawReleases_;
    std::map<Registration, Hotkey> hotkeys_;
    Registration nextRegistration_ = 1;
    /// The keys whose press is in progress.
    std::set<std::uint8_t> down_;
    /// The keys of registrations reading whether they are down, one entry per registration.
    std::multiset<std::uint8_t> reading_;
    /// Without detectable auto-repeat: the key whose press the last key event ended, and when, so
    /// that a press of it with the same time stamp next is known as a repeat's press following
    /// the repeat's release.
    struct Ended {
        std::uint8_t keycode = 0;
        std::uint32_t time = 0;
    };
    std::optional<Ended> lastEnded_;
};

}  // namespace torva
