#pragma once
// The records that the password check and its helper program (kavra-auth) exchange over the
// helper's standard input and output, both ways the same frame:
//
//     [1 byte type][4 bytes payload length, big-endian][payload, at most maxPayload bytes]
//
// Caller → helper: `P` the typed password (the first record, required), `A` the answer to the
// helper's latest question (only when asked). Helper → caller: `I` and `E` PAM's info and error
// messages, `H` a hidden question (PAM_PROMPT_ECHO_OFF) and `V` a visible one
// (PAM_PROMPT_ECHO_ON) with PAM's prompt, `U` why the check cannot be made (just before exit
// status 2). A longer payload is refused by its reader, never read.
//
// The helper links nothing of ours but SecretText: what it needs here is inline. The reader of
// the helper's output and the cleaning of its texts, for the password check, are in the .cpp.

#include <TorvaSystem/SecretText.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torva::PasswordHelperRecords {

// Caller → helper.
inline constexpr char password = 'P';
inline constexpr char answer = 'A';
// Helper → caller.
inline constexpr char info = 'I';
inline constexpr char error = 'E';
inline constexpr char hiddenQuestion = 'H';
inline constexpr char visibleQuestion = 'V';
inline constexpr char unavailable = 'U';

inline constexpr std::size_t headerBytes = 5;
inline constexpr std::size_t maxPayload = SecretText::maxBytes;

/// The helper's reason when PAM asks a question that nobody answers: the caller closed the
/// helper's input (it has no way to show a question), or PAM asked something of a kind the
/// protocol does not carry.
inline constexpr const char* unanswerableReason = "PAM asked a question the cover cannot show.";

using Header = std::array<unsigned char, headerBytes>;

/// The header of a record of `type` with a payload of `length` bytes (at most maxPayload).
constexpr Header header(char type, std::size_t length) {
    const auto size = static_cast<std::uint32_t>(length);
    return {static_cast<unsigned char>(type), static_cast<unsigned char>(size >> 24U),
            static_cast<unsigned char>(size >> 16U), static_cast<unsigned char>(size >> 8U),
            static_cast<unsigned char>(size)};
}

/// The payload length a header announces (it may be far more than maxPayload).
constexpr std::uint32_t announcedLength(const Header& bytes) {
    return (std::uint32_t{bytes[1]} << 24U) | (std::uint32_t{bytes[2]} << 16U) |
           (std::uint32_t{bytes[3]} << 8U) | std::uint32_t{bytes[4]};
}

/// One record of the helper's output. Its payload is PAM's text as the helper sent it: outside
/// input, to be shown only through `readableText`.
struct Record {
    char type = info;
    std::string payload;

    bool operator==(const Record&) const = default;
};

/// The helper's output, read as it comes in pieces of any size. Whole records come out in order;
/// the first header that breaks the protocol (a type the helper never sends, a payload over
/// maxPayload) ends the reading for good: nothing after it is taken.
class OutputReader {
  public:
    /// Takes the next bytes of the output (ignored once broken).
    void feed(std::string_view bytes);
    /// The next whole record, if one has come.
    std::optional<Record> next();
    /// Whether the output broke the protocol.
    bool broken() const { return broken_; }
    /// Whether part of a record has come and the rest not yet.
    bool midRecord() const { return !broken_ && start_ < buffer_.size(); }

  private:
    std::string buffer_;
    std::size_t start_ = 0;
    bool broken_ = false;
};

/// The types the helper sends.
bool isOutputType(char type);

/// `raw` as text a person may read: ill-formed UTF-8 as U+FFFD, each run of control characters
/// and line or paragraph separators one space, format characters (such as direction overrides)
/// left out, no white space at either end, cut to whole characters of at most `limit` bytes.
std::string readableText(std::string_view raw, std::size_t limit = maxPayload);

}  // namespace torva::PasswordHelperRecords
