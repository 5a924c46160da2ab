// The whole-screen lock's cover on X11, the app's half: it paints, the cover holder holds (see
// makeLockCoverPort in X11Backends.hpp for the design, CoverHolderProtocol.hpp for the link).

#include <TorvaSystem/linux/CoverHolderProtocol.hpp>
#include <TorvaSystem/linux/LinuxSpawn.hpp>
#include <TorvaSystem/linux/ScopedHandle.hpp>
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11CoverPictures.hpp>
#include <TorvaSystem/linux/X11CoverRetention.hpp>
#include <TorvaSystem/linux/X11CoverRules.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

#ifndef KAVRA_COVER_HOLDER
#define KAVRA_COVER_HOLDER "/usr/libexec/kavra/kavra-cover"
#endif

namespace torva {

namespace {

using namespace std::chrono_literals;
using holder::Area;
using holder::HolderMessage;

/// How long the app waits for a holder's answer where it must (attaching, lowering).
constexpr int answerPatienceMs = 2000;
using ScopedConnection = x11::Connection;

CoverState stateOf(holder::State state) {
    switch (state) {
        case holder::State::down:
            return CoverState::down;
        case holder::State::raising:
            return CoverState::raising;
        case holder::State::inForce:
            return CoverState::inForce;
        case holder::State::notInForce:
            return CoverState::notInForce;
        case holder::State::handedOver:
            return CoverState::handedOver;
    }
    return CoverState::notInForce;
}

xcb_atom_t existingAtom(xcb_connection_t* c, std::string_view name) {
    const auto answer =
        x11::reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(name.size()), name.data()),
                   &xcb_intern_atom_reply);
    return answer ? answer.reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

/// Runs `use` with a connection of its own to `display` and its screen's root; false when the
/// display cannot be reached.
template <typename Use>
bool withDisplay(const std::string& display, Use use) {
    int number = 0;
    ScopedConnection c{xcb_connect(display.empty() ? nullptr : display.c_str(), &number)};
    if (xcb_connection_has_error(c.get()) != 0) {
        return false;
    }
    const xcb_screen_t* screen = screenOf(c.get(), number);
    if (screen == nullptr) {
        return false;
    }
    use(c.get(), screen->root);
    return true;
}

std::string executableOf(pid_t pid) {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string{} : path.string();
}

std::string canonical(const std::string& path) {
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

class X11LockCover final : public LockCoverPort {
  public:
    X11LockCover(MainLoop& loop, std::string display, CoverHolderOptions options)
        : loop_(loop),
          display_(std::move(display)),
          options_(std::move(options)),
          pictures_(loop, display_),
          life_(std::make_shared<int>(0)) {
        if (options_.holder.empty()) {
            options_.holder = KAVRA_COVER_HOLDER;
        }
    }

    ~X11LockCover() override {
        // Up: the process goes without an unlock; the holder keeps the lock alone. Down: the
        // holder, parked, ends with its link. The spare ends with its link either way.
        closeSpare();
        closeHolder();
    }

    void setSinks(StateSink onState, InputSink onInput) override {
        onState_ = std::move(onState);
        onInput_ = std::move(onInput);
    }

    void raise(const CoverScene& scene) override {
        if (state_ != CoverState::down) {
            show(scene);
            return;
        }
        scene_ = scene;
        failedStarts_ = 0;
        handOffWanted_ = false;
        if (!pictures_.connect()) {
            setState(CoverState::notInForce);
            return;
        }
        if (!holder_ && !attach()) {
            spawnHolder();
        }
        if (!holder_) {
            // Nothing can hold the screen: the lock is not in force, and lower() resets.
            setState(CoverState::notInForce);
            return;
        }
        if (holderState_ != holder::State::down) {
            // A holder left up by an earlier instance: it already holds the screen; it gets our
            // pictures for its covers.
            tookOver_ = false;
            setState(stateOf(holderState_));
            pictures_.paintFaces(holderAreas_, false, scene_);
            sendFrames(holder::Type::raise);
            spawnSpare();
            sendStandBy();
            return;
        }
        // The blurred snapshot first: the holder covers the screen with it while the scene's
        // text (fonts touched for the first time on a first lock) is laid out.
        pictures_.paintFaces(pictures_.readMonitors(), true, scene_, true);
        setState(CoverState::raising);
        sendFrames(holder::Type::raise);
        sceneOwed_ = true;
        spawnSpare();
        sendStandBy();
    }

    void show(const CoverScene& scene) override {
        if (state_ == CoverState::down || !pictures_.connected()) {
            return;
        }
        scene_ = scene;
        sceneOwed_ = false;
        pictures_.repaint(scene_);
        sendFrames(holder::Type::frames);
        sendStandBy();
    }

    void lower() override {
        handOffWanted_ = false;
        sceneOwed_ = false;
        // What the holders said and did since the loop last ran counts first: a holder that died
        // meanwhile has been replaced by the spare, and the spare is the one to lower.
        catchUp();
        for (int tries = 0; holder_ && tries < 2; ++tries) {
            lowering_ = true;
            send(plain(holder::Type::lower));
            const bool down = awaitHolder([this] { return holderState_ == holder::State::down; });
            lowering_ = false;
            if (down) {
                break;
            }
            if (holderBroken_ && spare_ && state_ != CoverState::down) {
                // It died on the way: the spare has the screen.
                promote(holder::State::raising);
                continue;
            }
            // A holder that does not answer is ended; what it left is removed below.
            killHolder();
        }
        if (!holder_) {
            removeRetained();
        }
        pictures_.letGo();
        setState(CoverState::down);
        sendStandBy();
    }

    CoverState state() const override { return state_; }

    bool retainedCover() const override {
        auto* self = const_cast<X11LockCover*>(this);
        if (self->holder_ || self->attach()) {
            return self->tookOver_ && self->holderState_ != holder::State::down;
        }
        bool found = false;
        withDisplay(display_, [&found](xcb_connection_t* c, xcb_window_t root) {
            found = !cover::retainedCoverClients(c, root, existingAtom(c, cover::coverProperty),
                                                 std::nullopt)
                         .empty();
        });
        return found;
    }

    void prepare() override {
        if (state_ != CoverState::down || !pictures_.connect()) {
            return;
        }
        if (!holder_ && !attach()) {
            spawnHolder();
        }
        spawnSpare();
    }

    void keepPasswordState(const CoverPasswordState& state) override {
        kept_ = state;
        sendPolicy();
    }

    std::optional<CoverPasswordState> takeOverState() override {
        if (!holder_) {
            attach();
        }
        if (!holder_ || holderState_ == holder::State::down || !adopted_) {
            return std::nullopt;
        }
        return adopted_;
    }

    void letGo() override {
        if (state_ != CoverState::down) {
            handOffWanted_ = true;
            send(plain(holder::Type::letGo));
            sendStandBy();
        }
    }

    void holdAgain() override {
        if (state_ != CoverState::down) {
            handOffWanted_ = false;
            send(plain(holder::Type::holdAgain));
            sendStandBy();
        }
    }

  private:
    /// Covers left by an earlier instance, or by a holder that no longer answers: removed by
    /// killing their client. A client still connected is only disconnected by the first kill
    /// (its close-down mode keeps its covers); the next kill frees them.
    void removeRetained() {
        withDisplay(display_, [](xcb_connection_t* c, xcb_window_t root) {
            const xcb_atom_t atom = existingAtom(c, cover::coverProperty);
            for (int round = 0; round < 3; ++round) {
                const auto clients = cover::retainedCoverClients(c, root, atom, std::nullopt);
                if (clients.empty()) {
                    break;
                }
                cover::killClients(c, clients);
            }
            if (atom != XCB_ATOM_NONE) {
                (void)x11::check(c, xcb_delete_property_checked(c, root, atom));
            }
        });
    }

    // --- The holder ------------------------------------------------------------------------

    static HolderMessage plain(holder::Type type) {
        HolderMessage message;
        message.type = type;
        return message;
    }

    void sendFrames(holder::Type type) {
        HolderMessage message = plain(type);
        // A holder raised while the desktop's locker has the screen raises beneath it.
        message.state = handOffWanted_ ? holder::State::handedOver : holder::State::down;
        addFrames(message);
        send(message);
    }

    /// The pixmaps of the pictures, as many as a message takes.
    void addFrames(HolderMessage& message) const {
        for (const holder::Frame& frame : pictures_.frames()) {
            if (message.count < holder::maxCovers) {
                message.frames[message.count++] = frame;
            }
        }
    }

    void sendPolicy() {
        if (!kept_) {
            return;
        }
        HolderMessage message = plain(holder::Type::policy);
        message.failures = std::max<std::int64_t>(0, kept_->failures);
        message.cooldownLeft =
            std::isfinite(kept_->cooldownLeft) ? std::max(0.0, kept_->cooldownLeft) : 0.0;
        message.passwordsPaused = kept_->passwordsPaused;
        message.freeAttempts = std::max<std::int64_t>(0, kept_->backoff.freeAttempts);
        for (const double step : kept_->backoff.schedule) {
            if (message.scheduleLength < holder::maxSchedule && std::isfinite(step)) {
                message.schedule[message.scheduleLength++] = step;
            }
        }
        if (kept_->markerPath.size() <= holder::textBytes) {
            std::memcpy(message.text, kept_->markerPath.data(), kept_->markerPath.size());
            message.textLength = static_cast<std::uint32_t>(kept_->markerPath.size());
        }
        send(message);
    }

    void send(const HolderMessage& message) {
        if (!holder_ || !sendPacket(holder_.get(), message)) {
            // Read from the loop: the watch hears the hang-up and starts another.
            holderBroken_ = holderBroken_ || static_cast<bool>(holder_);
        }
    }

    /// Sends one message; a full socket is waited for (a holder busy for a moment is no dead
    /// one), 500 ms at most. False when the other end is gone or does not read.
    static bool sendPacket(int fd, const HolderMessage& message) {
        for (int waits = 0;; ++waits) {
            const ssize_t sent = ::send(fd, &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == static_cast<ssize_t>(sizeof message)) {
                return true;
            }
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || waits >= 5) {
                return false;
            }
            pollfd writable{fd, POLLOUT, 0};
            ::poll(&writable, 1, 100);
        }
    }

    /// Reads what the holders sent since the loop last ran, and acts on a holder that died.
    void catchUp() {
        if (spare_) {
            readSpare();
        }
        if (holder_) {
            readHolder();
            if (holderBroken_) {
                holderGone();
            }
        }
    }

    /// A holder of our own, parked, on its link.
    void spawnHolder() {
        ScopedFd fd;
        const pid_t pid = spawnProcess(fd);
        if (pid <= 0) {
            return;
        }
        holderPid_ = pid;
        link(std::move(fd), holder::State::down);
        adopted_.reset();
        sendPolicy();
    }

    /// A spare holder, parked, watching the one in use: it takes the screen the moment that one
    /// ends, before the app has heard of it. Kept between locks, as the holder is.
    void spawnSpare() {
        if (spare_) {
            return;
        }
        const pid_t pid = spawnProcess(spare_);
        if (pid <= 0) {
            return;
        }
        sparePid_ = pid;
        spareWatch_ =
            loop_.watchFd(spare_.get(), MainLoop::readable, [this](std::uint32_t) { readSpare(); });
    }

    /// Tells the spare which holder to watch and what it shows (nothing while down).
    void sendStandBy() {
        if (!spare_) {
            return;
        }
        HolderMessage message = plain(holder::Type::standBy);
        if (state_ != CoverState::down && holderPid_ > 0) {
            message.watchPid = static_cast<std::int32_t>(holderPid_);
            // Handed to the desktop's locker, the spare takes the screen beneath it.
            message.state = handOffWanted_ ? holder::State::handedOver : holder::State::down;
            addFrames(message);
        }
        if (!sendPacket(spare_.get(), message)) {
            closeSpare();
        }
    }

    void readSpare() {
        HolderMessage message;
        for (;;) {
            const ssize_t got =
                ::recv(spare_.get(), &message, sizeof message, MSG_TRUNC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (got <= 0 || !holder::valid(message, static_cast<std::size_t>(got))) {
                closeSpare();
                return;
            }
            if (message.type == holder::Type::state && message.state != holder::State::down) {
                // The holder in use ended and the spare took the screen.
                promote(message.state);
                return;
            }
        }
    }

    void closeSpare() {
        spareWatch_.cancel();
        spare_.reset();
        sparePid_ = -1;
    }

    /// The spare becomes the holder in use (the old one ended); another spare is started.
    void promote(holder::State state) {
        watch_.cancel();
        holder_.reset();
        ScopedFd fd = std::move(spare_);
        const pid_t pid = sparePid_;
        closeSpare();
        holderPid_ = pid;
        link(std::move(fd), state);
        adopted_.reset();
        tookOver_ = false;
        sendPolicy();
        if (state_ != CoverState::down) {
            setState(stateOf(state));
            sendFrames(holder::Type::raise);
            // What the lock last asked for, whatever the spare raised as (a hand-off that began or
            // ended in the moment the holder died): a holder already up takes this, not the raise.
            send(plain(handOffWanted_ ? holder::Type::letGo : holder::Type::holdAgain));
        }
        spawnSpare();
        sendStandBy();
    }

    /// Starts the holder program with its end of a socket pair as descriptor 3; its pid (and
    /// `fd`, ours), or -1.
    pid_t spawnProcess(ScopedFd& fd) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            return -1;
        }
        ScopedFd ours{pair[0]};
        ScopedFd theirs{pair[1]};
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string_view{*entry}.substr(0, 8) != "DISPLAY=") {
                environment.emplace_back(*entry);
            }
        }
        if (const char* name = display_.empty() ? std::getenv("DISPLAY") : display_.c_str()) {
            environment.push_back(std::string{"DISPLAY="} + name);
        }
        // The socket's folder, private to this user.
        if (!options_.socket.empty()) {
            std::error_code error;
            const auto folder = std::filesystem::path{options_.socket}.parent_path();
            std::filesystem::create_directories(folder.parent_path(), error);
            ::mkdir(folder.c_str(), 0700);
        }
        spawn::Options spawned;
        spawned.argv = {options_.holder};
        if (!options_.socket.empty()) {
            spawned.argv.insert(spawned.argv.end(), {"--socket", options_.socket});
        }
        // Its standard streams are ours; its end of the link is descriptor 3.
        spawned.input = spawn::inherited;
        spawned.output = spawn::inherited;
        spawned.error = spawn::inherited;
        spawned.passed = {theirs.get()};
        spawned.environment = std::move(environment);
        // A group of its own: a terminal's Ctrl+C to the app does not reach it.
        spawned.ownGroup = true;
        const pid_t pid = spawn::start(spawned).pid;
        if (pid < 0) {
            return -1;
        }
        // Reaped when it ends; its pid is never reused while the watch stands.
        children_[pid] = loop_.watchChild(pid, [this, pid](int) {
            if (holderPid_ == pid) {
                holderPid_ = -1;
            }
            loop_.post([this, pid, alive = std::weak_ptr<int>(life_)] {
                if (!alive.expired()) {
                    children_.erase(pid);
                }
            });
        });
        ::fcntl(ours.get(), F_SETFL, O_NONBLOCK);
        fd = std::move(ours);
        return pid;
    }

    void link(ScopedFd fd, holder::State state) {
        holder_ = std::move(fd);
        holderState_ = state;
        holderHeld_ = state == holder::State::inForce;
        holderBroken_ = false;
        watch_ = loop_.watchFd(holder_.get(), MainLoop::readable, [this](std::uint32_t) {
            readHolder();
            if (holderBroken_) {
                holderGone();
            }
        });
    }

    /// Attaches to a holder an earlier instance left (it holds a lock alone); whether one answered.
    bool attach() {
        if (options_.socket.empty() || options_.socket.size() >= sizeof(sockaddr_un::sun_path)) {
            return false;
        }
        ScopedFd fd{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, options_.socket.data(), options_.socket.size());
        if (!fd ||
            ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        // Only a holder of this user, running the holder program.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != ::getuid() ||
            canonical(executableOf(peer.pid)) != canonical(options_.holder)) {
            return false;
        }
        ::fcntl(fd.get(), F_SETFL, O_NONBLOCK);
        link(std::move(fd), holder::State::down);
        adopted_.reset();
        holderPid_ = peer.pid;
        tookOver_ = true;
        // It answers with what it kept, then its state; a holder that has another app closes.
        if (!awaitHolder([this] { return adopted_.has_value() && stateHeard_; })) {
            closeHolder();
            return false;
        }
        sendPolicy();
        return true;
    }

    /// Reads the holder's messages until `done` holds, for at most two seconds; false when it did
    /// not come (or the holder went).
    template <typename Done>
    bool awaitHolder(Done done) {
        stateHeard_ = false;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds{answerPatienceMs};
        while (holder_ && !holderBroken_ && !done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{holder_.get(), POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
                return false;
            }
            readHolder();
        }
        return holder_ && !holderBroken_ && done();
    }

    void readHolder() {
        HolderMessage message;
        while (holder_ && !holderBroken_) {
            const ssize_t got =
                ::recv(holder_.get(), &message, sizeof message, MSG_TRUNC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (got <= 0 || !holder::valid(message, static_cast<std::size_t>(got))) {
                holderBroken_ = true;
                break;
            }
            heard(message);
        }
        explicit_bzero(&message, sizeof message);
    }

    void heard(const HolderMessage& message) {
        switch (message.type) {
            case holder::Type::state: {
                stateHeard_ = true;
                if (message.state == holder::State::down && state_ != CoverState::down &&
                    !lowering_) {
                    // A new holder's first word, before it has the raise: nothing has changed.
                    break;
                }
                holderState_ = message.state;
                holderHeld_ = holderHeld_ || message.state == holder::State::inForce;
                holderAreas_.clear();
                for (std::size_t i = 0; i < message.count; ++i) {
                    holderAreas_.push_back(message.frames[i].area);
                }
                if (state_ != CoverState::down && !lowering_) {
                    repaintForHolderAreas();
                    if (sceneOwed_ && holderState_ != holder::State::raising) {
                        // The covers are up (or will not be): the scene's text over the
                        // backdrop now, its drawing no longer in the way of the holder's.
                        sceneOwed_ = false;
                        pictures_.repaint(scene_);
                        sendFrames(holder::Type::frames);
                    }
                    setState(stateOf(holderState_));
                }
                break;
            }
            case holder::Type::input: {
                if (state_ == CoverState::down || !onInput_) {
                    break;
                }
                CoverInput input;
                input.kind = static_cast<CoverInput::Kind>(message.input);
                input.text.assign(message.text, message.textLength);
                typedInputs_.push_back(std::move(input));
                postInputs();
                break;
            }
            case holder::Type::adopted: {
                CoverPasswordState state;
                state.failures = message.failures;
                state.cooldownLeft = message.cooldownLeft;
                state.passwordsPaused = message.passwordsPaused;
                adopted_ = state;
                break;
            }
            case holder::Type::button:
                break;
            default:
                // What only an app sends.
                holderBroken_ = true;
                break;
        }
    }

    /// Keys reach the owner from the loop, in order, never from inside a call of the owner's.
    void postInputs() {
        if (inputsPosted_) {
            return;
        }
        inputsPosted_ = true;
        const std::weak_ptr<int> alive = life_;
        loop_.post([this, alive] {
            if (alive.expired()) {
                return;
            }
            inputsPosted_ = false;
            while (!typedInputs_.empty()) {
                CoverInput input = std::move(typedInputs_.front());
                typedInputs_.erase(typedInputs_.begin());
                if (onInput_ && state_ != CoverState::down) {
                    onInput_(input);
                }
                // What was typed may be part of a password.
                explicit_bzero(input.text.data(), input.text.size());
            }
        });
    }

    /// The holder's covers changed (a monitor came or went): pictures for the new areas.
    void repaintForHolderAreas() {
        if (pictures_.shows(holderAreas_) || !pictures_.connected()) {
            return;
        }
        pictures_.paintFaces(holderAreas_, false, scene_);
        sendFrames(holder::Type::frames);
        sendStandBy();
    }

    /// The holder went while up: another takes the screen at once (the covers the last one left
    /// hide it meanwhile); while down, the next raise starts one.
    void holderGone() {
        if (spare_ && state_ != CoverState::down) {
            // A spare that is running (it would have closed its link had it died) takes over,
            // beneath the desktop's locker while that has the screen.
            promote(handOffWanted_ ? holder::State::handedOver : holder::State::raising);
            return;
        }
        if (state_ != CoverState::down && !mayReplace()) {
            // Holders that die as they start (a broken install, an upgrade under way): no more
            // are started for this lock; the lock is not in force and the system lock takes over.
            closeHolder();
            closeSpare();
            setState(CoverState::notInForce);
            return;
        }
        closeHolder();
        if (state_ == CoverState::down || !pictures_.connected()) {
            return;
        }
        spawnHolder();
        spawnSpare();
        sendStandBy();
        if (!holder_) {
            setState(CoverState::notInForce);
            return;
        }
        setState(CoverState::raising);
        sendFrames(holder::Type::raise);
    }

    /// Whether another holder may replace one that died: not after three in a row that died
    /// before they held the screen (a holder that held it may be replaced any number of times).
    bool mayReplace() {
        failedStarts_ = holderHeld_ ? 0 : failedStarts_ + 1;
        holderHeld_ = false;
        return failedStarts_ < 3;
    }

    void closeHolder() {
        tookOver_ = false;
        watch_.cancel();
        holder_.reset();
        holderState_ = holder::State::down;
        holderBroken_ = false;
        adopted_.reset();
        typedInputs_.clear();
    }

    void killHolder() {
        if (holderPid_ > 0) {
            ::kill(holderPid_, SIGKILL);
        }
        closeHolder();
    }

    /// Records the state; the sink hears of it from the loop, once per run of changes.
    void setState(CoverState state) {
        state_ = state;
        const std::weak_ptr<int> alive = life_;
        loop_.post([this, alive] {
            if (alive.expired() || reported_ == state_) {
                return;
            }
            reported_ = state_;
            if (onState_) {
                onState_(reported_);
            }
        });
    }

    MainLoop& loop_;
    std::string display_;
    CoverHolderOptions options_;
    StateSink onState_;
    InputSink onInput_;
    CoverScene scene_;
    CoverState state_ = CoverState::down;
    CoverState reported_ = CoverState::down;

    X11CoverPictures pictures_;

    ScopedFd holder_;
    pid_t holderPid_ = -1;
    holder::State holderState_ = holder::State::down;
    /// Raised with the backdrop alone: the scene is painted once the holder has the screen.
    bool sceneOwed_ = false;
    std::vector<Area> holderAreas_;
    bool holderBroken_ = false;
    bool stateHeard_ = false;
    bool lowering_ = false;
    /// The holder was left up by an earlier instance and has no picture of ours yet.
    bool tookOver_ = false;
    std::optional<CoverPasswordState> kept_;
    std::optional<CoverPasswordState> adopted_;
    std::vector<CoverInput> typedInputs_;
    bool inputsPosted_ = false;
    MainLoop::Source watch_;
    ScopedFd spare_;
    pid_t sparePid_ = -1;
    MainLoop::Source spareWatch_;
    std::map<pid_t, MainLoop::Source> children_;
    /// Holders in a row that died before they held the screen, and whether the one in use has.
    int failedStarts_ = 0;
    bool holderHeld_ = false;
    /// The lock asked for the screen to be handed to the desktop's locker (letGo), and not yet
    /// taken back (holdAgain): what a holder raised or taken over is told.
    bool handOffWanted_ = false;
    /// Expires with this object: posted reports check it.
    std::shared_ptr<int> life_;
};

}  // namespace

std::unique_ptr<LockCoverPort> makeLockCoverPort(MainLoop& loop, std::string display,
                                                 CoverHolderOptions options) {
    return std::make_unique<X11LockCover>(loop, std::move(display), std::move(options));
}

}  // namespace torva
