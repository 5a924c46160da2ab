/*
 * Trims white space and finds grapheme boundaries in UTF-16 text through ICU, stepping by whole
 * code points or clusters so that a surrogate pair is not split.
 */
#include <TorvaCore/foundation/UnicodeText.hpp>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>

#include <memory>

namespace torva::UnicodeText {

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    std::int32_t start = 0;
    std::int32_t end = text.length();
    while (start < end && u_isUWhiteSpace(text.char32At(start))) {
        start = text.moveIndex32(start, 1);
    }
    // For text of nothing but white space, start has already reached end, so this loop is skipped
    // and the result is empty.
    while (end > start) {
        const std::int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) {
            break;
        }
        end = previous;
    }
    return icu::UnicodeString{text, start, end - start};
}

std::optional<std::int32_t> afterGraphemes(const icu::UnicodeString& text, std::size_t count) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters{
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)};
    if (U_FAILURE(status) || !characters) {
        return std::nullopt;
    }
    characters->setText(text);
    std::int32_t boundary = characters->first();
    // A count of 0 leaves the boundary at 0. For "ab" and a count of 5, the third next() gives
    // DONE, which ends the loop and becomes the length, 2.
    for (std::size_t n = 0; n < count && boundary != icu::BreakIterator::DONE; ++n) {
        boundary = characters->next();
    }
    return boundary == icu::BreakIterator::DONE ? text.length() : boundary;
}

}  // namespace torva::UnicodeText
