#include <TorvaSystem/SecretText.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace torva {

namespace {

bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) == 0x80U;
}

/// The bytes a UTF-8 sequence starting with `lead` spans by its first byte (1 for anything that
/// starts no longer sequence).
std::size_t sequenceLength(char lead) {
    const auto byte = static_cast<unsigned char>(lead);
    if ((byte & 0xE0U) == 0xC0U) {
        return 2;
    }
    if ((byte & 0xF0U) == 0xE0U) {
        return 3;
    }
    if ((byte & 0xF8U) == 0xF0U) {
        return 4;
    }
    return 1;
}

/// Whole pages of their own: mlock and munlock work on pages, so memory shared with other
/// allocations would be unlocked by the first of them to go.
std::size_t mappedBytes() {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t size = page > 0 ? static_cast<std::size_t>(page) : 4096;
    return (SecretText::maxBytes + size - 1) / size * size;
}

}  // namespace

SecretText::SecretText() {
    allocate();
}

SecretText::SecretText(SecretText&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      locked_(std::exchange(other.locked_, false)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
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
        ::munlock(bytes_, mappedBytes());
    }
    ::munmap(bytes_, mappedBytes());
}

void SecretText::allocate() {
    const std::size_t length = mappedBytes();
    void* memory =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::bad_alloc();
    }
    // Neither in a core dump nor in a child made by fork.
    ::madvise(memory, length, MADV_DONTDUMP);
    ::madvise(memory, length, MADV_WIPEONFORK);
    bytes_ = static_cast<char*>(memory);
    locked_ = ::mlock(bytes_, length) == 0;
}

bool SecretText::append(std::string_view text) {
    if (text.size() > maxBytes - size_) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    if (bytes_ == nullptr) {
        allocate();  // moved from
    }
    std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
    return true;
}

bool SecretText::eraseLast() {
    if (size_ == 0) {
        return false;
    }
    // The last character is the sequence of the nearest lead byte within reach, when the bytes
    // after it belong to it; anything else (a stray continuation byte) goes alone.
    std::size_t end = size_ - 1;
    for (std::size_t back = 0; back < 4 && back < size_; ++back) {
        const std::size_t at = size_ - 1 - back;
        if (!isContinuation(bytes_[at])) {
            if (sequenceLength(bytes_[at]) > back) {
                end = at;
            }
            break;
        }
    }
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
    // The same sequences as eraseLast takes, read from the front.
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < size_) {
        std::size_t next = at + 1;
        if (!isContinuation(bytes_[at])) {
            const std::size_t end = at + sequenceLength(bytes_[at]);
            while (next < size_ && next < end && isContinuation(bytes_[next])) {
                ++next;
            }
        }
        ++count;
        at = next;
    }
    return count;
}

}  // namespace torva
