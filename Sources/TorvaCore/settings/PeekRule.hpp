#pragma once
// When a held Option key counts as a peek through a cover. The main app measures how long Option
// has been held and the time since the last key press and passes them in; whether peeking is
// allowed at all is the user's preference, which the caller consults first.
// Pure function; any thread; nothing fails.

namespace torva {

namespace PeekRule {

/// How long Option must be held before a peek starts, in seconds.
inline constexpr double hold = 0.25;

/// Whether a held Option key counts as a peek: Option is the only modifier down, it has been
/// held at least `hold`, and no other key was pressed since (`heldFor` <= `sinceKeyDown`).
bool active(bool optionOnly, double heldFor, double sinceKeyDown);

}  // namespace PeekRule

}  // namespace torva
