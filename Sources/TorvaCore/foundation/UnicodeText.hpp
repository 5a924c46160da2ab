#pragma once
// The two Unicode questions the settings and the shortcut rules ask of user text, answered with
// ICU's own tables: trimming white space (the White_Space property: spaces, tabs, line and
// paragraph separators, U+0085) and counting user-perceived characters (extended grapheme
// clusters, root locale). Pure; any thread.

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace torva::UnicodeText {

/// `text` without the white-space code points at either end.
icu::UnicodeString trimmed(const icu::UnicodeString& text);

/// The UTF-16 offset just after the first `count` extended grapheme clusters of `text` (its
/// length when it has fewer), or nothing when ICU's break rules cannot be loaded.
std::optional<std::int32_t> afterGraphemes(const icu::UnicodeString& text, std::size_t count);

}  // namespace torva::UnicodeText
