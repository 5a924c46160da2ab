/*
 * Ties a folder's life to an object's: mkdtemp creates it in the constructor, remove_all deletes
 * it in the destructor.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its content when destroyed.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace torva::testing {

class TemporaryDirectory {
  public:
    TemporaryDirectory() {
        // A writable string, because mkdtemp replaces the six X's in place.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kavra-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    // A copy would delete the folder while the other object still used it.
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    ~TemporaryDirectory() {
        // With an error_code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace torva::testing
