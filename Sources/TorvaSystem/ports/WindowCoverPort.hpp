#pragma once
// Port: Kavra's covers over parts of the desktop while no whole-screen lock is up, or beneath it:
// one over each window of a locked app, one over each window of a private app not in use, the
// focus blur (the whole screen beneath the front window) and the quick blur (the whole screen,
// above every app's window). On X11 each cover is an override-redirect window of the app's own,
// restacked sibling-relative to the window it covers, showing a blurred picture of that window
// read off screen (Composite), never a screenshot that could hold another cover; where a
// window's content cannot be read, an opaque cover in the look's tint. No cover takes a grab.
//
// `show` is given the whole set each time: covers it no longer names go, new ones come, the
// others follow their window's rectangle and place in the stacking. A cover never sits above the
// whole-screen lock's cover.
//
// A locked app's cover also asks for the password: a click on it is reported (`setInputSink`),
// its prompt is drawn as `WindowCover::prompt` says, and while the prompt is open the owner takes
// the keyboard with an active grab on the prompt's cover (`grabKeyboard`), so that the keys typed
// come back to the sink and reach no other client; the owner releases it when the prompt closes.
// The focus is taken off a locked app's window onto its cover (`takeFocus`), where keys go
// nowhere. A backend without these answers every grab with false and reports nothing, which
// leaves a locked app covered and never unlocked. One thread: the loop's; reports come from the
// loop.

#include <TorvaCore/foundation/Geometry.hpp>
#include <TorvaCore/settings/Looks.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

/// The password prompt on a locked app's cover. Never holds the password: only how many
/// characters of it are typed.
struct WindowCoverPrompt {
    /// The prompt shows (a field, the notices); closed, the cover shows the app's name, its icon
    /// and that a click unlocks.
    bool open = false;
    /// Characters typed so far: one dot each.
    std::size_t typedCharacters = 0;
    /// The password is being checked.
    bool checking = false;
    /// Under the field: "Wrong password", why the password cannot be checked; empty for none.
    std::string notice;
    /// The back-off's countdown ("Try again in 30 seconds"); empty for none.
    std::string countdown;
    /// PAM's messages during the check, the newest last.
    std::vector<std::string> messages;
    /// PAM's question while one waits for its answer (its own prompt); empty for none, and then
    /// the field takes the password.
    std::string question;
    /// The question's answer shows as typed (a one-time code): `visibleText` is that answer.
    bool questionVisible = false;
    std::string visibleText;

    bool operator==(const WindowCoverPrompt&) const = default;
};

/// What a person did on a locked app's cover.
struct WindowCoverInput {
    enum class Kind {
        /// A button press on the cover over `window`.
        click,
        /// While the keyboard is grabbed: the text a key typed, under the server's keyboard map.
        text,
        /// Backspace.
        erase,
        /// Return or Enter.
        submit,
        /// Escape.
        cancel,
    };
    Kind kind = Kind::click;
    /// The covered window whose cover it was on.
    std::uint32_t window = 0;
    /// `text`: the UTF-8 text, valid only during the call (the backend wipes its buffer after).
    std::string_view text;
};

struct WindowCover {
    enum class Kind {
        /// A window of a locked app: the blurred window, the app's name and icon, a lock symbol.
        appLock,
        /// A window of a private app not in use: the blurred window.
        privateApp,
        /// The whole screen beneath the front window, blurred.
        focusBlur,
        /// The whole screen above every app's window, blurred.
        quickBlur,
    };

    Kind kind = Kind::privateApp;
    /// appLock, privateApp: the covered window (the window list's "kCGWindowNumber") the cover
    /// sits right above; focusBlur: the front window it sits right beneath; quickBlur: 0.
    std::uint32_t window = 0;
    /// The area the cover spans, in window-server space (origin at the primary display's top
    /// left, y down); the whole screen for the blurs.
    Rect rect;
    OverlayLook look = OverlayLook::standardMode;
    /// appLock: the app's name, as its desktop entry gives it; empty otherwise.
    std::string label;
    /// appLock: the app's icon as an image file; empty for none.
    std::string iconPath;
    /// appLock: the password prompt; closed otherwise.
    WindowCoverPrompt prompt;

    bool operator==(const WindowCover&) const = default;
};

class WindowCoverPort {
  public:
    WindowCoverPort() = default;
    WindowCoverPort(const WindowCoverPort&) = delete;
    WindowCoverPort& operator=(const WindowCoverPort&) = delete;
    virtual ~WindowCoverPort() = default;

    /// The covers to have now, front-most first; every cover not among them goes.
    virtual void show(const std::vector<WindowCover>& covers) = 0;

    /// Whether the covers can show the covered windows' content, blurred (else they are opaque).
    virtual bool readsContent() const = 0;

    using InputSink = std::function<void(const WindowCoverInput&)>;
    /// Where clicks on appLock covers and the keys typed while the keyboard is grabbed go (empty:
    /// nowhere). Called from the loop.
    virtual void setInputSink(InputSink sink) { (void)sink; }
    /// Takes the keyboard with an active grab on the appLock cover over `window`: true when the
    /// server granted it (keys then go to the input sink only). False, and nothing held, when no
    /// such cover is up or the server refuses (another client holds a grab).
    virtual bool grabKeyboard(std::uint32_t window) {
        (void)window;
        return false;
    }
    /// Lets the keyboard go, if this port holds it.
    virtual void releaseKeyboard() {}
    /// `window`, a locked app's, has the input focus: the focus moves onto its appLock cover,
    /// where keys go nowhere (without such a cover, to no window at all).
    virtual void takeFocus(std::uint32_t window) { (void)window; }
};

}  // namespace torva
