#pragma once
// A password while it is typed and checked: bytes in memory that is locked against swapping
// (`mlock`) and left out of core dumps and forked children, bounded in length, and wiped
// (`explicit_bzero`) when cleared, erased from or destroyed; moving hands the memory over and
// leaves an empty text that takes new input. It never grows: its capacity is fixed at `maxBytes`,
// in pages of its own, so no copy of the text is ever left behind by a reallocation and no other
// allocation shares (or unlocks) its pages. It cannot be copied, printed or turned into a
// std::string.
//
// Locking the memory can fail (RLIMIT_MEMLOCK); the text then still works and `isLocked()`
// says so. One thread at a time.

#include <cstddef>
#include <string_view>

namespace torva {

class SecretText {
  public:
    /// The longest password taken, in bytes; input beyond it is refused.
    static constexpr std::size_t maxBytes = 512;

    SecretText();
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText();

    /// Adds UTF-8 `text` at the end. False, and nothing added, when it would pass `maxBytes`.
    bool append(std::string_view text);
    /// Removes the last character (a whole UTF-8 sequence). False when empty.
    bool eraseLast();
    /// Wipes and empties.
    void clear();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    /// Characters typed (UTF-8 sequences), for drawing one dot per character.
    std::size_t characters() const;
    /// The bytes, valid until the next change. Hand them only to the password check.
    std::string_view reveal() const { return {bytes_, size_}; }
    bool isLocked() const { return locked_; }

  private:
    void allocate();

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

}  // namespace torva
