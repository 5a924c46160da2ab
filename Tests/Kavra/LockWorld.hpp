#pragma once
// The whole-screen lock over test doubles: every service it uses, its files in a temporary
// folder, and a clock the test moves by hand. Sounds are "built" as their names, so the sounds
// played read as a list of names.

#include <Kavra/LockController.hpp>

#include <TorvaCore/foundation/RawValue.hpp>
#include <TorvaSystem/BootSession.hpp>
#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/SoundPlayer.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeAccount.hpp"
#include "FakeAppearance.hpp"
#include "FakeBootSession.hpp"
#include "FakeFingerprint.hpp"
#include "FakeGuardServices.hpp"
#include "FakeInterfaceSoundSetting.hpp"
#include "FakeLockCover.hpp"
#include "FakeNotifications.hpp"
#include "FakePasswordCheck.hpp"
#include "FakeSessionServices.hpp"
#include "FakeSoundOutput.hpp"
#include "TempFolder.hpp"

namespace kavra::test {

using namespace torva::test;

struct LockWorld {
    TempFolder folder;
    torva::MainLoop loop;
    FakeLockCover cover{loop};
    FakePasswordCheck passwordCheck;
    CallLog calls;
    FakeScreenLock screenLock{calls};
    FakeDisplayInhibit displayInhibit;
    FakeAccount account;
    FakeBootSession bootSession;
    FakeSoundOutput soundOutput;
    FakeInterfaceSoundSetting soundSetting;
    FakeNotifications notifications;
    FakeFingerprint fingerprint;
    FakeAppearance appearance;
    torva::SoundPlayer sounds{soundOutput,
                              [](torva::LockSound s) { return std::string{torva::rawValue(s)}; }};

    double seconds = 1000;
    torva::Date date = torva::dateFromUnixSeconds(1'750'000'000);
    LockFiles files{torva::LockMarkerStore{folder / "data" / "state.json"},
                    folder / "data" / "attempts.json"};
    LockSettings settings = defaultSettings();
    std::unique_ptr<LockController> lock;

    LockWorld() {
        account.record = torva::AccountRecord{"ada", "Ada Lovelace,Room 1,,", folder.path()};
    }

    /// Sounds on, no hand-off, 30 s to wait after every failed attempt, no clock on the cover (so
    /// that only what the lock itself needs is due).
    static LockSettings defaultSettings() {
        LockSettings s;
        s.preferences.soundsOn = true;
        s.preferences.showsClock = false;
        s.handOffAfter = std::nullopt;
        s.backoff = torva::Backoff{1, {30}};
        return s;
    }

    Clock clock() {
        return Clock{[this] { return seconds; }, [this] { return date; }};
    }

    LockController& make() {
        lock = std::make_unique<LockController>(
            LockPorts{loop, cover, passwordCheck, screenLock, displayInhibit, account, bootSession,
                      sounds, soundSetting, notifications, fingerprint, appearance},
            files, clock(), settings);
        return *lock;
    }

    std::string bootID() const { return torva::BootSession::current(bootSession); }

    /// The names of the sounds played, in order.
    std::vector<std::string> soundsPlayed() const {
        std::map<std::string, std::string> names;
        for (const auto* sound : soundOutput.sounds) {
            names[std::to_string(sound->id)] = sound->wav;
        }
        std::vector<std::string> played;
        for (const auto& entry : soundOutput.journal) {
            if (entry.rfind("play ", 0) == 0) {
                played.push_back(names[entry.substr(5)]);
            }
        }
        return played;
    }

    /// Types `password` and submits it.
    void enter(const std::string& password) {
        cover.typeText(password);
        cover.submit();
    }

    torva::LockPhase phase() const { return lock->status().phase; }
};

}  // namespace kavra::test
