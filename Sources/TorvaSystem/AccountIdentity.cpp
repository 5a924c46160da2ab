/*
 * Works out an account's names and picture from what an `AccountPort` reports, with fallbacks at
 * each step. The names end at the numeric user ID, so they are not empty even without an account
 * record. `picture` tries its candidate files in order; `readPicture` reads each one whole and
 * accepts it only if `imageType` recognises its leading bytes, whatever the file is called.
 * Nothing is kept between calls.
 */
#include <TorvaSystem/AccountIdentity.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace torva::AccountIdentity {

namespace {

bool startsWith(std::string_view bytes, std::string_view prefix, std::size_t at = 0) {
    // The length test comes first because `substr` throws when `at` lies past the end; short input
    // simply doesn't match.
    return bytes.size() >= at + prefix.size() && bytes.substr(at, prefix.size()) == prefix;
}

using namespace std::string_view_literals;

// The header sizes a BMP's info header may have (core, info, v2 to v5).
bool isBmpInfoHeaderSize(std::string_view bytes) {
    // The size field occupies bytes 14 to 17, right after the 14-byte file header.
    if (bytes.size() < 18) {
        return false;
    }
    std::uint32_t size = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Little-endian, so 28 00 00 00 reads as 40. The step through unsigned char stops a byte
        // of 0x80 or more from being sign-extended over the higher bits.
        size |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[14 + i])) << (8 * i);
    }
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 ||
           size == 124;
}

// The file descriptor, closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    // A copy would close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool isBlank(char c) {
    // A fixed ASCII set, so the result does not depend on the locale, and negative char values are
    // harmless, unlike with `std::isspace`.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::optional<ImageType> imageType(std::string_view bytes) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n"sv)) {
        return ImageType::png;
    }
    if (startsWith(bytes, "\xff\xd8\xff"sv)) {
        return ImageType::jpeg;
    }
    if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv)) {
        return ImageType::gif;
    }
    // The `sv` suffix keeps the NUL inside the signature; as plain C strings these would end at it
    // and match on fewer bytes.
    if (startsWith(bytes, "II*\0"sv) || startsWith(bytes, "MM\0*"sv)) {
        return ImageType::tiff;
    }
    // Two letters alone would also match ordinary text, so the header size has to fit as well.
    if (startsWith(bytes, "BM"sv) && isBmpInfoHeaderSize(bytes)) {
        return ImageType::bmp;
    }
    // Bytes 4 to 7 hold the RIFF size, which is not checked.
    if (startsWith(bytes, "RIFF"sv) && startsWith(bytes, "WEBP"sv, 8)) {
        return ImageType::webp;
    }
    // The box size comes first, then "ftyp", then the major brand in bytes 8 to 11, hence the
    // minimum of 12. Compatible brands listed after it are not considered.
    if (startsWith(bytes, "ftyp"sv, 4) && bytes.size() >= 12) {
        const std::string_view brand = bytes.substr(8, 4);
        for (const std::string_view heif :
             {"heic"sv, "heix"sv, "hevc"sv, "hevx"sv, "heim"sv, "heis"sv, "mif1"sv, "msf1"sv}) {
            if (brand == heif) {
                return ImageType::heic;
            }
        }
        if (brand == "avif"sv || brand == "avis"sv) {
            return ImageType::avif;
        }
    }
    return std::nullopt;
}

std::string fullNameFromGecos(std::string_view gecos) {
    // Without a comma `find` gives npos and the whole text is taken. "Guest User ,Room 4" gives
    // "Guest User" once trimmed.
    std::string_view name = gecos.substr(0, gecos.find(','));
    while (!name.empty() && isBlank(name.front())) {
        name.remove_prefix(1);
    }
    while (!name.empty() && isBlank(name.back())) {
        name.remove_suffix(1);
    }
    return std::string{name};
}

std::string loginName(AccountPort& port) {
    if (const auto account = port.currentAccount(); account && !account->loginName.empty()) {
        return account->loginName;
    }
    return std::to_string(::getuid());
}

std::string fullName(AccountPort& port) {
    const auto account = port.currentAccount();
    if (!account) {
        return std::to_string(::getuid());
    }
    std::string name = fullNameFromGecos(account->gecos);
    if (!name.empty()) {
        return name;
    }
    return account->loginName.empty() ? std::to_string(::getuid()) : account->loginName;
}

std::optional<AccountPicture> readPicture(const std::filesystem::path& file) {
    // Non-blocking, so that a FIFO or device in the picture's place cannot hold the caller.
    const Descriptor file_{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file_.fd < 0) {
        return std::nullopt;
    }
    struct stat status {};
    // Asked of the open descriptor, not the path, so the checks apply to the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(file_.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<std::uint64_t>(status.st_size) > maxPictureSize) {
        return std::nullopt;
    }
    // Read to the end, but never more than the cap: a file that grew past it does not count.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    // The buffer has one byte more than the reported size, so an unchanged file needs no growth:
    // for 1000 bytes the first read can fill 1000 of 1001, and the next asks for one byte and gets
    // 0.
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // A full buffer larger than the cap proves that the file holds more than the cap.
            if (bytes.size() > maxPictureSize) {
                return std::nullopt;
            }
            // The buffer is at most the cap here, so this always adds at least one byte, and the
            // read below never asks for zero bytes; a result of 0 therefore means end of file.
            bytes.resize(std::min(bytes.size() * 2, maxPictureSize + 1));
        }
        const ssize_t n = ::read(file_.fd, bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        used += static_cast<std::size_t>(n);
    }
    // Cuts off the unused zero bytes, so that the type check and the caller see only what was
    // read.
    bytes.resize(used);
    const auto type = imageType(bytes);
    if (!type) {
        return std::nullopt;
    }
    return AccountPicture{std::move(bytes), *type, file};
}

std::optional<AccountPicture> picture(AccountPort& port, const std::filesystem::path& iconsFolder) {
    const auto account = port.currentAccount();
    const std::string login =
        account && !account->loginName.empty() ? account->loginName : std::string{};
    // An empty name must not reach the join below, which would then name the icons folder itself.
    if (!login.empty()) {
        if (const auto icon = port.serviceIconFile(login)) {
            // A file that can't be read or isn't a known image falls through to the next
            // candidate.
            if (auto found = readPicture(*icon)) {
                return found;
            }
        }
        // A login name is one path component; one that is not cannot name a file in the folder.
        if (login.find('/') == std::string::npos && login != "." && login != "..") {
            if (auto found = readPicture(iconsFolder / login)) {
                return found;
            }
        }
    }
    // Also tried when the login name is empty. A relative home would be resolved from the current
    // directory, so it is ignored.
    if (account && account->home.is_absolute()) {
        return readPicture(account->home / ".face");
    }
    return std::nullopt;
}

}  // namespace torva::AccountIdentity
