#pragma once
// One owner for every kind of handle the system hands out (a descriptor, an X connection, a
// shared-memory mapping, a cairo object): the handle, and a traits type that names its "none" value
// and how it is freed. Move-only; frees at most once; `release` gives the handle up.
//
//   struct FdTraits { static int none() { return -1; } static void free(int fd) { ::close(fd); } };
//   using ScopedFd = ScopedHandle<FdTraits>;
//
// Header only, no dependency beyond the standard library: the cover holder uses it too.

#include <unistd.h>

#include <utility>

namespace torva {

template <typename Traits>
class ScopedHandle {
  public:
    using Handle = decltype(Traits::none());

    ScopedHandle() = default;
    explicit ScopedHandle(Handle handle) : handle_(handle) {}
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    ~ScopedHandle() { reset(); }

    Handle get() const { return handle_; }
    bool valid() const { return handle_ != Traits::none(); }
    explicit operator bool() const { return valid(); }

    /// Frees the handle held (if any) and holds `handle`.
    void reset(Handle handle = Traits::none()) {
        Handle old = std::exchange(handle_, handle);
        if (old != Traits::none()) {
            Traits::free(old);
        }
    }
    /// Gives the handle up without freeing it.
    Handle release() { return std::exchange(handle_, Traits::none()); }

  private:
    Handle handle_ = Traits::none();
};

struct FdTraits {
    static constexpr int none() { return -1; }
    static void free(int fd) { ::close(fd); }
};
/// A file descriptor, closed with it.
using ScopedFd = ScopedHandle<FdTraits>;

}  // namespace torva
