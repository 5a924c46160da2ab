// The password check's helper's output: its first byte picks the size of the pieces the rest
// arrives in. The reader gives exactly the records the bytes hold, in order, whatever the pieces:
// framed again they are the bytes it took, and it stops only at the end, inside a record, or at
// a header that breaks the protocol. Every text cleaned from a payload is valid UTF-8 without
// control characters, within its limit, and cleans to itself.

#include <TorvaSystem/PasswordHelperRecords.hpp>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <string>
#include <vector>

#include "FuzzSupport.hpp"

using namespace torva;
namespace Records = PasswordHelperRecords;

namespace {

std::string frame(const Records::Record& record) {
    const auto header = Records::header(record.type, record.payload.size());
    return std::string(header.begin(), header.end()) + record.payload;
}

void checkText(const std::string& payload, std::size_t limit) {
    const std::string text = Records::readableText(payload, limit);
    FUZZ_CHECK(text.size() <= limit);
    FUZZ_CHECK(Records::readableText(text, limit) == text);
    const auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece{text.data(), static_cast<std::int32_t>(text.size())});
    std::string again;
    unicode.toUTF8String(again);
    FUZZ_CHECK(again == text);  // well-formed: nothing was replaced
    for (std::int32_t at = 0; at < unicode.length(); at = unicode.moveIndex32(at, 1)) {
        FUZZ_CHECK(u_charType(unicode.char32At(at)) != U_CONTROL_CHAR);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 32 + 1;
    const std::string_view output{reinterpret_cast<const char*>(data) + 1, size - 1};

    Records::OutputReader reader;
    std::vector<Records::Record> records;
    for (std::size_t at = 0; at < output.size(); at += piece) {
        reader.feed(output.substr(at, piece));
        while (auto record = reader.next()) {
            records.push_back(std::move(*record));
        }
    }
    std::string taken;
    for (const auto& record : records) {
        FUZZ_CHECK(Records::isOutputType(record.type));
        FUZZ_CHECK(record.payload.size() <= Records::maxPayload);
        taken += frame(record);
        checkText(record.payload, Records::maxPayload);
        checkText(record.payload, 300);
    }
    FUZZ_CHECK(output.substr(0, taken.size()) == taken);
    const std::string_view rest = output.substr(taken.size());
    if (reader.broken()) {
        FUZZ_CHECK(rest.size() >= Records::headerBytes);
        Records::Header header{};
        for (std::size_t i = 0; i < header.size(); ++i) {
            header[i] = static_cast<unsigned char>(rest[i]);
        }
        FUZZ_CHECK(!Records::isOutputType(rest[0]) ||
                   Records::announcedLength(header) > Records::maxPayload);
    } else {
        FUZZ_CHECK(reader.midRecord() == !rest.empty());
    }
    return 0;
}
