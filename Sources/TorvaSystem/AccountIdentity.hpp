#pragma once
// The name and picture of the user running the process, for the lock cover. Takes no decisions
// about the cover and keeps nothing: every call asks again.
//
// Name: the full name of the account's comment field (GECOS), which is the text before its
// first comma, with surrounding white space removed; the login name when that is empty or the
// account cannot be read; never empty while the process has a user id (the last resort is the
// numeric id).
//
// Picture, the first of these that is an image: the file the account service names for the user,
// the file named after the login name in the account service's icons folder, the home folder's
// ".face". A candidate counts only when it is a regular file of at most `maxPictureSize` bytes
// whose first bytes are those of a known image type; it is opened without waiting (a FIFO in its
// place is refused, not read) and read whole. Nothing when no candidate counts.
//
// Never fails. One thread at a time (the port's).

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaSystem/ports/AccountPort.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace torva {

/// Image file types, as recognised from a file's first bytes.
enum class ImageType { png, jpeg, gif, tiff, bmp, webp, heic, avif };

template <>
struct EnumCases<ImageType> {
    static constexpr std::array values{
        std::pair{ImageType::png, std::string_view{"png"}},
        std::pair{ImageType::jpeg, std::string_view{"jpeg"}},
        std::pair{ImageType::gif, std::string_view{"gif"}},
        std::pair{ImageType::tiff, std::string_view{"tiff"}},
        std::pair{ImageType::bmp, std::string_view{"bmp"}},
        std::pair{ImageType::webp, std::string_view{"webp"}},
        std::pair{ImageType::heic, std::string_view{"heic"}},
        std::pair{ImageType::avif, std::string_view{"avif"}},
    };
};

/// An account picture: the file's bytes and their type.
struct AccountPicture {
    std::string bytes;
    ImageType type;
    /// The file it was read from.
    std::filesystem::path source;

    bool operator==(const AccountPicture&) const = default;
};

namespace AccountIdentity {

/// Pictures larger than this are not read (account pictures are small; the service itself keeps
/// them well under 1 MiB).
inline constexpr std::size_t maxPictureSize = 8 * 1024 * 1024;

/// The account service's icons folder on Linux.
inline const std::filesystem::path defaultIconsFolder = "/var/lib/AccountsService/icons";

/// The image type of a file that starts with `bytes`; nothing when it is not one of ImageType.
std::optional<ImageType> imageType(std::string_view bytes);

/// The full name in a GECOS field: the text before the first comma, trimmed.
std::string fullNameFromGecos(std::string_view gecos);

/// The login name of the current user: the record's, else the numeric user id.
std::string loginName(AccountPort& port);

/// The name to show for the current user.
std::string fullName(AccountPort& port);

/// The current user's picture, looked for as described above, the icons folder being
/// `iconsFolder`.
std::optional<AccountPicture> picture(
    AccountPort& port, const std::filesystem::path& iconsFolder = defaultIconsFolder);

/// A picture file read under the rules above; nothing when it does not count.
std::optional<AccountPicture> readPicture(const std::filesystem::path& file);

}  // namespace AccountIdentity
}  // namespace torva
