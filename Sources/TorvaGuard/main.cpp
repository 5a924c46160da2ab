// KavraGuard: the crash guard, run by the user's service manager with no arguments; see
// GuardMain.hpp. `--version` and `--help` only print and exit, for people and the manual page.
#include <TorvaGuard/GuardMain.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("KavraGuard " KAVRA_VERSION "\n", stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(
            "Usage: KavraGuard\n"
            "Kavra's crash guard: watches the main app and, if it dies while a Kavra lock is in\n"
            "force, engages the system screen lock first and then starts the main app again.\n"
            "Run by the user's service manager as net.kavralabs.Kavra.guard.service; takes no\n"
            "arguments.\n"
            "\n"
            "Options:\n"
            "  --help     print this help and exit\n"
            "  --version  print the version and exit\n",
            stdout);
        return 0;
    }
    if (argc > 1) {
        std::fprintf(stderr, "KavraGuard: takes no arguments (try --help)\n");
        return 2;
    }
    return torva::GuardMain::main();
}
