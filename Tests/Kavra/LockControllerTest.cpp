// The whole-screen lock over test doubles: what each of the machine's effects does to the cover,
// the files, the sounds and the system lock, and in which order.

#include <TorvaCore/lock/AttemptLog.hpp>
#include <TorvaCore/settings/Looks.hpp>

#include <gtest/gtest.h>

#include <limits>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "LockWorld.hpp"

#include <TorvaSystem/linux/LinuxBackends.hpp>

namespace kavra::test {
namespace {

using torva::CoverState;
using torva::LockPhase;
using torva::PasswordResult;

// The order is proved from inside the raise: the hook reads the marker store at the moment the
// cover is told to go up. Checking both after lock() would only show that both happened. The order
// matters because the marker is what a relaunched app resumes from; a cover up without one would
// be lost with its process.
TEST(LockControllerTest, LockWritesTheMarkerBeforeTheCoverGoesUpWithTheAccountsScene) {
    LockWorld world;
    // Preferences are set before make() builds the controller; a change during a lock goes through
    // apply() instead. Solid is chosen so that the look checked below can be told from a
    // see-through one.
    world.settings.preferences.lockStyle = torva::LockStyle::solid;
    auto& lock = world.make();

    // Stays empty both when the hook never runs and when it runs too early, so the one assertion
    // below covers both failures.
    std::optional<torva::LockMarker> markerAtRaise;
    world.cover.onRaise = [&] { markerAtRaise = world.files.markers.read(); };
    lock.lock();

    ASSERT_TRUE(markerAtRaise.has_value()) << "the cover went up before the marker was written";
    // The marker carries the boot session, which is what activeMarker() is later asked with.
    EXPECT_EQ(markerAtRaise->bootSession, world.bootID());
    EXPECT_EQ(markerAtRaise->failures, 0);
    EXPECT_EQ(world.cover.journal, (std::vector<std::string>{"raise"}));
    const auto scene = world.cover.lastScene();
    EXPECT_EQ(scene.userName, "Ada Lovelace");
    EXPECT_EQ(scene.look, torva::Looks::lock(world.settings.preferences, false, false));
    EXPECT_TRUE(scene.look.solid);
    EXPECT_EQ(scene.typedCharacters, 0U);
    EXPECT_EQ(world.soundsPlayed(), (std::vector<std::string>{"lock"}));

    // Raised is not in force: only the cover's own report makes it so.
    EXPECT_FALSE(lock.status().inForce);
    // The test double does not move to inForce by itself. The test reports each state in the
    // cover's place, so the time between raising and being in force can be looked at.
    world.cover.report(CoverState::inForce);
    EXPECT_TRUE(lock.status().inForce);
    EXPECT_FALSE(lock.status().ticking) << "nothing is due: no clock while locked and quiet";

    // A second request changes nothing.
    lock.lock();
    // The count is of raises alone, since a repeated request must not put a second cover up or
    // start the lock afresh.
    EXPECT_EQ(world.cover.count("raise"), 1U);
}

// A lock that cannot be recorded is still better than no lock, so the write error may not stop
// lock(). The error goes out twice, as a line for the log and as a notification, and both are held
// back until the next lock begins.
TEST(LockControllerTest, AMarkerThatCannotBeWrittenKeepsTheLockAndIsToldOncePerLock) {
    LockWorld world;
    // The marker's folder is a file: every write fails.
    std::filesystem::create_directories(world.folder.path());
    std::ofstream{world.folder / "blocked"} << "a file, not a folder";
    // The path runs through a regular file, so no folder can be made there and the write fails
    // whatever rights the test runs with. The store is replaced before make(), which hands the
    // files to the controller.
    world.files.markers = torva::LockMarkerStore{world.folder / "blocked" / "state.json"};
    auto& lock = world.make();
    std::vector<std::string> said;
    lock.setSay([&](std::string_view line) { said.emplace_back(line); });

    lock.lock();
    world.cover.report(CoverState::inForce);
    EXPECT_TRUE(lock.status().inForce);
    ASSERT_EQ(said.size(), 1U);
    // The line has to name the path, so that whoever reads it knows which place could not be
    // written.
    EXPECT_NE(said[0].find("blocked/state.json"), std::string::npos) << said[0];
    ASSERT_EQ(world.notifications.shown.size(), 1U);
    EXPECT_EQ(world.notifications.shown[0].title, LockController::unguardedTitle);

    // The failure writes the marker again: nothing new to tell during this lock.
    world.enter("wrong");
    // A rejected password raises the failure count, which is stored in the marker, so this is a
    // second failed write within the same lock. The count of lines staying at 1 shows that it was
    // kept quiet.
    world.passwordCheck.reject();
    EXPECT_EQ(said.size(), 1U);
    // Sixty seconds outlast a 30 s wait after the failure. The tick is what ends the wait; until
    // then the cover takes no keys and the right password below would not reach the check.
    world.seconds += 60;
    lock.tick();
    world.enter("correct horse");
    world.passwordCheck.accept();
    // The next lock tells again.
    const auto before = world.notifications.shown.size();
    lock.lock();
    EXPECT_EQ(said.size(), 2U);
    EXPECT_EQ(world.notifications.shown.size(), before + 1);
}

// The reader is claimed for as long as Kavra's own cover holds the screen. liveWatches() is looked
// at after each way out, because a watch left behind would keep the reader from other programs.
TEST(LockControllerTest, AFingerEndsTheLockWhateverThePasswordsStateAndTheReaderIsReleased) {
    LockWorld world;
    // No free attempts and one step of 30 s: the first wrong password already starts a cooldown,
    // which the finger then has to cut short.
    world.settings.backoff = torva::Backoff{0, {30}};
    auto& lock = world.make();
    EXPECT_EQ(world.fingerprint.verifyCalls, 0) << "no reader is claimed while unlocked";
    lock.lock();
    world.cover.report(CoverState::inForce);
    ASSERT_EQ(world.fingerprint.liveWatches(), 1U);
    EXPECT_EQ(world.cover.lastScene().hint, "");
    // Claiming the reader is not enough for the hint. It appears when the reader says it is ready,
    // so the cover never invites a finger that nothing would read.
    world.fingerprint.ready();
    EXPECT_EQ(world.cover.lastScene().hint, LockController::fingerprintText);

    // During a cooldown a finger still works.
    world.enter("wrong");
    world.passwordCheck.reject();
    ASSERT_EQ(world.phase().kind(), LockPhase::Kind::coolingDown);
    // A match takes the same way out as a right password: phase idle, cover down, marker removed.
    // It does not wait for the 30 s to pass.
    world.fingerprint.matched();
    EXPECT_EQ(world.phase(), LockPhase::idle());
    EXPECT_EQ(world.cover.state(), CoverState::down);
    EXPECT_FALSE(world.files.markers.read().has_value());
    EXPECT_EQ(world.fingerprint.liveWatches(), 0U);

    // Released on every way out: a password, and a hand-off (the desktop's locker may want the
    // reader), claimed again when the cover takes the screen back.
    lock.lock();
    world.cover.report(CoverState::inForce);
    world.fingerprint.ready();
    lock.handOff();
    EXPECT_EQ(world.fingerprint.liveWatches(), 0U);
    EXPECT_EQ(world.cover.lastScene().hint, "");
    // Nobody calls systemLocked() here, so the hand-off stays unconfirmed. Moving the time by
    // exactly the allowed span and ticking once is enough to fall back to locked, which claims the
    // reader again.
    world.seconds += torva::LockMachine::confirmWithin;
    lock.tick();
    ASSERT_EQ(world.phase().kind(), LockPhase::Kind::locked);
    EXPECT_EQ(world.fingerprint.liveWatches(), 1U);
    // A reader that goes away takes the hint with it.
    world.fingerprint.ready();
    world.fingerprint.gone();
    EXPECT_EQ(world.cover.lastScene().hint, "");
    world.enter("correct horse");
    world.passwordCheck.accept();
    EXPECT_EQ(world.fingerprint.liveWatches(), 0U);
}

// The same preferences must give a different look when the desktop changes, without a new lock:
// the second set() is followed by no call on the controller, yet the scene has changed.
TEST(LockControllerTest, TheCoverTakesTheDesktopsDarkSchemeAndContrastAlsoWhileLocked) {
    LockWorld world;
    world.settings.preferences.tint = torva::OverlayTint::automatic;
    // Mind the order of the two flags: the desktop's pair is dark first, then contrast, while
    // Looks::lock takes contrast first, then dark. So {true, false} here is compared with
    // lock(preferences, false, true) below.
    world.appearance.set({true, false});
    auto& lock = world.make();
    lock.lock();
    const auto& preferences = world.settings.preferences;
    EXPECT_EQ(world.cover.lastScene().look, torva::Looks::lock(preferences, false, true));
    EXPECT_EQ(world.cover.lastScene().look.tone, torva::OverlayLook::Tone::dark);

    world.appearance.set({false, true});
    EXPECT_EQ(world.cover.lastScene().look, torva::Looks::lock(preferences, true, false));
    EXPECT_EQ(world.cover.lastScene().look.tone, torva::OverlayLook::Tone::light);
    EXPECT_TRUE(world.cover.lastScene().look.solid) << "higher contrast: no see-through cover";
}

// Asking the account service can take time, and the cover must not wait for it. The answer is
// fetched when the controller is made and kept, and serviceQueries counts that lock() adds no
// query.
TEST(LockControllerTest, TheAccountIsReadAtStartAndWhenItChangesNeverOnTheWayToTheCover) {
    LockWorld world;
    const auto png = world.folder / "ada.png";
    const auto jpeg = world.folder / "ada.jpg";
    // Only the leading bytes are those of a picture and the rest is plain text, so the controller
    // must pass the path on without decoding the whole file. The name and the leading bytes agree
    // in both files.
    std::ofstream{png, std::ios::binary} << std::string{"\x89PNG\r\n\x1a\n", 8} << "rest";
    std::ofstream{jpeg, std::ios::binary} << std::string{"\xff\xd8\xff\xe0", 4} << "rest";
    world.account.serviceIcons["ada"] = png;
    auto& lock = world.make();
    // One query from make() alone. The counts below build on it: still 1 after the lock, 2 after
    // the change.
    EXPECT_EQ(world.account.serviceQueries.size(), 1U);

    lock.lock();
    world.cover.report(CoverState::inForce);
    EXPECT_EQ(world.account.serviceQueries.size(), 1U) << "the lock waited for the service";
    EXPECT_EQ(world.cover.lastScene().userName, "Ada Lovelace");
    EXPECT_EQ(world.cover.lastScene().picturePath, png.string());

    // A new name, and a picture the cover cannot draw (it shows the initials): two notices, one
    // read, the cover shows it at once.
    world.account.record->gecos = "Ada King";
    world.account.serviceIcons["ada"] = jpeg;
    world.account.changed();
    world.account.changed();
    world.loop.dispatchPending();
    // Both notices were waiting when the loop ran, and they were answered by a single read: 1 + 1
    // = 2, where a read for each notice would give 3. Nothing is read before the loop dispatches.
    EXPECT_EQ(world.account.serviceQueries.size(), 2U);
    EXPECT_EQ(world.cover.lastScene().userName, "Ada King");
    // An empty path tells the cover to draw no picture. The old PNG path must not linger, or the
    // new name would stand beside the old picture.
    EXPECT_EQ(world.cover.lastScene().picturePath, "");
}

// The date is built from a whole day: 1,750,000,000 leaves 54,400 s when divided by 86,400; taking
// them off gives midnight UTC, and 43,170 s more give 11:59:30. Half a minute is then left until
// the text has to change.
TEST(LockControllerTest, TheClockAndTheAwayMessageAreOnTheCoverTheClockOnTheMinute) {
    LockWorld world;
    world.settings.preferences.showsClock = true;
    world.settings.preferences.awayMessage = "Back at three";
    // The locale's own short time: German writes 24 hours.
    world.settings.locale = "de_DE";
    // 11:59:30 UTC.
    world.date = torva::dateFromUnixSeconds(1'750'000'000 - 1'750'000'000 % 86'400 + 43'170);
    auto& lock = world.make();
    EXPECT_FALSE(lock.status().ticking) << "no clock while unlocked";
    lock.lock();
    world.cover.report(CoverState::inForce);
    // The minute is cut off, not rounded: at 11:59:30 the cover still says 11:59.
    EXPECT_EQ(world.cover.lastScene().clock, "11:59");
    EXPECT_EQ(world.cover.lastScene().awayMessage, "Back at three");
    EXPECT_TRUE(lock.status().ticking) << "the next minute is due";

    // The world keeps the date and the running seconds apart: the first gives the text, the second
    // is what the waits are measured by. Both move by 30 s, so that they agree when the tick
    // comes.
    world.date += std::chrono::duration<double>(30);
    world.seconds += 30;
    lock.tick();
    EXPECT_EQ(world.cover.lastScene().clock, "12:00");
    // Unlike a countdown, the clock has no last step. After 12:00 the next minute is due, so the
    // timer goes on until the unlock.
    EXPECT_TRUE(lock.status().ticking);

    world.enter("correct horse");
    world.passwordCheck.accept();
    EXPECT_FALSE(lock.status().ticking) << "the clock's timer goes with the lock";
}

// One failure followed through all its traces: log, marker, scene, sound, timer and the notice
// after unlocking. The world's seconds start at 1000, so a 30 s wait ends at 1030; the steps below
// set the time by hand and tick.
TEST(LockControllerTest, WrongPasswordIsLoggedShownAndCountedDownWithATimerOnlyWhileItShows) {
    LockWorld world;
    world.settings.backoff = torva::Backoff{0, {30}};
    auto& lock = world.make();
    EXPECT_FALSE(lock.status().ticking) << "no clock while unlocked";
    lock.lock();
    world.cover.report(CoverState::inForce);

    world.enter("hunter2");
    ASSERT_TRUE(world.passwordCheck.busy());
    // The double records the length of what it was given, not the text: 7 for the seven letters
    // typed.
    EXPECT_EQ(world.passwordCheck.checkedLengths, (std::vector<std::size_t>{7}));
    EXPECT_EQ(lock.status().typedCharacters, 0U) << "the typed text is wiped once handed over";
    EXPECT_TRUE(world.cover.lastScene().checking);

    world.passwordCheck.reject();
    // The phase holds the failure count and the moment the wait ends, 1000 + 30, not the time
    // left. The text of the countdown is worked out from it at each tick.
    EXPECT_EQ(world.phase(), LockPhase::coolingDown(1, 1030));
    const auto log = torva::AttemptLog::load(world.files.attemptLog);
    EXPECT_EQ(log.attempts(), (std::vector<torva::Date>{world.date}));
    EXPECT_EQ(world.files.markers.read()->failures, 1);
    auto scene = world.cover.lastScene();
    EXPECT_FALSE(scene.checking);
    EXPECT_EQ(scene.notice, LockController::wrongPasswordText);
    // rfind with position 0 looks for the text at the very start only. The time that follows
    // depends on the locale and is left out of the comparison.
    EXPECT_EQ(scene.history.rfind("1 failed attempt\nAt ", 0), 0U) << scene.history;
    EXPECT_EQ(scene.countdown, "Try again in 0:30");
    EXPECT_EQ(scene.fieldNote, LockController::waitingFieldText) << "typing waits, and says so";
    EXPECT_TRUE(lock.status().ticking);
    EXPECT_EQ(world.soundsPlayed(), (std::vector<std::string>{"lock", "failure"}));

    // Keys typed during the countdown are not taken.
    world.cover.typeText("x");
    EXPECT_EQ(lock.status().typedCharacters, 0U);

    // At 1001.5 there are 28.5 s left, shown as 0:29. Rounding up means that the countdown does
    // not reach 0:00 while keys are still refused.
    world.seconds = 1001.5;
    lock.tick();
    EXPECT_EQ(world.cover.lastScene().countdown, "Try again in 0:29");
    EXPECT_TRUE(lock.status().ticking);

    // The end itself belongs to the free time: a tick at exactly 1030 ends the wait. The failure
    // count stays at 1, so a further wrong password would be the second.
    world.seconds = 1030;
    lock.tick();
    EXPECT_EQ(world.phase(), LockPhase::locked(1));
    EXPECT_EQ(world.cover.lastScene().countdown, "");
    EXPECT_EQ(world.cover.lastScene().fieldNote, "");
    EXPECT_FALSE(lock.status().ticking) << "the countdown is over: no clock";

    EXPECT_TRUE(world.notifications.shown.empty()) << "the owner is told only after unlocking";
    world.enter("correct horse");
    world.passwordCheck.accept();
    EXPECT_EQ(world.phase(), LockPhase::idle());
    EXPECT_FALSE(lock.status().ticking);
    // The owner is told once, with the attempt's time; the next lock, without failures, says
    // nothing.
    ASSERT_EQ(world.notifications.shown.size(), 1U);
    EXPECT_EQ(world.notifications.shown[0].title, "1 failed attempt while you were away");
    EXPECT_EQ(world.notifications.shown[0].body.rfind("At ", 0), 0U);
    // This second lock has no failure. The count of notifications staying at 1 shows that the
    // attempt already told is not told again, although the log on disk still held it.
    lock.lock();
    world.enter("correct horse");
    world.passwordCheck.accept();
    EXPECT_EQ(world.notifications.shown.size(), 1U);
}

// The other tests move the time by hand and call tick() themselves. This one uses real uptime and
// a running loop, to show that the controller sets its own timer and that the timer alone ends the
// wait.
TEST(LockControllerTest, TheTimerTicksTheCountdownToItsEndOnTheLoop) {
    LockWorld world;
    // A wait of 0.05 s keeps the test short while still needing a timer to fire.
    world.settings.backoff = torva::Backoff{0, {0.05}};
    const auto uptime = torva::makeUptimePort();
    // Built here and not by make(), because the clock has to be the real one; the world's own
    // seconds would stand still while the loop runs. The world owns the controller, and lock is a
    // reference to its pointer, hence the arrows below.
    auto& lock = world.lock = std::make_unique<LockController>(
        LockPorts{world.loop, world.cover, world.passwordCheck, world.screenLock,
                  world.displayInhibit, world.account, world.bootSession, world.sounds,
                  world.soundSetting, world.notifications, world.fingerprint, world.appearance},
        world.files, Clock::of(*uptime), world.settings);
    lock->lock();
    world.enter("wrong");
    world.passwordCheck.reject();
    ASSERT_EQ(lock->status().phase.kind(), LockPhase::Kind::coolingDown);

    // Set only after the cooldown has begun. The phase was also locked before the wrong password,
    // and that earlier state must not end the loop.
    lock->setStatusListener([&] {
        if (lock->status().phase.kind() == LockPhase::Kind::locked) {
            world.loop.exit(0);
        }
    });
    // A way out if the wait never ends: after 10 s the loop returns 1 and the test fails instead
    // of hanging.
    auto deadline = world.loop.after(std::chrono::seconds{10}, [&] { world.loop.exit(1); });
    EXPECT_EQ(world.loop.run(), 0) << "the cooldown never ended";
    EXPECT_EQ(lock->status().phase, LockPhase::locked(1));
    EXPECT_FALSE(lock->status().ticking);
}

// Two switches are joined: the preference must be on, and the desktop must not say no. A desktop
// with no setting at all counts as yes, so the first row plays like the second.
TEST(LockControllerTest, SoundsPlayOnlyWhenThePreferenceAndTheDesktopBothSaySo) {
    struct Case {
        bool soundsOn;
        std::optional<bool> desktop;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {true, std::nullopt, {"lock", "failure", "unlock"}},
        {true, true, {"lock", "failure", "unlock"}},
        {true, false, {}},
        {false, true, {}},
    };
    for (const auto& c : cases) {
        LockWorld world;
        world.settings.preferences.soundsOn = c.soundsOn;
        // A back-off without steps brings no wait, so the right password can follow the wrong one
        // at once and all three sounds come up in one run.
        world.settings.backoff = torva::Backoff{};
        world.soundSetting.value = c.desktop;
        auto& lock = world.make();
        lock.lock();
        world.enter("wrong");
        world.passwordCheck.reject();
        world.enter("right");
        world.passwordCheck.accept();
        EXPECT_EQ(world.soundsPlayed(), c.expected)
            << "soundsOn " << c.soundsOn << ", desktop "
            << (c.desktop ? (*c.desktop ? "on" : "off") : "none");
    }
}

// The mirror image of locking: there the marker comes first, here it goes last. If the process
// ended between the two steps, a marker would still be on disk and the next run would lock again,
// instead of leaving a cover that nothing records.
TEST(LockControllerTest, RightPasswordLowersTheCoverThenClearsTheMarker) {
    LockWorld world;
    world.settings.preferences.keepsDisplaysAwake = true;
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::inForce);
    EXPECT_EQ(world.displayInhibit.requests.size(), 1U) << "displays kept awake while locked";

    // Starts as false, so a lower that never happens fails the test as well as a marker removed
    // too soon.
    bool markerAtLower = false;
    world.cover.onLower = [&] { markerAtLower = world.files.markers.read().has_value(); };
    world.enter("right");
    world.passwordCheck.accept();

    EXPECT_TRUE(markerAtLower) << "the marker went before the cover came down";
    EXPECT_FALSE(world.files.markers.read().has_value());
    EXPECT_EQ(world.cover.state(), CoverState::down);
    EXPECT_EQ(world.phase(), LockPhase::idle());
    EXPECT_FALSE(lock.status().inForce);
    // Lifted by the number the request was given, and once, so the displays are free to sleep
    // again after the unlock.
    EXPECT_EQ(world.displayInhibit.lifted, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(world.soundsPlayed(), (std::vector<std::string>{"lock", "unlock"}));
    EXPECT_FALSE(std::filesystem::exists(world.files.attemptLog)) << "no failure, no log";
}

// Unavailable is a third verdict beside right and wrong. It must not unlock, and it must not
// punish the owner for a broken helper: no log entry, no failure sound, no count in the marker and
// no wait.
TEST(LockControllerTest, ACheckThatCannotBeMadeKeepsTheLockShowsWhyAndCountsNoFailure) {
    struct Case {
        std::string reason;
        std::string notice;
    };
    // The reason is shown as it came. When it is empty the controller puts its own text there, so
    // the field never falls silent without saying why.
    const std::vector<Case> cases{
        {"The password helper is missing", "The password helper is missing"},
        {"", std::string{LockController::unavailableText}},
    };
    for (const auto& c : cases) {
        LockWorld world;
        // With this back-off one counted failure would start a 30 s wait. The empty countdown and
        // the phase locked(0) therefore show that nothing was counted.
        world.settings.backoff = torva::Backoff{0, {30}};
        auto& lock = world.make();
        lock.lock();
        world.cover.report(CoverState::inForce);
        world.enter("secret");
        world.passwordCheck.answer({PasswordResult::Verdict::unavailable, c.reason});

        EXPECT_EQ(world.phase(), LockPhase::locked(0)) << c.reason;
        EXPECT_TRUE(lock.status().inForce);
        EXPECT_EQ(world.cover.count("lower"), 0U);
        EXPECT_EQ(world.cover.lastScene().notice, c.notice);
        EXPECT_EQ(world.cover.lastScene().countdown, "") << "no back-off for an unmade check";
        EXPECT_FALSE(std::filesystem::exists(world.files.attemptLog));
        EXPECT_EQ(world.soundsPlayed(), (std::vector<std::string>{"lock"}));
        EXPECT_EQ(world.files.markers.read()->failures, 0);

        // Passwords are taken again at once.
        world.enter("secret");
        // A running check proves that the second entry was taken with no tick and no time passed
        // in between.
        EXPECT_TRUE(world.passwordCheck.busy());
    }
}

// The limit is in bytes, while the cover types whole characters. A character that does not fit is
// refused as a whole, never cut in the middle, and what was typed before it stays.
TEST(LockControllerTest, TypingPastTheLongestPasswordIsRefusedWithANotice) {
    LockWorld world;
    auto& lock = world.make();
    lock.lock();
    // One byte below the limit: the two-byte letter that follows would make maxBytes + 1, while a
    // one-byte letter still fits exactly.
    world.cover.typeText(std::string(torva::SecretText::maxBytes - 1, 'a'));
    world.cover.typeText("é");  // two bytes: one too many
    EXPECT_EQ(lock.status().typedCharacters, torva::SecretText::maxBytes - 1);
    EXPECT_EQ(world.cover.lastScene().notice, LockController::tooLongText);
    EXPECT_EQ(world.cover.lastScene().typedCharacters, torva::SecretText::maxBytes - 1);

    world.cover.typeText("b");
    EXPECT_EQ(lock.status().typedCharacters, torva::SecretText::maxBytes);
    // An accepted key clears the notice, so the warning does not outlive its cause.
    EXPECT_EQ(world.cover.lastScene().notice, "");

    // Two erases from a full field leave maxBytes - 2. The same number must then reach the check,
    // which shows that the refused letter left no stray byte behind.
    world.cover.type({torva::CoverInput::Kind::erase, {}});
    world.cover.type({torva::CoverInput::Kind::erase, {}});
    EXPECT_EQ(lock.status().typedCharacters, torva::SecretText::maxBytes - 2);
    world.cover.submit();
    EXPECT_EQ(world.passwordCheck.checkedLengths,
              (std::vector<std::size_t>{torva::SecretText::maxBytes - 2}));

    // Cancel empties the field; an empty field submits nothing.
    world.passwordCheck.reject();
    world.cover.typeText("abc");
    world.cover.type({torva::CoverInput::Kind::cancel, {}});
    world.cover.submit();
    EXPECT_EQ(lock.status().typedCharacters, 0U);
    // The one check is the earlier one. Submitting the emptied field started no second check and
    // so cannot cost an attempt.
    EXPECT_EQ(world.passwordCheck.checkedLengths.size(), 1U);
}

// Without the grabs the cover only hides the picture, while keys could go elsewhere, so the system
// lock is called in behind it. A cover that is still raising has lost nothing yet and must not
// trigger it.
TEST(LockControllerTest, ACoverWithoutItsGrabsEngagesTheSystemLockAndStaysUp) {
    struct Case {
        CoverState reported;
        bool engages;
    };
    const std::vector<Case> cases{
        {CoverState::notInForce, true},
        {CoverState::inForce, false},
        {CoverState::raising, false},
    };
    for (const auto& c : cases) {
        LockWorld world;
        auto& lock = world.make();
        lock.lock();
        world.cover.report(c.reported);
        EXPECT_EQ(world.calls.count("lockSession"), c.engages ? 1U : 0U)
            << static_cast<int>(c.reported);
        EXPECT_EQ(lock.status().systemLockEngaged, c.engages);
        EXPECT_EQ(lock.status().inForce, c.reported == CoverState::inForce);
        EXPECT_EQ(world.cover.count("lower"), 0U);
        // Holds in all three cases: losing the grabs is answered with a second lock, not by giving
        // up the first.
        EXPECT_TRUE(lock.isLocked());
    }
}

// The lock can end while a check is running. The check is cancelled with it, so its answer cannot
// unlock or count a failure in a lock that begins later.
TEST(LockControllerTest, AResultArrivingAfterTheLockEndedByTheSystemIsIgnored) {
    LockWorld world;
    auto& lock = world.make();
    lock.lock();
    world.enter("pending");
    ASSERT_TRUE(world.passwordCheck.busy());
    // Both calls are needed: the system lock is first seen to engage, and its unlocking then ends
    // Kavra's lock as well, under the world's default preference.
    lock.systemLocked();
    lock.systemUnlocked();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_FALSE(world.passwordCheck.busy()) << "the running check is abandoned with the lock";
    EXPECT_EQ(world.passwordCheck.cancels, 1);
}

// The controller did not ask for this lowering, so its phase still says locked. It answers a down
// report with both a new raise and the system lock, since the second raise may fail as the first
// cover did.
TEST(LockControllerTest, ACoverThatComesDownDuringALockGoesUpAgainBehindTheSystemLock) {
    LockWorld world;
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::inForce);
    world.cover.report(CoverState::down);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(world.calls.count("lockSession"), 1U);
    EXPECT_EQ(world.cover.count("raise"), 2U) << "the screen must not stay open";
    EXPECT_EQ(world.cover.state(), CoverState::raising);
    // The new cover counts only after its own report; the inForce of the first one is not carried
    // over.
    EXPECT_FALSE(lock.status().inForce);
    EXPECT_TRUE(world.files.markers.activeMarker(world.bootID()));
}

TEST(LockControllerTest, EveryLossOfTheGrabsEngagesTheSystemLockAgain) {
    // The system lock engaged for the first loss may have been unlocked since; a later loss
    // must not be left to a cover without its grabs.
    LockWorld world;
    // With this off, unlocking the system lock leaves Kavra's own lock standing. Otherwise the
    // lock would end at systemUnlocked() and there would be no second loss to look at.
    world.settings.preferences.unlocksWithMacOS = false;
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::notInForce);
    lock.systemLocked();
    lock.systemUnlocked();
    // The cover has to be in force again first, so that the next report is a new loss and not the
    // old one repeated.
    world.cover.report(CoverState::inForce);
    world.cover.report(CoverState::notInForce);
    EXPECT_TRUE(lock.isLocked());
    EXPECT_EQ(world.calls.count("lockSession"), 2U);
}

// A resumed lock has to work out its phase from the failure count alone, because the marker passed
// in holds no end for a wait. The full 30 s therefore begin anew, as the countdown of 0:30 shows.
TEST(LockControllerTest, AResumedLockKeepsItsFailuresForTheBackOff) {
    // Back-off: one free attempt, then 30 s each; the marker of an earlier run holds failures.
    struct Case {
        std::int64_t failures;
        LockPhase::Kind startsIn;
        const char* countdown;
    };
    // The back-off has a single step that repeats: 4 failures wait as long as 1 does.
    const std::vector<Case> cases{
        {0, LockPhase::Kind::locked, ""},
        {1, LockPhase::Kind::coolingDown, "Try again in 0:30"},
        {4, LockPhase::Kind::coolingDown, "Try again in 0:30"},
    };
    for (const auto& c : cases) {
        LockWorld world;
        auto& lock = world.make();
        lock.resume(torva::LockMarker{world.date, world.bootID(), c.failures});
        EXPECT_EQ(lock.status().phase.failures(), c.failures) << c.failures;
        EXPECT_EQ(lock.status().phase.kind(), c.startsIn) << c.failures;
        EXPECT_EQ(world.cover.lastScene().countdown, c.countdown) << c.failures;
        EXPECT_EQ(lock.status().ticking, c.startsIn == LockPhase::Kind::coolingDown);
        // A relaunch is no way around the wait: keys are not taken while it runs.
        world.enter("guess");
        EXPECT_EQ(world.passwordCheck.checkedLengths.size(),
                  c.startsIn == LockPhase::Kind::locked ? 1U : 0U)
            << c.failures;
        // The test gave the marker to resume() and never wrote it, so finding it in the store
        // shows that resume() writes it, with the count unchanged.
        EXPECT_EQ(world.files.markers.activeMarker(world.bootID())->failures, c.failures);
    }
}

// The lock begins at 1000, so a hand-off after 300 s is due at 1300. It is confirmed only by
// systemLocked(), which never comes here; 2 s later, at 1302, the lock is Kavra's again.
TEST(LockControllerTest, TheTimedHandOffEngagesTheSystemLockOnceAndFallsBackUnconfirmed) {
    LockWorld world;
    world.settings.handOffAfter = 300;
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::inForce);
    EXPECT_TRUE(lock.status().ticking) << "the hand-off is due";

    world.seconds = 1300;
    lock.tick();
    // The phase holds the failures, the moment of the hand-off and whether it was confirmed. The
    // cover is not lowered meanwhile, so the desktop stays hidden if no other locker appears.
    EXPECT_EQ(world.phase(), LockPhase::handedOff(0, 1300, false));
    EXPECT_EQ(world.calls.count("lockSession"), 1U);
    EXPECT_EQ(world.cover.count("lower"), 0U);
    EXPECT_TRUE(lock.status().ticking) << "waiting for the system to confirm";

    world.seconds = 1302;
    lock.tick();
    EXPECT_EQ(world.phase(), LockPhase::locked(0));
    // At 1302 the 300 s have long passed, so without a note that it has been tried the hand-off
    // would be due again at once and the two lockers would take turns for ever.
    EXPECT_FALSE(lock.status().ticking) << "the hand-off happens once per lock";
}

// A quiet lock has no timer running that could notice a new setting. apply() itself has to work
// out what is due and start one.
TEST(LockControllerTest, AHandOffTimeSetDuringALockIsDueFromThen) {
    LockWorld world;
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::inForce);
    EXPECT_FALSE(lock.status().ticking);
    auto settings = world.settings;
    settings.handOffAfter = 10;
    lock.apply(settings);
    EXPECT_TRUE(lock.status().ticking) << "the new hand-off needs its timer";
}

// Spans this long are too big for common timer counts, and infinity has no count at all. They are
// treated as no hand-off: no timer is set, rather than one that wraps round and fires early.
TEST(LockControllerTest, AHandOffTimeThatNeverComesSetsNoTimer) {
    for (const double never : {1e13, 1e99, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(never);
        LockWorld world;
        world.settings.handOffAfter = never;
        auto& lock = world.make();
        lock.lock();
        world.cover.report(CoverState::inForce);
        EXPECT_FALSE(lock.status().ticking);
        // Even at 1e12 s the smallest of the three times, 1e13 s after the lock, is still ahead,
        // so a tick may not hand off.
        world.seconds = 1e12;
        lock.tick();
        EXPECT_EQ(world.phase(), LockPhase::locked(0));
        EXPECT_EQ(world.calls.count("lockSession"), 0U);
    }
}

// The cover's report is held against the controller's own phase. The phase is locked, not handed
// off, so a cover saying it let go is wrong about it and is told to hold again.
TEST(LockControllerTest, ACoverHandedOverThatTheLockDidNotHandOverIsTakenBack) {
    LockWorld world;
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::inForce);
    // A holder that died as a hand-off ended: its replacement says it is handed over.
    world.cover.report(CoverState::handedOver);
    EXPECT_EQ(world.cover.count("holdAgain"), 1U);
    EXPECT_EQ(world.phase(), LockPhase::locked(0));
}

TEST(LockControllerTest, AHandOffLetsTheScreenGoToTheSystemLockAndTakesItBackUnconfirmed) {
    struct Case {
        const char* name;
        bool confirmed;
        bool unlocksWithSystem;
        std::vector<std::string> journal;
        bool locked;
    };
    // The journals show the three ways out of a hand-off. Only a confirmed one whose unlock is
    // allowed to count ends in lower; the other two end in holdAgain with the lock still on.
    const Case cases[] = {
        {"unconfirmed: taken back after 2 s", false, true, {"raise", "letGo", "holdAgain"}, true},
        {"confirmed, then unlocked: the lock ends", true, true, {"raise", "letGo", "lower"}, false},
        {"confirmed, then unlocked, kept: taken back",
         true,
         false,
         {"raise", "letGo", "holdAgain"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LockWorld world;
        world.settings.preferences.unlocksWithMacOS = c.unlocksWithSystem;
        auto& lock = world.make();
        lock.lock();
        world.cover.report(CoverState::inForce);
        lock.handOff();
        EXPECT_EQ(world.cover.state(), CoverState::handedOver);
        EXPECT_FALSE(lock.status().inForce) << "a cover that let go is not the lock in force";
        EXPECT_EQ(world.calls.count("lockSession"), 1U);
        if (c.confirmed) {
            lock.systemLocked();
            lock.systemUnlocked();
        } else {
            // Two seconds is the time the system lock has to confirm. The tick after it takes the
            // screen back.
            world.seconds += 2;
            lock.tick();
        }
        std::vector<std::string> calls = world.cover.journal;
        // The cover is also told to show each new scene. Those entries depend on how often the
        // scene changes, so they are dropped from a copy and only the order of the real steps is
        // compared.
        std::erase(calls, "show");
        EXPECT_EQ(calls, c.journal);
        EXPECT_EQ(lock.isLocked(), c.locked);
        // A cover that lets go is no loss of the lock: the system lock is engaged once.
        EXPECT_EQ(world.calls.count("lockSession"), 1U);
    }
}

// The cover can outlive the controller, so it is given what it needs to check passwords alone: the
// count, the back-off, the time left and the path of the marker. On resume the two counts are
// compared and the higher one wins.
TEST(LockControllerTest, TheCoverKeepsThePasswordStateAndAResumeTakesTheCountsItKeptAlone) {
    LockWorld world;
    // The second failure is the first to bring a wait, so both wrong passwords can be entered one
    // after the other.
    world.settings.backoff = torva::Backoff{2, {30}};
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::inForce);
    ASSERT_TRUE(world.cover.kept.has_value());
    EXPECT_EQ(world.cover.kept->failures, 0);
    EXPECT_EQ(world.cover.kept->backoff, world.settings.backoff);
    EXPECT_EQ(world.cover.kept->markerPath, world.files.markers.url().string());
    world.enter("wrong");
    world.passwordCheck.reject();
    world.enter("wrong again");
    world.passwordCheck.reject();
    EXPECT_EQ(world.cover.kept->failures, 2);
    // Kept as the seconds left, not as a moment, so it does not depend on the clock of the process
    // that wrote it.
    EXPECT_DOUBLE_EQ(world.cover.kept->cooldownLeft, 30);

    // The next run: the marker says 2, the cover counted 5 while alone; the higher count holds.
    LockWorld next;
    next.settings.backoff = torva::Backoff{2, {30}};
    torva::CoverPasswordState alone;
    alone.failures = 5;
    // Stands for a cover still up from an earlier run, with the state it reached while alone.
    next.cover.leftBehind = alone;
    next.cover.retained = true;
    auto& resumed = next.make();
    resumed.resume(torva::LockMarker{next.date, next.bootID(), 2});
    // The higher of 2 and 5. Taking the marker's count would give back three attempts with each
    // relaunch. The marker is then brought up to 5 too, so a further relaunch starts from there.
    EXPECT_EQ(resumed.status().phase.failures(), 5);
    EXPECT_EQ(next.files.markers.activeMarker(next.bootID())->failures, 5);
}

// The marker's date is the start of the lock, not of this run. Two things are measured from it:
// which logged attempts belong to this lock, and when the hand-off is due.
TEST(LockControllerTest, ALockTakenOverAfterARelaunchKeepsItsAttemptsAndItsHandOffTime) {
    LockWorld world;
    world.settings.handOffAfter = 300;
    // The lock began 200 s ago; two wrong passwords since, one an hour before it.
    const torva::Date began = world.date - std::chrono::duration<double>(200);
    const auto at = [&](double seconds) { return began + std::chrono::duration<double>(seconds); };
    // Three attempts are in the log, but the one an hour before the lock began is left out, so the
    // history says 2.
    torva::AttemptLog{{at(-3600), at(10), at(20)}}.save(world.files.attemptLog);
    auto& lock = world.make();
    lock.resume(torva::LockMarker{began, world.bootID(), 2});
    world.cover.report(CoverState::inForce);
    EXPECT_EQ(world.cover.lastScene().history.rfind("2 failed attempts", 0), 0U)
        << world.cover.lastScene().history;

    // The hand-off is due 300 s after the lock began: 100 s from now, not 300.
    world.seconds += 99;
    lock.tick();
    EXPECT_EQ(world.calls.count("lockSession"), 0U);
    world.seconds += 2;
    lock.tick();
    EXPECT_EQ(world.phase().kind(), LockPhase::Kind::handedOff);
    EXPECT_EQ(world.calls.count("lockSession"), 1U);

    // Unlocked: the owner hears of both attempts, the one before the relaunch included.
    lock.systemLocked();
    lock.systemUnlocked();
    ASSERT_EQ(world.phase(), LockPhase::idle());
    ASSERT_EQ(world.notifications.shown.size(), 1U);
    EXPECT_EQ(world.notifications.shown[0].title, "2 failed attempts while you were away");
    const auto& body = world.notifications.shown[0].body;
    EXPECT_EQ(body.rfind("At ", 0), 0U) << body;
    // The body joins the two times with "and". The times depend on the locale, so only the fixed
    // words around them are compared.
    EXPECT_NE(body.find(" and "), std::string::npos) << body;
}

// A check is a conversation: PAM may send messages and ask questions before it gives its verdict.
// While a question is open the field belongs to the answer; once it is sent the scene goes back to
// checking.
TEST(LockControllerTest, PamsMessagesAndQuestionsAreShownAndAnsweredOnTheCover) {
    using torva::PasswordMessage;
    using torva::PasswordQuestion;
    LockWorld world;
    auto& lock = world.make();
    lock.lock();
    world.cover.report(CoverState::inForce);
    world.enter("correct horse");
    world.passwordCheck.tell({PasswordMessage::Kind::info, "Place your finger on the reader"});
    EXPECT_EQ(world.cover.lastScene().messages,
              (std::vector<std::string>{"Place your finger on the reader"}));

    // A one-time code: asked visibly, typed into the field, shown, answered.
    world.passwordCheck.ask({PasswordQuestion::Echo::visible, "Verification code:"});
    auto scene = world.cover.lastScene();
    EXPECT_EQ(scene.prompt, "Verification code:");
    EXPECT_TRUE(scene.promptVisible);
    EXPECT_FALSE(scene.checking) << "typing goes to the answer";
    world.cover.typeText("1");
    world.cover.typeText("2");
    world.cover.type({torva::CoverInput::Kind::erase, {}});
    world.cover.typeText("3");
    // Typing 1 and 2, erasing the 2 and typing 3 leaves 13. Visible echo shows the text itself,
    // where a password only shows how many characters were typed.
    EXPECT_EQ(world.cover.lastScene().visibleText, "13");
    world.cover.submit();
    // Two bytes reached the check as an answer. They go to the running check and do not start a
    // new one.
    EXPECT_EQ(world.passwordCheck.answeredLengths, (std::vector<std::size_t>{2}));
    scene = world.cover.lastScene();
    EXPECT_TRUE(scene.prompt.empty());
    EXPECT_TRUE(scene.checking);
    world.passwordCheck.accept();
    EXPECT_FALSE(lock.isLocked());

    // Escape during a question ends the check without counting a failure.
    lock.lock();
    world.cover.report(CoverState::inForce);
    world.enter("correct horse");
    world.passwordCheck.ask({PasswordQuestion::Echo::hidden, "New password:"});
    EXPECT_FALSE(world.cover.lastScene().promptVisible);
    world.cover.typeText("x");
    EXPECT_TRUE(world.cover.lastScene().visibleText.empty()) << "a hidden answer is never shown";
    // Cancel means more here than in the password field, where it only empties the text: with a
    // question open it gives up the whole check. The phase stays locked(0), and the notice says
    // why the check ended.
    world.cover.type({torva::CoverInput::Kind::cancel, {}});
    EXPECT_FALSE(world.passwordCheck.busy());
    EXPECT_EQ(world.phase(), LockPhase::locked(0));
    EXPECT_EQ(world.cover.lastScene().notice, LockController::questionCancelledText);
}

}  // namespace
}  // namespace kavra::test
