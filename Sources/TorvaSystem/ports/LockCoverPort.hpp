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
// Crashes: the cover's windows outlive the process that made them, so that the screen never
// shows between a crash and the next instance's cover. A new backend finds such covers
// (`retainedCover`), keeps them up until its own cover is mapped, then removes them; `lower`
// and the backend's destruction while lowered remove every cover. One thread: the loop's; state
// and input reports run from the loop.

#include <TorvaCore/settings/Looks.hpp>

#include <cstddef>
#include <functional>
#include <string>

namespace torva {

/// What the cover shows. Plain text: the cover lays it out and never shows the password itself.
struct CoverScene {
    OverlayLook look = OverlayLook::standardLock;
    /// The account's full name, else its short name.
    std::string userName;
    /// The account's picture as an image file; empty for none (the cover draws initials).
    std::string picturePath;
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
    /// Whether a cover left by an earlier instance is up now (it hides the screen but holds no
    /// grab). It stays until `raise` has mapped this instance's cover, or `lower`.
    virtual bool retainedCover() const = 0;
};

}  // namespace torva
