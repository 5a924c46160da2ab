#pragma once
// The lock marker: the one piece of state the main app and the crash guard share. The main app
// writes it when a lock begins and clears it when the lock ends; the guard only reads it, to learn
// whether the main app died while locked. The marker names the boot session it was written in, so
// a marker left from an earlier boot is recognised as stale.
//
// File format ("state.json"): UTF-8 JSON, one compact object, keys in this order when written:
//   {"lockedAt":"2025-03-01T08:30:00Z","bootSession":"<id>","failures":0}
// "lockedAt" is an ISO 8601 internet date-time in UTC with whole seconds (a fraction is dropped
// on writing); "failures" a 64-bit integer. Readers need all three keys, ignore other keys, and
// do not depend on order or whitespace.
//
// The store keeps nothing in memory: every call goes to the file. Writes are whole-file atomic
// replacements (AtomicFile.hpp), so the guard in another process never reads a partial marker.
// Any thread; calls on one store are not ordered against each other.

#include <TorvaCore/foundation/Date.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace torva {

struct LockMarker {
    Date lockedAt;
    std::string bootSession;
    std::int64_t failures = 0;

    bool operator==(const LockMarker&) const = default;

    /// The file's bytes. Throws std::invalid_argument for a date the format cannot hold.
    std::string encoded() const;
    /// Never throws: anything that is not a marker gives nothing.
    static std::optional<LockMarker> decode(std::string_view bytes);
};

std::ostream& operator<<(std::ostream& out, const LockMarker& marker);

class LockMarkerStore {
  public:
    /// Files larger than this are not markers; `read()` reads no more than this.
    static constexpr std::size_t readLimit = 64 * 1024;

    explicit LockMarkerStore(std::filesystem::path url) : url_(std::move(url)) {}

    const std::filesystem::path& url() const { return url_; }

    /// Creates the folder (with missing parents), encodes, writes the whole file atomically.
    /// Throws the error of the failing step unchanged (filesystem_error, system_error,
    /// invalid_argument for a date that cannot be encoded); on failure the old file is kept.
    void write(const LockMarker& marker) const;

    /// Never fails: a missing, unreadable, oversized, non-regular or undecodable file gives
    /// nothing.
    std::optional<LockMarker> read() const;

    /// Removes the file. Never fails; errors are ignored, and a folder in its place is left.
    void clear() const;

    /// The marker as `read()` gives it, only when its boot session equals `bootSession`.
    /// A stale marker is neither removed nor changed.
    std::optional<LockMarker> activeMarker(std::string_view bootSession) const;

  private:
    std::filesystem::path url_;
};

}  // namespace torva
