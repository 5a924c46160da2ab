/*
 * Tests the small JSON file that holds a LockMarker, and the choice of the data folder.
 * LockMarkerStore writes, reads, filters by boot session and clears the file at one path; content
 * or paths it cannot use read as no marker, whereas a failed write throws. The file tests each
 * work in a TempFolder of their own and compare with the shared sample, whose 1740817800 seconds
 * are 2025-03-01T08:30:00Z. The data folder test only compares paths and needs no files.
 */
#include <gtest/gtest.h>
#include <TorvaCore/foundation/DataFolder.hpp>
#include <TorvaCore/guard/LockMarker.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "TempFolder.hpp"

namespace torva {
namespace {

namespace fs = std::filesystem;

const LockMarker sample{dateFromUnixSeconds(1740817800), "0e3f6c1a-6b2d-4d8e-9a51-2f7c0d9b8e11", 3};

// Plants raw bytes without going through the store, so that malformed files can be tested. The
// parent folders come first because an ofstream does not create them.
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream{path, std::ios::binary} << bytes;
}

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string contents(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(LockMarker, WritesTheExactFileFormat) {
    test::TempFolder temp;
    // The Kavra folder does not exist yet, so write has to create it.
    const LockMarkerStore store{temp / "Kavra" / "state.json"};
    store.write(sample);
    // The comparison is byte for byte: key order, the lack of white space and the missing final
    // newline are all part of the format.
    EXPECT_EQ(contents(store.url()),
              R"({"lockedAt":"2025-03-01T08:30:00Z",)"
              R"("bootSession":"0e3f6c1a-6b2d-4d8e-9a51-2f7c0d9b8e11","failures":3})");
    EXPECT_EQ(store.read(), sample);
}

TEST(LockMarker, WholeSecondsOnlySurviveARoundTrip) {
    test::TempFolder temp;
    const LockMarkerStore store{temp / "state.json"};
    LockMarker fractional = sample;
    // The file stores whole seconds, so the .75 is dropped and the marker read back equals sample,
    // not fractional.
    fractional.lockedAt = dateFromUnixSeconds(1740817800.75);
    store.write(fractional);
    EXPECT_EQ(store.read(), sample);
}

TEST(LockMarker, ReadsWhatDecodesAndNothingElse) {
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    const std::string okDate = R"("lockedAt":"2025-03-01T08:30:00Z")";
    const std::string okBoot = R"("bootSession":"0e3f6c1a-6b2d-4d8e-9a51-2f7c0d9b8e11")";
    // A whole number may be written as 3.0, but 3.5 is refused, and so is 9223372036854775808, one
    // more than a signed 64-bit integer can hold. The date limits apply after conversion to UTC:
    // 9999-12-31T23:59:59-01:00 falls in year 10000. In the oversized case the padding alone is
    // readLimit bytes, so the file is too long although its JSON is well formed.
    const Case cases[] = {
        {"keys in another order, with white space and an extra key",
         "{ \"failures\" : 3,\n \"extra\": [1], " + okBoot + ", " + okDate + " }\n", true},
        {"failures written as 3.0", "{" + okDate + "," + okBoot + R"(,"failures":3.0})", true},
        {"empty", "", false},
        {"truncated", "{" + okDate + "," + okBoot + R"(,"failu)", false},
        {"not JSON", "lockedAt=2025", false},
        {"an array", "[" + okDate + "]", false},
        {"missing failures", "{" + okDate + "," + okBoot + "}", false},
        {"missing bootSession", "{" + okDate + R"(,"failures":3})", false},
        {"missing lockedAt", "{" + okBoot + R"(,"failures":3})", false},
        {"lockedAt as a number", R"({"lockedAt":1740817800,)" + okBoot + R"(,"failures":3})",
         false},
        {"lockedAt with a fraction",
         R"({"lockedAt":"2025-03-01T08:30:00.5Z",)" + okBoot + R"(,"failures":3})", false},
        {"lockedAt past year 9999 once its offset is applied",
         R"({"lockedAt":"9999-12-31T23:59:59-01:00",)" + okBoot + R"(,"failures":3})", false},
        {"lockedAt before year 0000 once its offset is applied",
         R"({"lockedAt":"0000-01-01T00:00:00+01:00",)" + okBoot + R"(,"failures":3})", false},
        {"bootSession as a number", "{" + okDate + R"(,"bootSession":7,"failures":3})", false},
        {"failures as a string", "{" + okDate + "," + okBoot + R"(,"failures":"3"})", false},
        {"failures not whole", "{" + okDate + "," + okBoot + R"(,"failures":3.5})", false},
        {"failures beyond 64 bits",
         "{" + okDate + "," + okBoot + R"(,"failures":9223372036854775808})", false},
        {"failures null", "{" + okDate + "," + okBoot + R"(,"failures":null})", false},
        {"invalid UTF-8", "{" + okDate + R"(,"bootSession":"\xff","failures":3})", false},
        {"oversized",
         "{" + okDate + "," + okBoot + R"(,"failures":3,"pad":")" +
             std::string(LockMarkerStore::readLimit, 'x') + "\"}",
         false},
    };
    test::TempFolder temp;
    const LockMarkerStore store{temp / "state.json"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening the file for output truncates it, so nothing of a longer earlier case is left
        // behind.
        put(store.url(), c.bytes);
        const auto marker = store.read();
        EXPECT_EQ(marker.has_value(), c.decodes);
        if (c.decodes) {
            // This compares an optional with a plain value; an empty one is simply unequal, so a
            // failed read is reported and nothing is dereferenced.
            EXPECT_EQ(marker, sample);
        }
    }
}

TEST(LockMarker, WhatIsNotAFileReadsAsNoMarker) {
    test::TempFolder temp;
    EXPECT_FALSE(LockMarkerStore(temp / "state.json").read());
    EXPECT_FALSE(LockMarkerStore(temp / "missing" / "folder" / "state.json").read());
    fs::create_directories(temp / "folder" / "state.json");
    EXPECT_FALSE(LockMarkerStore(temp / "folder" / "state.json").read());
    // This path exists and can be opened but is a device, so being able to open a path is not
    // enough.
    EXPECT_FALSE(LockMarkerStore("/dev/null").read());
}

TEST(LockMarker, ActiveMarkerIsTheMarkerOfThisBootOnly) {
    test::TempFolder temp;
    const LockMarkerStore store{temp / "state.json"};
    // With no file yet there is no active marker, whatever the boot session.
    EXPECT_FALSE(store.activeMarker(sample.bootSession));
    store.write(sample);
    EXPECT_EQ(store.activeMarker(sample.bootSession), sample);
    EXPECT_FALSE(store.activeMarker("another-boot"));
    EXPECT_EQ(store.read(), sample);  // a stale marker is left as it is
}

TEST(LockMarker, ClearNeverFails) {
    test::TempFolder temp;
    const LockMarkerStore store{temp / "state.json"};
    // There is nothing to remove yet, and this must not throw.
    store.clear();
    store.write(sample);
    store.clear();
    EXPECT_FALSE(fs::exists(store.url()));
    // This folder is empty, so a plain fs::remove on the path would delete it; clear has to leave
    // it alone.
    fs::create_directories(store.url());
    store.clear();
    EXPECT_TRUE(fs::is_directory(store.url()));
}

TEST(LockMarker, WriteErrorsArePassedOn) {
    test::TempFolder temp;
    // A regular file stands where the folder would have to be, so the folder cannot be created.
    put(temp / "blocker", "x");
    EXPECT_THROW(LockMarkerStore(temp / "blocker" / "state.json").write(sample),
                 fs::filesystem_error);
    LockMarker undated = sample;
    undated.lockedAt = dateFromUnixSeconds(std::nan(""));
    const LockMarkerStore store{temp / "state.json"};
    store.write(sample);
    // NaN has no calendar date to write. The error must come before the file is touched, since the
    // earlier marker is expected to be intact afterwards.
    EXPECT_THROW(store.write(undated), std::invalid_argument);
    EXPECT_EQ(store.read(), sample);
}

TEST(DataFolder, FollowsTheUserDataFolderRules) {
    // An absolute first argument wins. A relative, empty or absent one falls back to .local/share
    // under the home folder.
    EXPECT_EQ(DataFolder::resolve("/xdg/data", "/home/ann"), fs::path("/xdg/data/Kavra"));
    EXPECT_EQ(DataFolder::resolve("relative", "/home/ann"),
              fs::path("/home/ann/.local/share/Kavra"));
    EXPECT_EQ(DataFolder::resolve("", "/home/ann"), fs::path("/home/ann/.local/share/Kavra"));
    EXPECT_EQ(DataFolder::resolve(std::nullopt, "/home/ann"),
              fs::path("/home/ann/.local/share/Kavra"));
}

}  // namespace
}  // namespace torva
