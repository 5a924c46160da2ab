// kavra-cover: the cover holder of the whole-screen lock. A small process of its own that holds
// the keyboard and pointer grabs and the covers (one override-redirect window per monitor) for the
// whole lock, whatever happens to the app that paints them; see CoverHolder.hpp.
//
//   kavra-cover --socket PATH [--auth HELPER]
//
// Started by the app with its end of a socket pair as descriptor 3; listens on PATH for an app
// started later (the one relaunched after a crash) to attach. Links xcb, its extensions and
// xkbcommon only: no drawing library, no PAM, no bus.

#include "CoverHolder.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

/// The locale whose compose table types dead keys: as the desktop's programs choose it.
std::string composeLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

std::string besideSelf(const char* name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string{} : (self.parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv) {
    // No core dumps and no tracing: keys pass through this process.
    ::prctl(PR_SET_DUMPABLE, 0);
    // A terminal's signals and a polite request to end never end the lock (the session's end
    // closes the display, which ends the holder); a closed peer is an error, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    kavra::cover::HolderOptions options;
    options.authHelper = besideSelf("kavra-auth");
    options.composeLocale = composeLocale();
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument{argv[i]};
        if (argument == "--socket" && i + 1 < argc) {
            options.socketPath = argv[++i];
        } else if (argument == "--auth" && i + 1 < argc) {
            options.authHelper = argv[++i];
        } else {
            std::fputs("usage: kavra-cover --socket PATH [--auth HELPER]\n", stderr);
            return 2;
        }
    }
    return kavra::cover::runHolder(options);
}
