#pragma once
// Port: the cover of the whole-screen lock. On X11 one override-redirect window per monitor,
// above every other window, drawn with a blurred snapshot of the screen taken just before it
// maps, the account's name and picture, the password dots, the notice and the countdown; the
// keyboard and the pointer grabbed while it is up.
//
// The lock counts as in force only once the cover is mapped on every monitor and both grabs are
// held (`CoverState::inForce`). A grab that another client holds is tried again for up to 2 s;
// after that the cover stays up and the state is `notInForce`, never `inForce`. Windows mapped
// or raised above the cover are answered by raising it in the same event round; a lost grab is
// taken again; a screen change resizes or adds covers before any other event is handled.
//
// Crashes: the grabs and the covers are held by a process of their own that outlives the app (on
// X11 the cover holder), and stands alone as a small locker while the app is gone, keeping the
// password state it was last given (`keepPasswordState`). A new backend finds a cover left up
// (`retainedCover`), takes it over with the state it kept (`takeOverState`), and its next `raise`
// paints it again. `lower` removes every cover. One thread: the loop's; state and input reports
// run from the loop.
//
// Hand-off: `letGo` releases the grabs and stops keeping the cover on top, so that the desktop's
// own locker can take the screen, while the cover stays mapped beneath it (`handedOver`);
// `holdAgain` takes the screen back.

#include <TorvaCore/lock/Backoff.hpp>
#include <TorvaCore/settings/Looks.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torva {

/// What the cover shows. Plain text: the cover lays it out and never shows the password itself.
struct CoverScene {
    OverlayLook look = OverlayLook::standardLock;
    /// The account's full name, else its short name.
    std::string userName;
    /// The account's picture as an image file; empty for none (the cover draws initials).
    std::string picturePath;
    /// The time of day at the top, as the locale writes it; empty for none.
    std::string clock;
    /// The message the owner left for whoever finds the screen locked; empty for none.
    std::string awayMessage;
    /// One dot per typed character.
    std::size_t typedCharacters = 0;
    /// The line under the field: a wrong password, the attempt notice, why a check cannot be
    /// made. Empty for none.
    std::string notice;
    /// The attempt history, under the notice. Empty for none.
    std::string history;
    /// The countdown before passwords are taken again ("Try again in 0:42"). Empty for none.
    std::string countdown;
    /// A check is running: the field shows it and typing waits.
    bool checking = false;
    /// A question PAM asks during the check (a one-time code, a new hidden prompt), shown as the
    /// field's label; empty while the field takes the password.
    std::string prompt;
    /// The question's answer may be seen (a one-time code): the field shows `visibleText`
    /// instead of dots.
    bool promptVisible = false;
    std::string visibleText;
    /// What PAM said during the check ("Place your finger on the reader"), in order.
    std::vector<std::string> messages;
    /// What the field says while it takes no keys (a countdown runs, passwords are stopped);
    /// empty while it takes them. An empty field that takes the password says "Password" (PAM's
    /// own question is the label above it).
    std::string fieldNote;
    /// Another way in, under the field ("Or touch the fingerprint reader"); empty for none.
    std::string hint;

    bool operator==(const CoverScene&) const = default;
};

enum class CoverState {
    /// Not up.
    down,
    /// Mapped, grabs not yet held (being tried).
    raising,
    /// Mapped on every monitor with the keyboard and the pointer grabbed: the lock is in force.
    inForce,
    /// Mapped, but a grab could not be taken within 2 s, or was lost and cannot be taken back.
    notInForce,
    /// Mapped beneath the desktop's own locker, grabs released on purpose (`letGo`).
    handedOver,
};

/// What a cover keeps of the lock's passwords for when the app is gone, and hands back to the app
/// that takes it over.
struct CoverPasswordState {
    /// Passwords rejected during this lock.
    std::int64_t failures = 0;
    /// Seconds of a cooldown still to wait; 0 for none.
    double cooldownLeft = 0;
    bool passwordsPaused = false;
    /// The back-off the cover applies to what it rejects alone.
    Backoff backoff;
    /// The lock marker, removed by a cover that unlocks alone.
    std::string markerPath;

    bool operator==(const CoverPasswordState&) const = default;
};

/// One key typed on the cover while it holds the keyboard.
struct CoverInput {
    enum class Kind { text, erase, submit, cancel };
    Kind kind = Kind::text;
    /// The UTF-8 text of a `text` key.
    std::string text;
};

class LockCoverPort {
  public:
    using StateSink = std::function<void(CoverState)>;
    using InputSink = std::function<void(const CoverInput&)>;

    LockCoverPort() = default;
    LockCoverPort(const LockCoverPort&) = delete;
    LockCoverPort& operator=(const LockCoverPort&) = delete;
    virtual ~LockCoverPort() = default;

    /// The two sinks; set before `raise`. State changes and keys typed on the cover run from the
    /// loop.
    virtual void setSinks(StateSink onState, InputSink onInput) = 0;
    /// Puts the cover up with `scene` (snapshot, map, grabs). Up already: shows `scene`.
    virtual void raise(const CoverScene& scene) = 0;
    /// Redraws with `scene` while up; nothing while down.
    virtual void show(const CoverScene& scene) = 0;
    /// Takes the cover down, releases the grabs and removes any retained cover.
    virtual void lower() = 0;
    virtual CoverState state() const = 0;
    /// Whether a cover left by an earlier instance is up now. It stays until `raise` has put this
    /// instance's picture on it, or `lower`.
    virtual bool retainedCover() const = 0;

    /// Gets ready for a lock that must be fast: whatever the first `raise` would start is started
    /// now (on X11 the parked holder and its spare). Nothing when ready or up.
    virtual void prepare() {}
    /// The password state for the cover to keep while the app is gone; sent at every change.
    virtual void keepPasswordState(const CoverPasswordState& state) { (void)state; }
    /// The state a cover left up by an earlier instance kept (its failures while alone), when
    /// there is such a cover to take over; nothing otherwise. `markerPath` and `backoff` are not
    /// part of it.
    virtual std::optional<CoverPasswordState> takeOverState() { return std::nullopt; }
    /// Hands the screen to the desktop's own locker: grabs released, the cover stays mapped but is
    /// no longer kept on top; `handedOver`. Nothing while down.
    virtual void letGo() {}
    /// Takes the screen back after `letGo`: on top, grabs taken again (`raising`, then `inForce`).
    virtual void holdAgain() {}
};

}  // namespace torva
