// Replays saved inputs through a fuzz target without libFuzzer: every file named on the command
// line, and every regular file in a folder named there, is fed once to LLVMFuzzerTestOneInput.
// The targets' own checks abort on a failed round trip, so a run that returns 0 passed them all.
// A path that does not exist is skipped (a target may have no reproducers yet); a run that finds
// no file at all fails, so a misnamed corpus cannot pass unnoticed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path path{argv[i]};
        if (fs::is_directory(path)) {
            std::vector<fs::path> inFolder;
            for (const auto& entry : fs::recursive_directory_iterator{path}) {
                if (entry.is_regular_file()) {
                    inFolder.push_back(entry.path());
                }
            }
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else if (fs::is_regular_file(path)) {
            files.push_back(path);
        }
    }
    for (const auto& file : files) {
        std::ifstream in{file, std::ios::binary};
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        if (!in.good() && !in.eof()) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 1;
        }
        // A copy of exactly the input's size, so that reading past its end is caught.
        const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
