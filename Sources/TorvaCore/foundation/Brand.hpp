#pragma once
// The product's constants. Every other file takes names, identifiers and addresses from here.
// The bundle identifier doubles as the main app's session-bus name on Linux, so it is a valid
// D-Bus well-known name (dot-separated elements of letters, digits and '_', none starting with
// a digit).

#include <string_view>

namespace torva::Brand {

/// User-visible name, the data folder's name, the first word of the guard service's log line.
inline constexpr std::string_view name = "Kavra";
/// The main app's reverse-DNS identifier and, on Linux, its session-bus name.
inline constexpr std::string_view bundleIdentifier = "net.kavralabs.Kavra";
inline constexpr std::string_view urlScheme = "kavra";
inline constexpr std::string_view slug = "kavra";
/// The guard's service label: the bundle identifier followed by ".guard".
inline constexpr std::string_view guardLabel = "net.kavralabs.Kavra.guard";
inline constexpr std::string_view executable = "Kavra";
inline constexpr std::string_view guardExecutable = "KavraGuard";
inline constexpr std::string_view siteURL = "https://kavralabs.net/kavra/";
inline constexpr std::string_view appcastURL = "https://kavralabs.net/kavra/appcast.xml";

}  // namespace torva::Brand
