// Soak run of the lock marker's atomic replacement across processes.
//
// A writer process rewrites the marker in a loop (markers of varying length) and is killed with
// SIGKILL at random moments, then started again, thousands of times; a reader process reads and
// decodes the marker continuously. At the end one more write is made and the folder is checked
// for leftover temporary files.
//
// Usage: MarkerSoak [KILLS]   (default 3000). Exits 0 when no read was partial or undecodable
// and no temporary file survived the last write; prints the counts.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <TorvaCore/foundation/AtomicFile.hpp>
#include <TorvaCore/guard/LockMarker.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using torva::LockMarker;
using torva::LockMarkerStore;

LockMarker markerNumber(std::int64_t n) {
    // Boot sessions of different lengths, so that a torn read cannot look like a whole marker.
    return LockMarker{torva::dateFromUnixSeconds(1740817800.0 + double(n % 100000)),
                      std::string(1 + std::size_t(n % 200), char('a' + n % 26)), n};
}

[[noreturn]] void writerLoop(const LockMarkerStore& store, std::int64_t start) {
    for (std::int64_t n = start;; ++n) {
        store.write(markerNumber(n));
    }
}

struct ReaderCounts {
    long reads = 0;
    long decoded = 0;
    long undecodable = 0;
    long missing = 0;
};

[[noreturn]] void readerLoop(const LockMarkerStore& store, int stopFd, int resultFd) {
    ReaderCounts counts;
    while (true) {
        pollfd stop{stopFd, POLLIN, 0};
        if (::poll(&stop, 1, 0) > 0) {
            break;
        }
        ++counts.reads;
        const auto bytes = torva::readFileBounded(store.url(), LockMarkerStore::readLimit);
        if (!bytes) {
            ++counts.missing;
            continue;
        }
        const auto marker = LockMarker::decode(*bytes);
        if (marker && *marker == markerNumber(marker->failures)) {
            ++counts.decoded;
        } else {
            ++counts.undecodable;
        }
    }
    if (::write(resultFd, &counts, sizeof counts) != sizeof counts) {
        ::_exit(3);
    }
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const long kills = argc > 1 ? std::atol(argv[1]) : 3000;
    char pattern[] = "/tmp/torva-soak.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::filesystem::path folder{pattern};
    const LockMarkerStore store{folder / "Kavra" / "state.json"};
    store.write(markerNumber(0));

    int stop[2], result[2];
    if (::pipe(stop) != 0 || ::pipe(result) != 0) {
        return 2;
    }
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::close(stop[1]);
        readerLoop(store, stop[0], result[1]);
    }
    ::close(stop[0]);

    std::mt19937 random{20261216};
    std::uniform_int_distribution<int> delayMicroseconds{0, 3000};
    long strayAfterKills = 0;
    for (long k = 0; k < kills; ++k) {
        const pid_t writer = ::fork();
        if (writer == 0) {
            writerLoop(store, k * 1000);
        }
        ::usleep(useconds_t(delayMicroseconds(random)));
        ::kill(writer, SIGKILL);
        ::waitpid(writer, nullptr, 0);
    }
    for (const auto& entry : std::filesystem::directory_iterator(store.url().parent_path())) {
        strayAfterKills += entry.path().filename() != "state.json";
    }
    store.write(markerNumber(1));
    long strayAfterWrite = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store.url().parent_path())) {
        strayAfterWrite += entry.path().filename() != "state.json";
    }

    ::close(stop[1]);
    ReaderCounts counts;
    const bool gotCounts = ::read(result[0], &counts, sizeof counts) == sizeof counts;
    ::waitpid(reader, nullptr, 0);
    std::filesystem::remove_all(folder);

    std::printf(
        "marker soak: %ld writer kills; reader: %ld reads, %ld whole markers, %ld undecodable, "
        "%ld missing; temporary files left by killed writers: %ld, after the next write: %ld\n",
        kills, counts.reads, counts.decoded, counts.undecodable, counts.missing, strayAfterKills,
        strayAfterWrite);
    const bool ok = gotCounts && counts.undecodable == 0 && counts.missing == 0 &&
                    counts.decoded > 0 && strayAfterWrite == 0;
    std::puts(ok ? "marker soak: PASS" : "marker soak: FAIL");
    return ok ? 0 : 1;
}
