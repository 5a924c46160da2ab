/*
 * Keeps UTF-8 text in one zeroed buffer of fixed size, so adding text never reallocates. Appending
 * takes a piece whole or refuses it, while erasing and counting find character starts by skipping
 * continuation bytes. Erased bytes are wiped before the size shrinks, and the destructor wipes the
 * full capacity.
 */
#include <TorvaSystem/SecretText.hpp>

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace torva {

namespace {

bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

}  // namespace

SecretText::SecretText() {
    bytes_ = static_cast<char*>(std::calloc(maxBytes, 1));
    if (bytes_ == nullptr) {
        throw std::bad_alloc();
    }
    locked_ = ::mlock(bytes_, maxBytes) == 0;
}

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        // The old buffer moves into gone, whose destructor wipes and frees it when this block
        // ends.
        SecretText gone(std::move(*this));
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        locked_ = std::exchange(other.locked_, false);
    }
    return *this;
}

SecretText::~SecretText() {
    if (bytes_ == nullptr) {
        return;
    }
    ::explicit_bzero(bytes_, maxBytes);
    if (locked_) {
        ::munlock(bytes_, maxBytes);
    }
    std::free(bytes_);
}

bool SecretText::append(std::string_view text) {
    // size_ stays within maxBytes, so this subtraction cannot wrap: with 510 bytes held, 2 more
    // fit and 3 are refused.
    if (bytes_ == nullptr || text.size() > maxBytes - size_) {
        return false;
    }
    std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
    return true;
}

bool SecretText::eraseLast() {
    if (size_ == 0) {
        return false;
    }
    std::size_t end = size_;
    // For bytes 0x61 0xC3 0xA9, end steps from 3 down to 1, the lead byte, so 0x61 remains.
    do {
        --end;
    } while (end > 0 && isContinuation(bytes_[end]));
    ::explicit_bzero(bytes_ + end, size_ - end);
    size_ = end;
    return true;
}

void SecretText::clear() {
    if (bytes_ != nullptr) {
        ::explicit_bzero(bytes_, size_);
    }
    size_ = 0;
}

std::size_t SecretText::characters() const {
    std::size_t count = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        count += isContinuation(bytes_[i]) ? 0U : 1U;
    }
    return count;
}

}  // namespace torva
