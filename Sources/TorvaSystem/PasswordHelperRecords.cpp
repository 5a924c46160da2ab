#include <TorvaSystem/PasswordHelperRecords.hpp>

#include <TorvaCore/foundation/UnicodeText.hpp>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace torva::PasswordHelperRecords {

bool isOutputType(char type) {
    return type == info || type == error || type == hiddenQuestion || type == visibleQuestion ||
           type == unavailable;
}

void OutputReader::feed(std::string_view bytes) {
    if (broken_) {
        return;
    }
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

std::optional<Record> OutputReader::next() {
    if (broken_ || buffer_.size() - start_ < headerBytes) {
        return std::nullopt;
    }
    Header bytes{};
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(start_), headerBytes, bytes.begin());
    const char type = static_cast<char>(bytes[0]);
    const std::uint32_t length = announcedLength(bytes);
    if (!isOutputType(type) || length > maxPayload) {
        broken_ = true;
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
    }
    if (buffer_.size() - start_ - headerBytes < length) {
        return std::nullopt;
    }
    Record record{type, buffer_.substr(start_ + headerBytes, length)};
    start_ += headerBytes + length;
    return record;
}

std::string readableText(std::string_view raw, std::size_t limit) {
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece{raw.data(), static_cast<std::int32_t>(raw.size())});
    icu::UnicodeString kept;
    bool spaceDue = false;
    for (std::int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        const UChar32 c = text.char32At(at);
        const auto category = static_cast<UCharCategory>(u_charType(c));
        if (category == U_CONTROL_CHAR || category == U_LINE_SEPARATOR ||
            category == U_PARAGRAPH_SEPARATOR) {
            spaceDue = true;
            continue;
        }
        if (category == U_FORMAT_CHAR) {
            continue;
        }
        if (spaceDue) {
            kept.append(UChar32{' '});
            spaceDue = false;
        }
        kept.append(c);
    }
    const icu::UnicodeString trimmed = UnicodeText::trimmed(kept);
    std::string result;
    for (std::int32_t at = 0; at < trimmed.length(); at = trimmed.moveIndex32(at, 1)) {
        std::string character;
        icu::UnicodeString{trimmed.char32At(at)}.toUTF8String(character);
        if (result.size() + character.size() > limit) {
            break;
        }
        result += character;
    }
    while (!result.empty() && result.back() == ' ') {
        result.pop_back();  // a cut just after a space
    }
    return result;
}

}  // namespace torva::PasswordHelperRecords
