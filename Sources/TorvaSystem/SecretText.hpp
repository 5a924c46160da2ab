#pragma once
// A password while it is typed and checked: bytes in memory that is locked against swapping
// (`mlock`), bounded in length, and wiped (`explicit_bzero`) when cleared, erased from, moved
// from or destroyed. It never grows: its capacity is fixed at `maxBytes`, so no copy of the text is
// ever left behind by a reallocation. It cannot be copied, printed or turned into a std::string.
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
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
    bool locked_ = false;
};

}  // namespace torva
