// The readers of files through real files: the lock marker store, the attempt log and the
// persistent user-defaults store, each over a file holding the input's bytes. A file reads as
// exactly what its bytes decode to (or as nothing, an empty log, an empty domain), and a store
// that saves over a damaged domain file keeps that file aside, byte for byte, and writes a domain
// that reads back.

#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaCore/lock/AttemptLog.hpp>
#include <TorvaCore/settings/PropertyList.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "FuzzSupport.hpp"

using namespace torva;
namespace fs = std::filesystem;

namespace {

/// One folder for the whole run, emptied before each input and removed at exit.
class Workspace {
  public:
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "torva-fuzz.XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& fresh() {
        for (const auto& entry : fs::directory_iterator{path_}) {
            fs::remove_all(entry.path());
        }
        return path_;
    }

  private:
    fs::path path_;
};

void put(const fs::path& path, std::string_view bytes) {
    std::ofstream out{path, std::ios::binary};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

std::string contents(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Workspace workspace;
    const fs::path& folder = workspace.fresh();
    const std::string_view bytes{reinterpret_cast<const char*>(data), size};

    const LockMarkerStore markers{folder / "state.json"};
    put(markers.url(), bytes);
    const auto marker = markers.read();
    FUZZ_CHECK(marker ==
               (size <= LockMarkerStore::readLimit ? LockMarker::decode(bytes) : std::nullopt));

    const fs::path attempts = folder / "attempts.json";
    put(attempts, bytes);
    const AttemptLog log = AttemptLog::load(attempts);
    FUZZ_CHECK(log == (size <= AttemptLog::readLimit
                           ? AttemptLog::decode(bytes).value_or(AttemptLog{})
                           : AttemptLog{}));

    const std::string domain = "net.kavralabs.Kavra";
    const fs::path domainFile = folder / (domain + ".plist");
    put(domainFile, bytes);
    const auto decoded = PropertyList::decode(bytes);
    const bool isDomain = decoded && decoded->dictionary();
    const PropertyValue::Dictionary expected =
        isDomain ? *decoded->dictionary() : PropertyValue::Dictionary{};
    {
        PersistentUserDefaults store{folder, domain};
        FUZZ_CHECK(fuzz::sameValue(store.dictionaryRepresentation(), expected));
        store.setObject("fuzz.written", std::int64_t{7});
        store.synchronize();
    }
    if (!isDomain) {
        // The damaged file was moved aside untouched, not overwritten.
        FUZZ_CHECK(contents(folder / (domain + ".plist.corrupt")) == bytes);
    }
    PropertyValue::Dictionary withKey = expected;
    withKey.insert_or_assign("fuzz.written", std::int64_t{7});
    const PersistentUserDefaults reread{folder, domain};
    FUZZ_CHECK(fuzz::sameValue(reread.dictionaryRepresentation(), withKey));
    return 0;
}
