// A main app's first steps with Kavra's installed libraries: read a stored shortcut, plan the
// covers of two windows, read a lock marker and this boot's session. Usage: consumer MARKER-FILE.
// Prints one line per step and exits 0 when every result is the expected one.

#include <TorvaCore/covering/CoverPlanner.hpp>
#include <TorvaCore/guard/LockMarker.hpp>
#include <TorvaCore/shortcuts/Shortcut.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/SystemServices.hpp>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer MARKER-FILE\n";
        return 2;
    }
    int failures = 0;
    auto check = [&failures](bool ok, const std::string& line) {
        std::cout << (ok ? "ok: " : "FAILED: ") << line << "\n";
        failures += ok ? 0 : 1;
    };

    const auto shortcut = torva::Shortcut::fromStored("37:1:L");
    check(shortcut && shortcut->keyCode == 37 && shortcut->key == "L" &&
              shortcut->stored() == "37:1:L",
          "stored shortcut 37:1:L");

    torva::CoverInputs inputs;
    inputs.windows = {{1, 100, 0, {0, 0, 200, 200}}, {2, 200, 0, {300, 0, 200, 200}}};
    inputs.lockedPIDs = {100};
    inputs.privatePIDs = {200};
    inputs.displays = {{0, 0, 1440, 900}};
    inputs.ownPID = 1;
    const auto covers = torva::CoverPlanner::plan(inputs);
    check(covers.size() == 2 && covers[0].window == 1 &&
              covers[0].kind == torva::CoverKind::appLock && covers[1].window == 2 &&
              covers[1].kind == torva::CoverKind::privateApp,
          "covers for a locked and a private window");

    const auto marker = torva::LockMarkerStore{argv[1]}.read();
    check(marker && marker->failures == 2 && marker->bootSession == "consumer-boot",
          std::string{"marker read from "} + argv[1]);

    torva::MainLoop loop;
    const auto services = torva::makeSystemServices(loop);
    check(!torva::BootSession::current(*services->bootSession).empty(),
          "boot session of this machine");
    return failures == 0 ? 0 : 1;
}
