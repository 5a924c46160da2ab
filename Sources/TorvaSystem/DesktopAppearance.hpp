#pragma once
// How the desktop asks apps to look, decided from the places that publish it
// (AppearanceSettingPort): the desktop portal first, then the X display's settings manager, then
// light with normal contrast. Each setting is decided on its own: a portal that says nothing of
// the colour scheme (none runs, it has not answered yet, it answers "no preference" or something
// unreadable) leaves the colour scheme to the settings manager, whatever it says of contrast.
// Higher contrast is what the covers honour as reduced transparency.
//
// The settings manager has no colour-scheme setting of its own; it names the theme programs draw
// with (`Net/ThemeName`), and `fromThemeName` reads the name as the themes are named:
//
// - The name is cut into words at every character that is not an ASCII letter or digit, and
//   between a lower-case letter and the upper-case letter after it ("Adwaita-dark",
//   "Mint-Y-Dark-Aqua", "Materia_dark compact", "BreezeDark").
// - Dark: a word, ignoring case, is "dark" or "darkest" ("Adwaita-dark", "Arc-Dark",
//   "Yaru-blue-dark", "Orchis-Dark-Compact", "Flat-Remix-GTK-Blue-Darkest"). A word that only
//   begins with it is not: "Darker" names light themes with dark title bars ("Arc-Darker",
//   "Mint-Y-Darker"), and "Darkly" is a name of its own. Themes that are dark without saying so
//   ("Nordic", "Dracula") cannot be told by their names and count as light.
// - Higher contrast: the words "high" and "contrast" side by side, in either order
//   ("HighContrast", "ContrastHighLargePrint"); such a theme is dark when a word is "inverse"
//   ("HighContrastInverse").
//
// Pure functions, and a port over two sources that it watches from its first use. Never throws.

#include <TorvaSystem/ports/AppearancePort.hpp>
#include <TorvaSystem/ports/AppearanceSettingPort.hpp>

#include <memory>
#include <string_view>

namespace torva::DesktopAppearance {

/// What a theme's name says of it, as above: dark or light, higher or normal contrast (a name
/// always says both).
PublishedAppearance fromThemeName(std::string_view name);

/// Each setting as the portal says it, else as the settings manager says it, else light and
/// normal contrast.
Appearance decide(const PublishedAppearance& portal, const PublishedAppearance& settingsManager);

/// `decide` over the two sources, as an AppearancePort: it starts watching both at its first
/// call and answers from what they last said; its watchers are called when the decision
/// changes. Both sources must outlive it.
std::unique_ptr<AppearancePort> make(AppearanceSettingPort& portal,
                                     AppearanceSettingPort& settingsManager);

}  // namespace torva::DesktopAppearance
