// Kavra [URL]: the main app. Without a URL it starts (or, when it runs already, ends at once);
// with a kavra:// URL it carries the command out, in the running app when there is one.
//
// Exit status: 0 when the app ran and ended, or handed its URL to the running one; 1 when it
// cannot run (no X display, a lock service missing, the running app did not take the URL); 2 for
// a URL it refuses or a wrong command line.

#include <Kavra/KavraApp.hpp>

#include <TorvaCore/foundation/Brand.hpp>
#include <TorvaSystem/AppIds.hpp>
#include <TorvaSystem/PersistentUserDefaults.hpp>
#include <TorvaSystem/StopOnSignal.hpp>
#include <TorvaSystem/TimeLocale.hpp>
#include <TorvaSystem/UserFolders.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

// A helper program beside this executable (a build tree), else the installed one.
std::string besideSelf(const char* name) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    const auto beside = self.parent_path() / name;
    return std::filesystem::exists(beside, error) ? beside.string() : std::string{};
}

// What a locked app's cover shows of it: its desktop entry's `Name` and, where the entry's `Icon`
// is a PNG file or a PNG in the hicolor theme or the pixmaps folder, that file. The entry is the
// first `ID.desktop` in the applications folders; nothing found leaves the id alone.
kavra::AppFace appFace(const std::vector<std::filesystem::path>& folders, const std::string& id) {
    kavra::AppFace face;
    std::error_code error;
    for (const auto& folder : folders) {
        const auto path = folder / (id + ".desktop");
        if (!std::filesystem::is_regular_file(path, error) ||
            std::filesystem::file_size(path, error) > std::uintmax_t{1} << 20U || error) {
            continue;
        }
        std::ifstream in{path};
        std::string line;
        std::string icon;
        bool inEntry = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.front() == '[') {
                inEntry = line == "[Desktop Entry]";
            } else if (inEntry && line.starts_with("Name=") && face.name.empty()) {
                face.name = line.substr(5);
            } else if (inEntry && line.starts_with("Icon=") && icon.empty()) {
                icon = line.substr(5);
            }
        }
        if (icon.empty() || icon.find("..") != std::string::npos) {
            return face;
        }
        if (icon.front() == '/') {
            if (icon.ends_with(".png") && std::filesystem::is_regular_file(icon, error)) {
                face.iconPath = icon;
            }
            return face;
        }
        constexpr std::array sizes{"128x128", "256x256", "64x64", "48x48"};
        for (const char* size : sizes) {
            const auto themed =
                std::filesystem::path{"/usr/share/icons/hicolor"} / size / "apps" / (icon + ".png");
            if (std::filesystem::is_regular_file(themed, error)) {
                face.iconPath = themed.string();
                return face;
            }
        }
        const auto pixmap = std::filesystem::path{"/usr/share/pixmaps"} / (icon + ".png");
        if (std::filesystem::is_regular_file(pixmap, error)) {
            face.iconPath = pixmap.string();
        }
        return face;
    }
    return face;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: " << torva::Brand::executable << " [kavra://COMMAND]\n";
        return 2;
    }
    if (argc == 2 && std::string_view{argv[1]} == "--help") {
        std::cout << "Usage: kavra [kavra://COMMAND]\n"
                     "Keeps the screen private: locks it behind Kavra's cover, unlocked with the\n"
                     "account's password.\n"
                     "\n"
                     "Without a URL, starts Kavra for this session (once: a second start ends at\n"
                     "once). With a kavra:// URL, carries out its command in the running Kavra,\n"
                     "starting one if none runs: kavra://lock locks the screen;\n"
                     "kavra://blur, kavra://focus and kavra://private switch the quick blur, the\n"
                     "focus blur and the blurring of private apps (add /on, /off or /toggle; none\n"
                     "toggles).\n"
                     "\n"
                     "Kavra locks with its shortcut (Super+L unless changed), kavra://lock, after\n"
                     "the idle time set in its settings, before the computer sleeps and when the\n"
                     "login manager asks (loginctl lock-session).\n"
                     "\n"
                     "Exit status: 0 when Kavra ran and ended, or handed its URL to the running\n"
                     "one; 1 when it cannot run (no X display); 2 for a URL that is no command it\n"
                     "carries out, or a wrong command line.\n"
                     "\n"
                     "SIGTERM, SIGINT and --quit end Kavra, except while the screen is locked\n"
                     "(unless the session is ending: a log-out, a shutdown).\n"
                     "\n"
                     "Options:\n"
                     "  --quit     ask the running Kavra to quit; exit 0 when it does, 1 when it\n"
                     "             refuses or none runs\n"
                     "  --help     show this help and exit\n"
                     "  --version  show the version and exit\n";
        return 0;
    }
    if (argc == 2 && std::string_view{argv[1]} == "--version") {
        std::cout << torva::Brand::executable << " " << KAVRA_VERSION << "\n";
        return 0;
    }
    if (argc == 2 && std::string_view{argv[1]} == "--quit") {
        torva::MainLoop loop;
        const auto services = torva::makeSystemServices(loop);
        const auto asked = services->appInstance->askToQuit();
        if (asked.taken) {
            return 0;
        }
        std::cerr << "Kavra: "
                  << (asked.refusal.empty() ? std::string{"no running Kavra answered"}
                                            : asked.refusal)
                  << "\n";
        return 1;
    }
    std::optional<std::string> url;
    if (argc == 2) {
        url = argv[1];
        if (const auto judged = kavra::TriggerController::judgeURL(*url); !judged.accepted) {
            std::cerr << "Kavra: " << judged.line << "\n";
            return 2;
        }
    }

    torva::MainLoop loop;
    torva::SystemOptions options;
    options.authHelper = besideSelf("kavra-auth");
    options.cover.holder = besideSelf("kavra-cover");
    const auto services = torva::makeSystemServices(loop, options);
    if (!services->displayReachable || !services->displayReachable()) {
        std::cerr << "Kavra: no X display to lock (DISPLAY is unset or cannot be reached)\n";
        return 1;
    }

    torva::PersistentUserDefaults defaults{std::string{torva::Brand::bundleIdentifier}};
    kavra::AppOptions appOptions;
    appOptions.clock = kavra::Clock::of(*services->uptime);
    const auto environment = torva::TimeLocale::fromProcess();
    appOptions.locale = torva::TimeLocale::locale(environment);
    appOptions.timeZone = torva::TimeLocale::timeZone(environment);
    appOptions.say = [](std::string_view line) { std::cerr << line << "\n"; };
    appOptions.quit = [&loop] { loop.exit(0); };
    // The desktop entries are read once, at the first window of an app that its unit does not
    // name.
    auto resolver = std::make_shared<torva::AppIds::Resolver>();
    appOptions.appIdOf = [resolver](std::int64_t pid, std::string_view instance,
                                    std::string_view windowClass, std::string_view applicationId) {
        return resolver->appIdOf(static_cast<pid_t>(pid), instance, windowClass, applicationId);
    };
    appOptions.appFaceOf = [resolver](const std::string& id) {
        return appFace(resolver->folders(), id);
    };
    kavra::KavraApp app{kavra::AppPorts{loop,
                                        *services->lockCover,
                                        *services->passwordCheck,
                                        *services->idleAlarm,
                                        *services->sleepInhibit,
                                        *services->appInstance,
                                        *services->hotkeys,
                                        *services->sessionSignals,
                                        *services->screenChanges,
                                        *services->screenLock,
                                        *services->displayInhibit,
                                        *services->account,
                                        *services->bootSession,
                                        *services->soundOutput,
                                        *services->interfaceSoundSetting,
                                        *services->serviceJob,
                                        *services->notifications,
                                        *services->fileChanges,
                                        *services->fingerprint,
                                        *services->appearance,
                                        *services->windowList,
                                        *services->displays,
                                        *services->windowCovers,
                                        *services->desktopInput,
                                        *services->pointer},
                        kavra::LockFiles{services->markers, torva::UserFolders::attemptLog()},
                        defaults, std::move(appOptions)};

    // Refused while locked (the app says why), unless the session is ending.
    const torva::StopOnSignal stop{loop, [&app] { (void)app.quitRequest(); }};
    // The display's server is gone: the session has ended, and a Kavra left behind would keep
    // the bus name from the next session's.
    services->whenDisplayGone([&loop] {
        std::cerr << "Kavra: the X display has gone away\n";
        loop.exit(1);
    });
    const auto outcome = app.start(url);
    if (outcome.start != kavra::KavraApp::Start::running) {
        if (!outcome.line.empty()) {
            std::cerr << "Kavra: " << outcome.line << "\n";
        }
        return outcome.exitCode();
    }
    return loop.run();
}
