#include "CoverHolder.hpp"

#include "CoverKeys.hpp"

#include <TorvaCore/lock/Backoff.hpp>
#include <TorvaSystem/linux/CoverHolderProtocol.hpp>
#include <TorvaSystem/linux/LinuxSpawn.hpp>
#include <TorvaSystem/linux/ScopedHandle.hpp>
#include <TorvaSystem/linux/X11CoverMonitors.hpp>
#include <TorvaSystem/linux/X11CoverRetention.hpp>
#include <TorvaSystem/linux/X11CoverRules.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavra::cover {

namespace {

using torva::ScopedFd;
using torva::holder::Area;
using torva::holder::HolderMessage;
using torva::holder::Input;
using torva::holder::State;
using torva::holder::Type;
namespace x11 = torva::x11;
using namespace torva::cover;

/// How often a refused grab is tried again, and how long before the app hears it is refused. In
/// the first moments it is tried every millisecond: the grab is most often held by a holder that
/// has just died (the server frees it once it has read the end of that connection) or by the
/// key press of the lock's own shortcut (free at its release).
constexpr double grabRetry = 0.05;
constexpr double grabRetryAtFirst = 0.001;
constexpr double grabHurry = 0.25;
constexpr double grabPatience = 2.0;
/// The password check's time limit.
constexpr double authPatience = 30.0;
/// How long a wrong or unavailable sign stays.
constexpr double flashTime = 1.5;
/// The longest password taken, as the app's.
constexpr std::size_t maxPassword = 512;

constexpr std::uint32_t rootEventMask =
    XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE;
/// A cover's own: another client moving, unmapping or destroying it, setting a property on it
/// (a compositor draws a window by some of them), and the focus leaving it.
constexpr std::uint32_t coverEventMask =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
/// A parked window's, and a cover's window in the overlay: another client unmapping,
/// reparenting or destroying it, or setting a property on it.
constexpr std::uint32_t windowEventMask =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
constexpr std::uint16_t randrEventMask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                         XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                         XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;

double now() {
    timespec time{};
    ::clock_gettime(CLOCK_BOOTTIME, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

using ScopedConnection = torva::x11::Connection;

/// The password typed while alone: one page of its own, locked against swapping, left out of
/// core dumps, wiped at every change and at the end.
class Secret {
  public:
    Secret() {
        void* memory =
            ::mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) {
            bytes_ = static_cast<char*>(memory);
            ::madvise(bytes_, pageSize, MADV_DONTDUMP);
            ::mlock(bytes_, pageSize);
        }
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() {
        if (bytes_ != nullptr) {
            ::explicit_bzero(bytes_, pageSize);
            ::munlock(bytes_, pageSize);
            ::munmap(bytes_, pageSize);
        }
    }
    bool append(const char* text, std::size_t length) {
        if (bytes_ == nullptr || size_ + length > maxPassword) {
            return false;
        }
        std::memcpy(bytes_ + size_, text, length);
        size_ += length;
        return true;
    }
    void eraseLast() {
        // Back to the start of the last UTF-8 character.
        while (size_ > 0) {
            const auto byte = static_cast<unsigned char>(bytes_[--size_]);
            bytes_[size_] = 0;
            if ((byte & 0xC0U) != 0x80U) {
                break;
            }
        }
    }
    void clear() {
        if (bytes_ != nullptr) {
            ::explicit_bzero(bytes_, size_);
        }
        size_ = 0;
    }
    std::size_t characters() const {
        std::size_t count = 0;
        for (std::size_t i = 0; i < size_; ++i) {
            count += (static_cast<unsigned char>(bytes_[i]) & 0xC0U) != 0x80U ? 1 : 0;
        }
        return count;
    }
    const char* data() const { return bytes_; }
    std::size_t size() const { return size_; }

  private:
    static constexpr std::size_t pageSize = 4096;
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

/// The program a process runs; empty when it cannot be read.
std::string executableOf(pid_t pid) {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    return error ? std::string{} : path.string();
}

std::optional<ucred> peerOf(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials;
}

class Holder {
  public:
    explicit Holder(const HolderOptions& options) : options_(options) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
        stopCheck();
        stopListening();
    }

    int run() {
        if (!adoptFirstApp() || !connectX()) {
            return 1;
        }
        parkWindows(readMonitors().size());
        xcb_flush(c_.get());
        send(stateMessage());
        while (!done_) {
            std::vector<pollfd> fds;
            fds.push_back({xcb_get_file_descriptor(c_.get()), POLLIN, 0});
            const std::size_t appAt = fds.size();
            if (app_) {
                fds.push_back({app_.get(), POLLIN, 0});
            }
            const std::size_t listenAt = fds.size();
            if (listening_) {
                fds.push_back({listening_.get(), POLLIN, 0});
            }
            const std::size_t checkAt = fds.size();
            if (checkExit_) {
                fds.push_back({checkExit_.get(), POLLIN, 0});
            }
            const std::size_t watchAt = fds.size();
            if (watched_) {
                fds.push_back({watched_.get(), POLLIN, 0});
            }
            const int ready = ::poll(fds.data(), fds.size(), moreX_ ? 0 : timeout());
            if (ready < 0 && errno != EINTR) {
                return 1;
            }
            if (app_ && appAt < fds.size() && fds[appAt].revents != 0) {
                readApp();
            }
            if (listening_ && listenAt < fds.size() && fds[listenAt].revents != 0) {
                acceptApp();
            }
            if (checkExit_ && checkAt < fds.size() && fds[checkAt].revents != 0) {
                checkEnded();
            }
            if (watched_ && watchAt < fds.size() && fds[watchAt].revents != 0 && !done_) {
                watchedEnded();
            }
            timers();
            handleX();
            if (xcb_connection_has_error(c_.get()) != 0) {
                // The server is gone, and with it everything there was to hold.
                return 1;
            }
            xcb_flush(c_.get());
        }
        return 0;
    }

  private:
    struct Cover {
        Area area;
        xcb_window_t window = XCB_NONE;
        /// The app's pixmap of its last picture, while the app is attached: the window's
        /// background (the server keeps it for the window once the app is gone).
        xcb_pixmap_t picture = XCB_NONE;
        /// A copy of the last picture of the holder's own, made once the cover is up.
        xcb_pixmap_t frame = XCB_NONE;
        /// While alone, the window's background: the frame and the holder's feedback.
        xcb_pixmap_t face = XCB_NONE;
        /// While this holder has the overlay window: a window in it of the same area and picture,
        /// above every child of the root whatever their stacking. `window` stays beneath, on top
        /// of the root's windows: what shows where a compositor unmaps the overlay or paints
        /// into it, and what takes the clicks where a compositor lets input through it.
        xcb_window_t upper = XCB_NONE;
    };

    enum class Feedback { none, checking, wrong, unavailable };

    // --- The app --------------------------------------------------------------------------

    /// The first app: the process that started this holder, on descriptor 3.
    bool adoptFirstApp() {
        ScopedFd link{3};
        const auto peer = peerOf(link.get());
        if (!peer || peer->uid != ::getuid() || peer->pid != ::getppid()) {
            return false;
        }
        appExecutable_ = executableOf(peer->pid);
        if (appExecutable_.empty()) {
            return false;
        }
        ::fcntl(link.get(), F_SETFD, FD_CLOEXEC);
        ::fcntl(link.get(), F_SETFL, O_NONBLOCK);
        app_ = std::move(link);
        return true;
    }

    /// No more attaching here; the socket goes, if it is still this holder's (another holder
    /// may have bound the path since).
    void stopListening() {
        if (!listening_) {
            return;
        }
        struct stat status {};
        if (::stat(options_.socketPath.c_str(), &status) == 0 && status.st_ino == socketInode_) {
            ::unlink(options_.socketPath.c_str());
        }
        listening_.reset();
    }

    /// The socket a later app attaches to, readable and writable by this user only; only the
    /// holder that holds a lock listens (a parked one or a spare has nothing to hand over).
    void listen() {
        if (listening_ || options_.socketPath.empty() ||
            options_.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
            return;
        }
        ScopedFd fd{::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
        if (!fd) {
            return;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, options_.socketPath.data(), options_.socketPath.size());
        struct stat status {};
        if (::lstat(options_.socketPath.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
            // A socket left by a holder that is gone (the app attaches to a live one before it
            // starts another).
            ::unlink(options_.socketPath.c_str());
        }
        const mode_t mask = ::umask(0077);
        const bool bound =
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::umask(mask);
        if (!bound || ::listen(fd.get(), 4) != 0 ||
            ::stat(options_.socketPath.c_str(), &status) != 0) {
            return;
        }
        socketInode_ = status.st_ino;
        listening_ = std::move(fd);
    }

    void acceptApp() {
        ScopedFd fd{::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
        if (!fd) {
            return;
        }
        const auto peer = peerOf(fd.get());
        // One app at a time, of this user, running the program that started this holder.
        if (app_ || !peer || peer->uid != ::getuid() || executableOf(peer->pid) != appExecutable_) {
            return;
        }
        app_ = std::move(fd);
        alone_ = false;
        stopCheck();
        typed_.clear();
        feedback_ = Feedback::none;
        HolderMessage adopted;
        adopted.type = Type::adopted;
        adopted.failures = failures_;
        adopted.cooldownLeft = std::max(0.0, cooldownUntil_ - now());
        adopted.passwordsPaused = paused_;
        send(adopted);
        send(stateMessage());
        repaintAll();
    }

    void readApp() {
        HolderMessage message;
        for (;;) {
            const ssize_t got =
                ::recv(app_.get(), &message, sizeof message, MSG_TRUNC | MSG_DONTWAIT);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;
            }
            if (got <= 0 || !torva::holder::valid(message, static_cast<std::size_t>(got))) {
                appGone();
                return;
            }
            handleApp(message);
            if (!app_) {
                return;
            }
        }
    }

    void handleApp(const HolderMessage& message) {
        switch (message.type) {
            case Type::raise:
                raise(message);
                break;
            case Type::frames:
                takeFrames(message);
                break;
            case Type::lower:
                lower();
                break;
            case Type::letGo:
                letGo();
                break;
            case Type::holdAgain:
                holdAgain();
                break;
            case Type::standBy:
                standBy(message);
                break;
            case Type::policy: {
                failures_ = message.failures;
                cooldownUntil_ = message.cooldownLeft > 0 ? now() + message.cooldownLeft : 0;
                paused_ = message.passwordsPaused;
                cooldownLength_ = message.cooldownLeft;
                backoff_.freeAttempts = message.freeAttempts;
                backoff_.schedule.assign(message.schedule,
                                         message.schedule + message.scheduleLength);
                // Only the lock marker: the holder removes no other file.
                markerPath_ = markerPathOf({message.text, message.textLength}).value_or("");
                break;
            }
            default:
                // What only a holder sends.
                appGone();
                break;
        }
    }

    /// A spare: watches the holder in use and keeps the pictures it shows.
    void standBy(const HolderMessage& message) {
        if (state_ != State::down) {
            return;
        }
        standbyFrames_ = message;
        standbyFrames_->type = Type::raise;
        if (message.watchPid != watchedPid_) {
            watched_.reset(message.watchPid > 0
                               ? static_cast<int>(::syscall(SYS_pidfd_open, message.watchPid, 0))
                               : -1);
            watchedPid_ = watched_ ? message.watchPid : 0;
        }
    }

    /// The holder in use ended: the spare takes the screen at once, with its pictures (the app
    /// hears of it, and sends its pictures again).
    void watchedEnded() {
        watched_.reset();
        watchedPid_ = 0;
        if (state_ == State::down && standbyFrames_) {
            raise(*standbyFrames_, true);
        }
        standbyFrames_.reset();
    }

    /// The app's link ended: alone while up, done while down.
    void appGone() {
        app_.reset();
        if (state_ == State::down) {
            done_ = true;
            return;
        }
        alone_ = true;
        // The app's pixmaps go with it: the frames copied from them are what is left.
        for (Cover& cover : covers_) {
            cover.picture = XCB_NONE;
        }
        if (state_ == State::handedOver) {
            // Alone, the holder is the lock: it takes the screen back from the desktop's locker.
            holdAgain();
        }
        repaintAll();
    }

    /// Sends one message to the app. A full socket is waited for (an app busy for a moment, in
    /// a call of its own, still reads later), two seconds at most; a key is never dropped.
    void send(const HolderMessage& message) {
        if (!app_) {
            return;
        }
        for (int waits = 0;; ++waits) {
            const ssize_t sent =
                ::send(app_.get(), &message, sizeof message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == static_cast<ssize_t>(sizeof message)) {
                return;
            }
            if (sent < 0 && errno == EINTR) {
                continue;
            }
            if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || waits >= 20) {
                appGone();
                return;
            }
            pollfd writable{app_.get(), POLLOUT, 0};
            ::poll(&writable, 1, 100);
        }
    }

    HolderMessage stateMessage() const {
        HolderMessage message;
        message.type = Type::state;
        message.state = state_;
        message.count =
            static_cast<std::uint8_t>(std::min(covers_.size(), torva::holder::maxCovers));
        for (std::size_t i = 0; i < message.count; ++i) {
            message.frames[i].area = covers_[i].area;
        }
        return message;
    }

    void setState(State state) {
        if (state == state_) {
            return;
        }
        state_ = state;
        send(stateMessage());
    }

    // --- X -------------------------------------------------------------------------------

    bool connectX() {
        int number = 0;
        c_.reset(xcb_connect(nullptr, &number));
        if (xcb_connection_has_error(c_.get()) != 0) {
            return false;
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(c_.get()));
        for (int i = 0; screens.rem > 0 && i < number; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            return false;
        }
        screen_ = screens.data;
        for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem > 0;
             xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == screen_->root_visual) {
                    visual_ = *visuals.data;
                }
            }
        }
        const auto atom = x11::reply(
            c_.get(),
            xcb_intern_atom(c_.get(), 0, static_cast<std::uint16_t>(coverProperty.size()),
                            coverProperty.data()),
            &xcb_intern_atom_reply);
        if (!atom) {
            return false;
        }
        coverAtom_ = atom.reply->atom;
        const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c_.get(), &xcb_randr_id);
        if (randr != nullptr && randr->present != 0) {
            const auto version = x11::reply(c_.get(), xcb_randr_query_version(c_.get(), 1, 5),
                                            &xcb_randr_query_version_reply);
            if (version) {
                randrEvent_ = randr->first_event;
                monitorsKnown_ =
                    version.reply->major_version > 1 || version.reply->minor_version >= 5;
            }
        }
        const xcb_query_extension_reply_t* composite =
            xcb_get_extension_data(c_.get(), &xcb_composite_id);
        if (composite != nullptr && composite->present != 0) {
            const auto version = x11::reply(c_.get(), xcb_composite_query_version(c_.get(), 0, 4),
                                            &xcb_composite_query_version_reply);
            // The overlay window came with 0.3.
            overlayKnown_ =
                version && (version.reply->major_version > 0 || version.reply->minor_version >= 3);
        }
        const xcb_query_extension_reply_t* shape = xcb_get_extension_data(c_.get(), &xcb_shape_id);
        if (shape != nullptr && shape->present != 0) {
            shapeEvent_ = shape->first_event;
        }
        keys_ = CoverKeys::make(c_.get(), options_.composeLocale);
        gc_ = xcb_generate_id(c_.get());
        const std::uint32_t noExposures = 0;
        xcb_create_gc(c_.get(), gc_, screen_->root, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
        cursor_ = invisibleCursor();
        return xcb_connection_has_error(c_.get()) == 0;
    }

    xcb_window_t root() const { return screen_->root; }

    xcb_cursor_t invisibleCursor() {
        xcb_connection_t* c = c_.get();
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        const xcb_cursor_t cursor = xcb_generate_id(c);
        const std::uint32_t clear = 0;
        const xcb_rectangle_t pixel{0, 0, 1, 1};
        xcb_create_pixmap(c, 1, pixmap, root(), 1, 1);
        xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &clear);
        xcb_poly_fill_rectangle(c, pixmap, gc, 1, &pixel);
        const auto made =
            xcb_create_cursor_checked(c, cursor, pixmap, pixmap, 0, 0, 0, 0, 0, 0, 0, 0);
        xcb_free_gc(c, gc);
        xcb_free_pixmap(c, pixmap);
        // Without it the grab keeps the cursor that is shown; the lock holds all the same.
        return x11::check(c, made) ? xcb_cursor_t{XCB_NONE} : cursor;
    }

    /// Up: the covers outlive the holder, and it hears of the root's windows and the screen.
    /// Down: neither.
    void listenToRoot(bool up) {
        xcb_connection_t* c = c_.get();
        xcb_set_close_down_mode(c,
                                up ? XCB_CLOSE_DOWN_RETAIN_PERMANENT : XCB_CLOSE_DOWN_DESTROY_ALL);
        const std::uint32_t events = up ? rootEventMask : 0;
        xcb_change_window_attributes(c, root(), XCB_CW_EVENT_MASK, &events);
        if (randrEvent_) {
            xcb_randr_select_input(c, root(), up ? randrEventMask : 0);
        }
    }

    std::vector<Area> readMonitors() { return readCoverAreas(c_.get(), *screen_, monitorsKnown_); }

    void raise(const HolderMessage& message, bool grabFirst = false) {
        if (state_ != State::down) {
            takeFrames(message);
            send(stateMessage());
            return;
        }
        if (message.state == State::handedOver) {
            return raiseBeneath(message);
        }
        onTop_ = true;
        if (grabFirst) {
            // A spare raising for a holder that died: the grabs first closes the moment when no
            // one holds the keyboard (the covers that holder left hide the screen meanwhile).
            held_ = grab();
        }
        rememberFocus();
        takeOverlay();
        listenToRoot(true);
        const std::vector<Area> areas = readMonitors();
        std::vector<xcb_void_cookie_t> cookies;
        for (const Area& area : areas) {
            addCover(area, frameFor(message, area), cookies);
        }
        // Named with the first requests, beside what a dead holder left (named until those are
        // gone): a holder killed in the next moment leaves no cover the property does not name.
        publish(XCB_PROP_MODE_APPEND);
        restack();
        whole_ = checkAll(cookies) && coversInPlace();
        focusCover();
        // Our covers are up: those a dead holder left can go.
        killRetained();
        publish();
        setState(State::raising);
        grabDeadline_ = now() + grabPatience;
        attemptGrabs();
        // The pictures are copied for when the app is gone (off the lock's critical path), and
        // an app started after a crash can find this holder.
        keepFrames();
        listen();
        parkWindows(covers_.size());
    }

    /// The holder in use died while the desktop's locker has the screen: the covers go up right
    /// above the ones it left, beneath that locker's window, with no grab and no overlay, as a
    /// hand-off leaves them (with none of those left, on top: the locker's prompt hidden, nothing
    /// of the desktop shown).
    void raiseBeneath(const HolderMessage& message) {
        onTop_ = false;
        listenToRoot(true);
        const xcb_window_t left = coverLeftBehind();
        std::vector<xcb_void_cookie_t> cookies;
        for (const Area& area : readMonitors()) {
            addCover(area, frameFor(message, area), cookies, left, XCB_STACK_MODE_ABOVE);
        }
        publish(XCB_PROP_MODE_APPEND);
        whole_ = checkAll(cookies) && coversInPlace();
        killRetained();
        publish();
        setState(State::handedOver);
        keepFrames();
        listen();
        parkWindows(covers_.size());
    }

    /// A cover among the root's windows that a dead holder left, as the retention rule vouches
    /// for it (the root's property alone is anyone's to write).
    xcb_window_t coverLeftBehind() {
        for (const xcb_window_t window : retainedCoverClients(
                 c_.get(), root(), coverAtom_, xcb_get_setup(c_.get())->resource_id_base)) {
            const auto tree =
                x11::reply(c_.get(), xcb_query_tree(c_.get(), window), &xcb_query_tree_reply);
            if (tree && tree.reply->parent == root()) {
                return window;
            }
        }
        return XCB_NONE;
    }

    /// Copies each cover's picture into the holder's own frame.
    void keepFrames() {
        for (Cover& cover : covers_) {
            if (cover.picture != XCB_NONE) {
                // Unchecked: a picture that is gone leaves the frame as it was.
                xcb_copy_area(c_.get(), cover.picture, ensurePixmap(cover, cover.frame), gc_, 0, 0,
                              0, 0, cover.area.width, cover.area.height);
            }
        }
    }

    static std::uint32_t frameFor(const HolderMessage& message, const Area& area) {
        for (std::size_t i = 0; i < message.count; ++i) {
            if (message.frames[i].area == area) {
                return message.frames[i].pixmap;
            }
        }
        return XCB_NONE;
    }

    /// Whether every cover is what the server says a cover must be: a viewable override-redirect
    /// child of the root. A parked window another client took into a window of its own just
    /// before the lock (its event not read yet) is configured without an error, and covers
    /// nothing.
    bool coversInPlace() {
        xcb_connection_t* c = c_.get();
        std::vector<std::pair<xcb_query_tree_cookie_t, xcb_get_window_attributes_cookie_t>> asked;
        asked.reserve(covers_.size());
        for (const Cover& cover : covers_) {
            asked.emplace_back(xcb_query_tree(c, cover.window),
                               xcb_get_window_attributes(c, cover.window));
        }
        bool sound = true;
        for (const auto& [treeCookie, attributesCookie] : asked) {
            const auto tree = x11::reply(c, treeCookie, &xcb_query_tree_reply);
            const auto attributes =
                x11::reply(c, attributesCookie, &xcb_get_window_attributes_reply);
            sound = sound && tree && tree.reply->parent == root() && attributes &&
                    attributes.reply->map_state == XCB_MAP_STATE_VIEWABLE &&
                    attributes.reply->override_redirect != 0;
        }
        return sound;
    }

    bool checkAll(const std::vector<xcb_void_cookie_t>& cookies) {
        bool ok = true;
        for (const auto cookie : cookies) {
            ok = !x11::check(c_.get(), cookie) && ok;
        }
        return ok;
    }

    void takeFrames(const HolderMessage& message) {
        if (state_ == State::down) {
            return;
        }
        for (Cover& cover : covers_) {
            const std::uint32_t pixmap = frameFor(message, cover.area);
            if (pixmap != XCB_NONE) {
                cover.picture = pixmap;
                paintFace(cover);
            }
        }
        keepFrames();
    }

    /// Makes the cover of `area` over `picture` (a pixmap of the app's; none: black), and maps it.
    void addCover(const Area& area, std::uint32_t picture, std::vector<xcb_void_cookie_t>& cookies,
                  xcb_window_t sibling = XCB_NONE, std::uint32_t stackMode = XCB_STACK_MODE_BELOW) {
        xcb_connection_t* c = c_.get();
        Cover cover;
        cover.area = area;
        cover.picture = alone_ ? XCB_NONE : picture;
        // The app's picture as the background at once (a pixmap of another depth, or one that is
        // gone, is refused and the window stays black); alone, the face.
        if (alone_) {
            composeFace(cover);
        }
        // Black until there is a picture (the holder's own pixmaps are made after the grabs).
        const std::uint32_t background =
            alone_ ? cover.face : (cover.picture != XCB_NONE ? cover.picture : XCB_NONE);
        if (!parked_.empty()) {
            // A parked window, mapped long before: a compositor sees it move and grow, not
            // appear, so no fade-in of its own shows the screen through the cover.
            cover.window = parked_.back();
            parked_.pop_back();
            // Whatever another client did to it while parked is undone with the rest.
            const std::uint32_t attributes[] = {screen_->black_pixel, 1, coverEventMask};
            xcb_change_window_attributes(
                c, cover.window, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                attributes);
            if (background != XCB_NONE) {
                xcb_change_window_attributes(c, cover.window, XCB_CW_BACK_PIXMAP, &background);
            }
            unshape(cover.window);
            dropProperties(cover.window);
            // On top, or handed to the desktop's locker, beneath its window where the old covers
            // are.
            const std::uint32_t place[] = {
                static_cast<std::uint32_t>(area.x),
                static_cast<std::uint32_t>(area.y),
                area.width,
                area.height,
                0,
                sibling,
                sibling != XCB_NONE ? stackMode : std::uint32_t{XCB_STACK_MODE_ABOVE}};
            const std::uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                       XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                       XCB_CONFIG_WINDOW_BORDER_WIDTH;
            if (sibling != XCB_NONE) {
                // The size apart from the place: a sibling gone by now refuses the place alone,
                // and the cover then goes on top rather than staying a pixel wide.
                cookies.push_back(xcb_configure_window_checked(c, cover.window, mask, place));
                const std::uint32_t beside[] = {sibling, stackMode};
                if (x11::check(
                        c, xcb_configure_window_checked(
                               c, cover.window,
                               XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, beside))) {
                    const std::uint32_t top = XCB_STACK_MODE_ABOVE;
                    xcb_configure_window(c, cover.window, XCB_CONFIG_WINDOW_STACK_MODE, &top);
                }
            } else {
                const std::uint32_t onTop[] = {place[0], place[1], place[2],
                                               place[3], place[4], place[6]};
                cookies.push_back(xcb_configure_window_checked(
                    c, cover.window, mask | XCB_CONFIG_WINDOW_STACK_MODE, onTop));
            }
        } else {
            cover.window = xcb_generate_id(c);
            const std::uint32_t values[] = {screen_->black_pixel, 1, coverEventMask};
            cookies.push_back(xcb_create_window_checked(
                c, screen_->root_depth, cover.window, root(), area.x, area.y, area.width,
                area.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values));
            // Apart, unchecked: a refused picture must not refuse the window.
            if (background != XCB_NONE) {
                xcb_change_window_attributes(c, cover.window, XCB_CW_BACK_PIXMAP, &background);
            }
            nameCover(cover.window);
            if (sibling != XCB_NONE) {
                // Handed to the desktop's locker: beneath its window, where the old covers are.
                const std::uint32_t place[] = {sibling, stackMode};
                xcb_configure_window(c, cover.window,
                                     XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                     place);
            }
        }
        watchShape(cover.window);
        // Mapped again too where another client unmapped a parked window.
        cookies.push_back(xcb_map_window_checked(c, cover.window));
        if (overlay_ != XCB_NONE) {
            addUpper(cover, cookies);
        }
        covers_.push_back(cover);
    }

    /// The cover's window in the overlay, with the picture the cover shows.
    void addUpper(Cover& cover, std::vector<xcb_void_cookie_t>& cookies) {
        xcb_connection_t* c = c_.get();
        cover.upper = xcb_generate_id(c);
        const std::uint32_t values[] = {screen_->black_pixel, 1, windowEventMask};
        cookies.push_back(xcb_create_window_checked(
            c, screen_->root_depth, cover.upper, overlay_, cover.area.x, cover.area.y,
            cover.area.width, cover.area.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
            values));
        const std::uint32_t background = backgroundOf(cover);
        if (background != XCB_NONE) {
            xcb_change_window_attributes(c, cover.upper, XCB_CW_BACK_PIXMAP, &background);
        }
        watchShape(cover.upper);
        cookies.push_back(xcb_map_window_checked(c, cover.upper));
    }

    void destroyUpper(Cover& cover) {
        if (cover.upper != XCB_NONE) {
            xcb_destroy_window(c_.get(), cover.upper);
            cover.upper = XCB_NONE;
        }
    }

    /// A cover's window goes back to the parked ones (off screen at once, still mapped), its
    /// picture dropped; beyond one parked window per cover it is destroyed.
    void destroyCover(const Cover& cover) {
        xcb_connection_t* c = c_.get();
        if (cover.upper != XCB_NONE) {
            xcb_destroy_window(c, cover.upper);
        }
        if (parked_.size() < torva::holder::maxCovers && onRoot(cover.window)) {
            park(cover.window);
        } else {
            xcb_destroy_window(c, cover.window);
        }
        for (const xcb_pixmap_t pixmap : {cover.frame, cover.face}) {
            if (pixmap != XCB_NONE) {
                xcb_free_pixmap(c, pixmap);
            }
        }
    }

    static void nameCover(xcb_connection_t* c, xcb_window_t window) {
        const char className[] = "kavra-cover\0KavraCover";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            sizeof className, className);
    }
    void nameCover(xcb_window_t window) const { nameCover(c_.get(), window); }

    /// Whether a window is still a child of the root (another client may have reparented it).
    bool onRoot(xcb_window_t window) {
        const auto tree =
            x11::reply(c_.get(), xcb_query_tree(c_.get(), window), &xcb_query_tree_reply);
        return tree && tree.reply->parent == root();
    }

    /// A cover's shapes as made: the whole rectangle shows and takes the input. Any client can
    /// shape any window, a hole in a cover included.
    void unshape(xcb_window_t window) {
        if (!shapeEvent_) {
            return;
        }
        for (const auto kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_CLIP, XCB_SHAPE_SK_INPUT}) {
            xcb_shape_mask(c_.get(), XCB_SHAPE_SO_SET, kind, window, 0, 0, XCB_NONE);
        }
    }

    void watchShape(xcb_window_t window) {
        if (shapeEvent_) {
            xcb_shape_select_input(c_.get(), window, 1);
        }
    }

    /// Every property but the cover's name goes: a compositor draws a window by some of them
    /// (`_NET_WM_WINDOW_OPACITY` makes it see-through), and any client can set them.
    void dropProperties(xcb_window_t window) {
        xcb_connection_t* c = c_.get();
        const auto listed =
            x11::reply(c, xcb_list_properties(c, window), &xcb_list_properties_reply);
        if (!listed) {
            return;
        }
        const xcb_atom_t* atoms = xcb_list_properties_atoms(listed.reply.get());
        for (int i = 0; i < xcb_list_properties_atoms_length(listed.reply.get()); ++i) {
            if (atoms[i] != XCB_ATOM_WM_CLASS) {
                xcb_delete_property(c, window, atoms[i]);
            }
        }
    }

    /// One pixel off the screen's top left corner, black; what another client does to it is
    /// undone while it waits (`keepParked`).
    void park(xcb_window_t window) {
        xcb_connection_t* c = c_.get();
        const std::uint32_t attributes[] = {screen_->black_pixel, windowEventMask};
        xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, attributes);
        if (shapeEvent_) {
            xcb_shape_select_input(c, window, 0);
        }
        const std::int32_t offScreen = -1;
        const std::uint32_t place[] = {static_cast<std::uint32_t>(offScreen),
                                       static_cast<std::uint32_t>(offScreen), 1, 1};
        xcb_configure_window(c, window,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             place);
        parked_.push_back(window);
    }

    /// Parked windows for `count` covers, mapped now so that a lock only moves them: what a
    /// compositor fades or animates is a window's appearing, and these appear off screen.
    void parkWindows(std::size_t count) {
        xcb_connection_t* c = c_.get();
        count = std::min(count, torva::holder::maxCovers);
        parkedWanted_ = count;
        while (parked_.size() < count) {
            const xcb_window_t window = xcb_generate_id(c);
            const std::uint32_t values[] = {screen_->black_pixel, 1, windowEventMask};
            xcb_create_window(c, screen_->root_depth, window, root(), -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                              values);
            nameCover(window);
            xcb_map_window(c, window);
            parked_.push_back(window);
        }
    }

    /// A pixmap of the holder's own of the cover's size, made when first needed (black); the
    /// pixmaps may fail (memory), and a cover without them stays black, which hides as well.
    xcb_pixmap_t ensurePixmap(const Cover& cover, xcb_pixmap_t& pixmap) {
        if (pixmap == XCB_NONE) {
            pixmap = xcb_generate_id(c_.get());
            xcb_create_pixmap(c_.get(), screen_->root_depth, pixmap, root(), cover.area.width,
                              cover.area.height);
            fill(pixmap, screen_->black_pixel, {0, 0, cover.area.width, cover.area.height});
        }
        return pixmap;
    }

    void lower() {
        xcb_connection_t* c = c_.get();
        xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
        giveFocusBack();
        for (const Cover& cover : covers_) {
            destroyCover(cover);
        }
        covers_.clear();
        releaseOverlay();
        killRetained();
        xcb_delete_property(c, root(), coverAtom_);
        listenToRoot(false);
        // A round trip: everything above is done before the app hears the cover is down.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        held_ = false;
        onTop_ = true;
        nextGrab_.reset();
        typed_.clear();
        feedback_ = Feedback::none;
        standbyFrames_.reset();
        watched_.reset();
        watchedPid_ = 0;
        stopListening();
        setState(State::down);
    }

    /// The desktop's locker takes the screen: the grabs go, the covers stay mapped but are no
    /// longer raised.
    void letGo() {
        if (state_ == State::down) {
            return;
        }
        // Out of the overlay, which is above the desktop's locker too: the covers beneath, on
        // top of the root's windows, stay (nothing is newly mapped for a compositor to fade in).
        for (Cover& cover : covers_) {
            destroyUpper(cover);
        }
        releaseOverlay();
        publish();
        xcb_ungrab_keyboard(c_.get(), XCB_CURRENT_TIME);
        xcb_ungrab_pointer(c_.get(), XCB_CURRENT_TIME);
        free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
        held_ = false;
        onTop_ = false;
        nextGrab_.reset();
        setState(State::handedOver);
    }

    void holdAgain() {
        if (state_ == State::down) {
            return;
        }
        onTop_ = true;
        if (takeOverlay()) {
            std::vector<xcb_void_cookie_t> cookies;
            for (Cover& cover : covers_) {
                addUpper(cover, cookies);
            }
            // Unchecked for the lock's sake: the covers beneath hide the screen all the same.
            for (const auto cookie : cookies) {
                xcb_discard_reply(c_.get(), cookie.sequence);
            }
            publish();
        }
        restack();
        focusCover();
        setState(State::raising);
        grabDeadline_ = now() + grabPatience;
        attemptGrabs();
    }

    // --- The overlay and the focus -----------------------------------------------------------

    /// Takes the overlay window, where the server has one; true when newly taken.
    bool takeOverlay() {
        if (!overlayKnown_ || overlay_ != XCB_NONE) {
            return false;
        }
        const auto answer = x11::reply(c_.get(), xcb_composite_get_overlay_window(c_.get(), root()),
                                       &xcb_composite_get_overlay_window_reply);
        if (!answer || answer.reply->overlay_win == XCB_NONE) {
            return false;
        }
        overlay_ = answer.reply->overlay_win;
        // Another window put into the overlay is heard of as one on the root is.
        const std::uint32_t events =
            XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_.get(), overlay_, XCB_CW_EVENT_MASK, &events);
        return true;
    }

    /// Gives the overlay back; without a compositor that holds it too it is unmapped with it.
    void releaseOverlay() {
        if (overlay_ == XCB_NONE) {
            return;
        }
        const std::uint32_t none = 0;
        xcb_change_window_attributes(c_.get(), overlay_, XCB_CW_EVENT_MASK, &none);
        xcb_composite_release_overlay_window(c_.get(), root());
        overlay_ = XCB_NONE;
    }

    /// Where the focus is before the lock, heard of if that window goes (its id could be another
    /// client's by the unlock).
    void rememberFocus() {
        focusBefore_ = focusNow();
        if (focusBefore_ != XCB_NONE && focusBefore_ != XCB_INPUT_FOCUS_POINTER_ROOT) {
            const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c_.get(), focusBefore_, XCB_CW_EVENT_MASK, &events);
        }
    }

    bool exists(xcb_window_t window) {
        return static_cast<bool>(x11::reply(c_.get(), xcb_get_window_attributes(c_.get(), window),
                                            &xcb_get_window_attributes_reply));
    }

    xcb_window_t focusNow() {
        const auto focus =
            x11::reply(c_.get(), xcb_get_input_focus(c_.get()), &xcb_get_input_focus_reply);
        return focus ? focus.reply->focus : xcb_window_t{XCB_NONE};
    }

    /// The input focus on a cover: keys typed while no grab is held (a holder killed, before the
    /// next one has grabbed) go to a window that forwards them nowhere. Unchecked: a cover not
    /// yet viewable is refused and the next round's focus change tries again.
    void focusCover() {
        if (!covers_.empty()) {
            xcb_set_input_focus(c_.get(), XCB_INPUT_FOCUS_PARENT, covers_.front().window,
                                XCB_CURRENT_TIME);
        }
    }

    /// Back where the focus was before the lock; the pointer's window when that is gone (or was
    /// a cover a dead holder left), which window managers take as a cue to focus one.
    void giveFocusBack() {
        xcb_connection_t* c = c_.get();
        const bool before = focusBefore_ != XCB_NONE &&
                            focusBefore_ != XCB_INPUT_FOCUS_POINTER_ROOT && !ours(focusBefore_);
        if (!before || x11::check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_POINTER_ROOT,
                                                                 focusBefore_, XCB_CURRENT_TIME))) {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                                XCB_CURRENT_TIME);
        }
        if (before) {
            const std::uint32_t none = 0;
            xcb_change_window_attributes(c, focusBefore_, XCB_CW_EVENT_MASK, &none);
        }
        focusBefore_ = XCB_NONE;
    }

    /// The covers on top, in a fixed order: the first at the top, each next one right below the
    /// one before, in the root's windows and in the overlay alike. Where they already are the
    /// server changes nothing and reports nothing, so that a cover restacked (by another client,
    /// or by this holder) is put back once, not again and again.
    void restack() {
        xcb_window_t previous = XCB_NONE;
        xcb_window_t previousUpper = XCB_NONE;
        const auto place = [this](xcb_window_t window, xcb_window_t& before) {
            if (before == XCB_NONE) {
                const std::uint32_t top = XCB_STACK_MODE_ABOVE;
                xcb_configure_window(c_.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &top);
            } else {
                const std::uint32_t below[] = {before, XCB_STACK_MODE_BELOW};
                xcb_configure_window(c_.get(), window,
                                     XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE,
                                     below);
            }
            before = window;
        };
        for (const Cover& cover : covers_) {
            if (cover.upper != XCB_NONE) {
                place(cover.upper, previousUpper);
            }
            place(cover.window, previous);
        }
    }

    void publish(xcb_prop_mode_t mode = XCB_PROP_MODE_REPLACE) {
        std::vector<xcb_window_t> windows;
        for (const Cover& cover : covers_) {
            windows.push_back(cover.window);
            if (cover.upper != XCB_NONE) {
                windows.push_back(cover.upper);
            }
        }
        xcb_change_property(c_.get(), mode, root(), coverAtom_, XCB_ATOM_WINDOW, 32,
                            static_cast<std::uint32_t>(windows.size()), windows.data());
    }

    /// Kills the clients whose covers were left behind (a holder that died), as the retention
    /// rule decides from what the server vouches for.
    void killRetained() {
        killClients(c_.get(), retainedCoverClients(c_.get(), root(), coverAtom_,
                                                   xcb_get_setup(c_.get())->resource_id_base));
    }

    bool grab() {
        xcb_connection_t* c = c_.get();
        const auto keyboard = xcb_grab_keyboard(c, 0, root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC);
        const auto pointer = xcb_grab_pointer(
            c, 0, root(),
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                XCB_EVENT_MASK_POINTER_MOTION,
            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, root(), cursor_, XCB_CURRENT_TIME);
        const auto k = x11::reply(c, keyboard, &xcb_grab_keyboard_reply);
        const auto p = x11::reply(c, pointer, &xcb_grab_pointer_reply);
        return k && p && k.reply->status == XCB_GRAB_STATUS_SUCCESS &&
               p.reply->status == XCB_GRAB_STATUS_SUCCESS;
    }

    /// One try at the grabs; tried again every 50 ms for as long as the lock is up. The app
    /// hears `notInForce` once they were refused for 2 s.
    void attemptGrabs() {
        held_ = grab();
        if (held_ && whole_) {
            nextGrab_.reset();
            setState(State::inForce);
            return;
        }
        const double waited = grabPatience - (grabDeadline_ - now());
        nextGrab_ = now() + (waited < grabHurry ? grabRetryAtFirst : grabRetry);
        if (now() >= grabDeadline_) {
            setState(State::notInForce);
        }
    }

    /// While in force: the grabs are still ours, else taken again.
    void checkGrabs() {
        if (state_ != State::inForce || grab()) {
            return;
        }
        held_ = false;
        setState(State::raising);
        grabDeadline_ = now() + grabPatience;
        attemptGrabs();
    }

    void refreshMonitors() {
        const std::vector<Area> areas = readMonitors();
        bool changed = areas.size() != covers_.size();
        for (std::size_t i = 0; !changed && i < areas.size(); ++i) {
            changed = !(covers_[i].area == areas[i]);
        }
        if (!changed) {
            return;
        }
        rebuildCovers(areas);
        send(stateMessage());
    }

    /// Every cover made anew for `areas`, black until the app paints them (what the old pictures
    /// would show now is not what they were made for). The new covers are mapped before the old
    /// go: the screen never shows between.
    void rebuildCovers(const std::vector<Area>& areas) {
        const std::vector<Cover> old = std::move(covers_);
        covers_.clear();
        std::vector<xcb_void_cookie_t> cookies;
        // Handed over, the new covers go beneath an old one that is still there, under the
        // desktop's locker (with none left, on top: the locker's prompt hidden, nothing shown).
        xcb_window_t below = XCB_NONE;
        for (std::size_t i = 0; !onTop_ && below == XCB_NONE && i < old.size(); ++i) {
            below = exists(old[i].window) ? old[i].window : xcb_window_t{XCB_NONE};
        }
        for (const Area& area : areas) {
            addCover(area, XCB_NONE, cookies, below);
        }
        publish(XCB_PROP_MODE_APPEND);
        for (const Cover& cover : old) {
            destroyCover(cover);
        }
        if (onTop_) {
            restack();
        }
        whole_ = checkAll(cookies) && coversInPlace();
        if (onTop_) {
            focusCover();
        }
        publish();
        parkWindows(covers_.size());
        if (!whole_ && (state_ == State::inForce || state_ == State::raising)) {
            // A cover could not be made: part of the screen may show.
            setState(State::notInForce);
            grabDeadline_ = now();
        }
    }

    bool ours(xcb_window_t window) const {
        return std::any_of(covers_.begin(), covers_.end(), [window](const Cover& cover) {
            return cover.window == window || cover.upper == window;
        });
    }

    static Event eventOf(Event::Kind kind, std::uint32_t window, bool sent) {
        Event event;
        event.kind = kind;
        event.window = window;
        event.sent = sent;
        return event;
    }

    Event summarize(const xcb_generic_event_t* event) const {
        const auto type = static_cast<std::uint8_t>(event->response_type & 0x7f);
        const bool sent = (event->response_type & 0x80) != 0;
        if (randrEvent_ && (type == *randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                            type == *randrEvent_ + XCB_RANDR_NOTIFY)) {
            return eventOf(Event::Kind::screenChanged, 0, sent);
        }
        if (keys_ && keys_->eventBase() && type == *keys_->eventBase()) {
            return eventOf(Event::Kind::keymapChanged, 0, sent);
        }
        switch (type) {
            case 0: {
                const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
                // The focus refused (a cover not viewable for a moment) is tried again at the
                // next focus change; it tells nothing of the cover.
                return error->major_code == XCB_SET_INPUT_FOCUS
                           ? eventOf(Event::Kind::other, 0, false)
                           : eventOf(Event::Kind::error, error->resource_id, false);
            }
            case XCB_MAP_NOTIFY:
                return eventOf(Event::Kind::mapped,
                               reinterpret_cast<const xcb_map_notify_event_t*>(event)->window,
                               sent);
            case XCB_CONFIGURE_NOTIFY: {
                const auto* configure =
                    reinterpret_cast<const xcb_configure_notify_event_t*>(event);
                Event summary = eventOf(Event::Kind::configured, configure->window, sent);
                summary.area = {configure->x, configure->y, configure->width, configure->height};
                summary.border = configure->border_width;
                return summary;
            }
            case XCB_REPARENT_NOTIFY:
                return eventOf(Event::Kind::reparented,
                               reinterpret_cast<const xcb_reparent_notify_event_t*>(event)->window,
                               sent);
            case XCB_CIRCULATE_NOTIFY:
                return eventOf(Event::Kind::circulated,
                               reinterpret_cast<const xcb_circulate_notify_event_t*>(event)->window,
                               sent);
            case XCB_UNMAP_NOTIFY:
                return eventOf(Event::Kind::unmapped,
                               reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window,
                               sent);
            case XCB_DESTROY_NOTIFY:
                return eventOf(Event::Kind::destroyed,
                               reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window,
                               sent);
            case XCB_FOCUS_IN:
            case XCB_FOCUS_OUT:
                return eventOf(Event::Kind::focused, 0, sent);
            case XCB_KEY_PRESS:
                return eventOf(Event::Kind::key, 0, sent);
            case XCB_BUTTON_PRESS:
                return eventOf(Event::Kind::button, 0, sent);
            default:
                return eventOf(Event::Kind::other, 0, sent);
        }
    }

    /// Every event there is, in rounds (each: the screen first, then the covers, the stacking, the
    /// grabs, then the keys); at most 16 before the app and the timers get a turn, and
    /// then the loop comes straight back (`moreX_`): what the last rounds' round trips read is in
    /// xcb's queue, where poll(2) does not see it.
    void handleX() {
        moreX_ = false;
        for (int round = 0; round < 16; ++round) {
            std::vector<x11::OwnedEvent> events;
            while (xcb_generic_event_t* event = xcb_poll_for_event(c_.get())) {
                events.emplace_back(event);
            }
            if (events.empty()) {
                return;
            }
            handleRound(events);
        }
        moreX_ = true;
    }

    /// What another client did to a parked window is undone at once, not at the lock, where a
    /// window mapped anew is one a compositor fades in: unmapped, it is mapped again; a property
    /// set on it goes; one destroyed or taken into another window is replaced (after the round).
    /// The same for a property set on a cover. The server's own word only.
    void keepParked(const xcb_generic_event_t* event) {
        if (event->response_type == XCB_UNMAP_NOTIFY) {
            const xcb_window_t window =
                reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window;
            if (std::find(parked_.begin(), parked_.end(), window) != parked_.end()) {
                xcb_map_window(c_.get(), window);
            }
        } else if (event->response_type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (property->state == XCB_PROPERTY_NEW_VALUE && property->atom != XCB_ATOM_WM_CLASS &&
                (ours(property->window) ||
                 std::find(parked_.begin(), parked_.end(), property->window) != parked_.end())) {
                xcb_delete_property(c_.get(), property->window, property->atom);
            }
        }
    }

    void handleRound(const std::vector<x11::OwnedEvent>& events) {
        for (const auto& event : events) {
            keepParked(event.get());
            // A cover shaped by another client (the server's own word) is whole again.
            if (shapeEvent_ && event->response_type == *shapeEvent_ + XCB_SHAPE_NOTIFY) {
                const auto* shaped = reinterpret_cast<const xcb_shape_notify_event_t*>(event.get());
                if (shaped->shaped != 0 && ours(shaped->affected_window)) {
                    unshape(shaped->affected_window);
                }
                continue;
            }
            // A parked window another client took into a window of its own is no cover.
            if (event->response_type == XCB_REPARENT_NOTIFY) {
                const xcb_window_t taken =
                    reinterpret_cast<const xcb_reparent_notify_event_t*>(event.get())->window;
                if (std::find(parked_.begin(), parked_.end(), taken) != parked_.end()) {
                    std::erase(parked_, taken);
                    xcb_destroy_window(c_.get(), taken);
                }
                continue;
            }
            // The server's own word only (anyone can send any event), and for the overlay only
            // when it is really gone: a DestroyNotify of the overlay an earlier hand-off gave
            // back can arrive after it was taken again (the server makes it with the same id).
            if (event->response_type != XCB_DESTROY_NOTIFY) {
                continue;
            }
            const xcb_window_t gone =
                reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window;
            if (gone == focusBefore_) {
                focusBefore_ = XCB_NONE;
            }
            // A parked window another client destroyed.
            std::erase(parked_, gone);
            if (gone == overlay_ && overlay_ != XCB_NONE && !exists(gone)) {
                // The overlay destroyed (and the covers' upper windows with it): the covers
                // beneath are what is left.
                overlay_ = XCB_NONE;
                for (Cover& cover : covers_) {
                    cover.upper = XCB_NONE;
                }
                publish();
            }
        }
        if (parked_.size() < parkedWanted_) {
            parkWindows(parkedWanted_);
        }
        std::vector<Event> summary;
        summary.reserve(events.size());
        for (const auto& event : events) {
            summary.push_back(summarize(event.get()));
        }
        std::map<std::uint32_t, Area> windows;
        for (const Cover& cover : covers_) {
            windows.emplace(cover.window, cover.area);
            if (cover.upper != XCB_NONE) {
                windows.emplace(cover.upper, cover.area);
            }
        }
        const RoundPlan plan = planRound(summary, windows, onTop_);
        if (plan.readKeymap && keys_) {
            keys_->reload();
        }
        if (state_ == State::down) {
            // Parked: only the keymap concerns it.
            wipeKeyEvents(events);
            return;
        }
        if (plan.readMonitors) {
            refreshMonitors();
        }
        if (plan.rebuild) {
            rebuildCovers(readMonitors());
            send(stateMessage());
        }
        for (const std::uint32_t window : plan.remap) {
            xcb_map_window(c_.get(), window);
        }
        if (plan.restack) {
            restack();
        }
        xcb_flush(c_.get());
        if (onTop_) {
            checkGrabs();
        }
        if (plan.refocus && !covers_.empty() && !ours(focusNow())) {
            focusCover();
        }
        for (const std::size_t index : plan.keys) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(events[index].get());
            if (keys_) {
                if (auto key = keys_->press(press->detail, press->state)) {
                    typed(*key);
                    explicit_bzero(&*key, sizeof *key);
                }
            }
        }
        for (const std::size_t index : plan.buttons) {
            (void)index;
            HolderMessage message;
            message.type = Type::button;
            send(message);
        }
        wipeKeyEvents(events);
    }

    /// A keycode and the modifiers give the character: the key events go once read.
    static void wipeKeyEvents(const std::vector<x11::OwnedEvent>& events) {
        for (const auto& event : events) {
            const auto type = static_cast<std::uint8_t>(event->response_type & 0x7f);
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                explicit_bzero(event.get(), sizeof(xcb_key_press_event_t));
            }
        }
    }

    // --- Drawing --------------------------------------------------------------------------

    std::uint32_t pixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
        if (visual_._class != XCB_VISUAL_CLASS_TRUE_COLOR &&
            visual_._class != XCB_VISUAL_CLASS_DIRECT_COLOR) {
            return red + green + blue > 381 ? screen_->white_pixel : screen_->black_pixel;
        }
        const auto channel = [](std::uint8_t value, std::uint32_t mask) {
            if (mask == 0) {
                return std::uint32_t{0};
            }
            const int shift = __builtin_ctz(mask);
            const std::uint32_t top = mask >> shift;
            return ((static_cast<std::uint32_t>(value) * top / 255U) << shift) & mask;
        };
        return channel(red, visual_.red_mask) | channel(green, visual_.green_mask) |
               channel(blue, visual_.blue_mask);
    }

    void fill(xcb_drawable_t drawable, std::uint32_t colour, xcb_rectangle_t rectangle) {
        xcb_change_gc(c_.get(), gc_, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c_.get(), drawable, gc_, 1, &rectangle);
    }

    /// The face: the frame, and while alone a bar with one square per typed character, in the
    /// colour of what is going on (no text: that is the app's).
    void composeFace(Cover& cover) {
        xcb_copy_area(c_.get(), ensurePixmap(cover, cover.frame), ensurePixmap(cover, cover.face),
                      gc_, 0, 0, 0, 0, cover.area.width, cover.area.height);
        if (!alone_) {
            return;
        }
        const int width = std::min<int>(cover.area.width - 40, 560);
        if (width < 48 || cover.area.height < 120) {
            return;
        }
        const int height = 56;
        const int x = (cover.area.width - width) / 2;
        const int y = cover.area.height * 62 / 100;
        const double at = now();
        std::uint32_t colour = pixel(0x30, 0x30, 0x34);
        if (paused_) {
            colour = pixel(0x60, 0x10, 0x10);
        } else if (feedback_ == Feedback::checking) {
            colour = pixel(0x20, 0x48, 0x90);
        } else if (feedback_ == Feedback::wrong || cooldownUntil_ > at) {
            colour = pixel(0xa0, 0x20, 0x20);
        } else if (feedback_ == Feedback::unavailable) {
            colour = pixel(0xb0, 0x78, 0x10);
        }
        const auto box = [](int bx, int by, int bw, int bh) {
            return xcb_rectangle_t{static_cast<std::int16_t>(bx), static_cast<std::int16_t>(by),
                                   static_cast<std::uint16_t>(std::max(bw, 0)),
                                   static_cast<std::uint16_t>(std::max(bh, 0))};
        };
        fill(cover.face, pixel(0xe0, 0xe0, 0xe0), box(x - 2, y - 2, width + 4, height + 4));
        fill(cover.face, colour, box(x, y, width, height));
        if (cooldownUntil_ > at && cooldownLength_ > 0) {
            // Time left, as a line that shrinks.
            const double left = std::clamp((cooldownUntil_ - at) / cooldownLength_, 0.0, 1.0);
            fill(cover.face, pixel(0xff, 0xff, 0xff),
                 box(x, y + height - 6, static_cast<int>(width * left), 6));
        }
        const int pitch = 24;
        const int room = (width - 16) / pitch;
        const auto count = static_cast<int>(
            std::min<std::size_t>(typed_.characters(), static_cast<std::size_t>(room)));
        const int start = x + (width - count * pitch) / 2 + 5;
        for (int i = 0; i < count; ++i) {
            fill(cover.face, pixel(0xff, 0xff, 0xff), box(start + i * pitch, y + 21, 14, 14));
        }
        if (typed_.characters() > static_cast<std::size_t>(room)) {
            // More than fit: a bar at the field's end says so.
            fill(cover.face, pixel(0xff, 0xff, 0xff), box(x + width - 8, y + 12, 4, 32));
        }
    }

    /// Shows what the cover should show now: the app's picture while attached, the face while
    /// alone, the holder's frame between the two.
    void paintFace(Cover& cover) {
        ensurePixmap(cover, cover.frame);
        if (alone_) {
            composeFace(cover);
        }
        const xcb_pixmap_t background = backgroundOf(cover);
        for (const xcb_window_t window : {cover.window, cover.upper}) {
            if (window != XCB_NONE) {
                xcb_change_window_attributes(c_.get(), window, XCB_CW_BACK_PIXMAP, &background);
                xcb_clear_area(c_.get(), 0, window, 0, 0, 0, 0);
            }
        }
    }

    /// What the cover shows: the face while alone, else the app's picture, else the frame.
    xcb_pixmap_t backgroundOf(const Cover& cover) const {
        if (alone_) {
            return cover.face;
        }
        return cover.picture != XCB_NONE ? cover.picture : cover.frame;
    }

    void repaintAll() {
        for (Cover& cover : covers_) {
            paintFace(cover);
        }
    }

    // --- Keys and the password while alone ------------------------------------------------

    void typed(const TypedKey& key) {
        if (app_) {
            HolderMessage message;
            message.type = Type::input;
            message.input = key.kind;
            std::memcpy(message.text, key.text, key.length);
            message.textLength = static_cast<std::uint32_t>(key.length);
            send(message);
            explicit_bzero(&message, sizeof message);
            return;
        }
        if (!alone_ || state_ == State::down || checkPid_ > 0 || paused_ ||
            cooldownUntil_ > now()) {
            return;
        }
        switch (key.kind) {
            case Input::text:
                typed_.append(key.text, key.length);
                break;
            case Input::erase:
                typed_.eraseLast();
                break;
            case Input::cancel:
                typed_.clear();
                break;
            case Input::submit:
                if (typed_.size() > 0) {
                    startCheck();
                }
                break;
        }
        if (feedback_ != Feedback::checking && key.kind != Input::submit) {
            feedback_ = Feedback::none;
        }
        repaintAll();
    }

    /// kavra-auth with the password and nothing more: a question PAM would need shown makes it
    /// answer "cannot check".
    void startCheck() {
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            return showUnavailable();
        }
        ScopedFd readEnd{input[0]};
        ScopedFd writeEnd{input[1]};
        // One record: 'P', the length (big-endian), the bytes. A fresh pipe holds all of it.
        unsigned char header[5] = {'P', 0, 0, 0, 0};
        const auto length = static_cast<std::uint32_t>(typed_.size());
        header[1] = static_cast<unsigned char>(length >> 24);
        header[2] = static_cast<unsigned char>(length >> 16);
        header[3] = static_cast<unsigned char>(length >> 8);
        header[4] = static_cast<unsigned char>(length);
        const bool written =
            ::write(writeEnd.get(), header, sizeof header) == static_cast<ssize_t>(sizeof header) &&
            ::write(writeEnd.get(), typed_.data(), typed_.size()) ==
                static_cast<ssize_t>(typed_.size());
        typed_.clear();
        writeEnd.reset();
        if (!written) {
            return showUnavailable();
        }
        torva::spawn::Options check;
        check.argv = {options_.authHelper};
        check.input = readEnd.get();
        check.ownGroup = true;
        const pid_t pid = torva::spawn::start(check).pid;
        if (pid < 0) {
            return showUnavailable();
        }
        checkPid_ = pid;
        checkExit_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        checkDeadline_ = now() + authPatience;
        feedback_ = Feedback::checking;
        if (!checkExit_) {
            // No way to hear of its end: it cannot answer.
            stopCheck();
            showUnavailable();
        }
    }

    void checkEnded() {
        int status = 0;
        const pid_t reaped = ::waitpid(checkPid_, &status, WNOHANG);
        if (reaped == 0) {
            return;
        }
        checkPid_ = -1;
        checkExit_.reset();
        const int verdict = reaped > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 2;
        if (verdict == 0) {
            return unlockAlone();
        }
        if (verdict == 1) {
            ++failures_;
            const double wait = backoff_.cooldown(failures_);
            if (std::isfinite(wait) && wait > 0) {
                cooldownLength_ = wait;
                cooldownUntil_ = now() + wait;
            }
            feedback_ = Feedback::wrong;
            flashUntil_ = now() + flashTime;
            return repaintAll();
        }
        showUnavailable();
    }

    void showUnavailable() {
        feedback_ = Feedback::unavailable;
        flashUntil_ = now() + flashTime;
        repaintAll();
    }

    void stopCheck() {
        if (checkPid_ > 0) {
            if (::kill(-checkPid_, SIGKILL) != 0) {
                ::kill(checkPid_, SIGKILL);
            }
            while (::waitpid(checkPid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        checkPid_ = -1;
        checkExit_.reset();
    }

    /// The right password while alone: the lock is over. The marker goes first, so the relaunched
    /// app does not lock again; then the covers.
    void unlockAlone() {
        if (!markerPath_.empty()) {
            ::unlink(markerPath_.c_str());
        }
        lower();
        done_ = true;
    }

    // --- Time -----------------------------------------------------------------------------

    int timeout() const {
        double due = -1;
        const auto consider = [&due](std::optional<double> at) {
            if (at) {
                due = due < 0 ? *at : std::min(due, *at);
            }
        };
        if (state_ != State::down && onTop_) {
            consider(nextGrab_);
        }
        if (checkPid_ > 0) {
            consider(checkDeadline_);
        }
        if (alone_ && feedback_ != Feedback::none && feedback_ != Feedback::checking) {
            consider(flashUntil_);
        }
        if (alone_ && cooldownUntil_ > 0) {
            // The time-left line moves once a second.
            consider(std::min(cooldownUntil_, now() + 1.0));
        }
        if (due < 0) {
            return -1;
        }
        return static_cast<int>(std::clamp((due - now()) * 1000.0 + 1.0, 0.0, 60'000.0));
    }

    void timers() {
        const double at = now();
        if (nextGrab_ && *nextGrab_ <= at && state_ != State::down && onTop_) {
            nextGrab_.reset();
            attemptGrabs();
        }
        if (checkPid_ > 0 && checkDeadline_ <= at) {
            stopCheck();
            showUnavailable();
        }
        bool repaint = false;
        if (alone_ && feedback_ != Feedback::none && feedback_ != Feedback::checking &&
            flashUntil_ <= at) {
            feedback_ = Feedback::none;
            repaint = true;
        }
        if (alone_ && cooldownUntil_ > 0) {
            if (cooldownUntil_ <= at) {
                cooldownUntil_ = 0;
            }
            repaint = true;
        }
        if (repaint) {
            repaintAll();
        }
    }

    HolderOptions options_;
    ScopedConnection c_;
    const xcb_screen_t* screen_ = nullptr;
    xcb_visualtype_t visual_{};
    xcb_atom_t coverAtom_ = XCB_ATOM_NONE;
    std::optional<std::uint8_t> randrEvent_;
    bool monitorsKnown_ = false;
    bool overlayKnown_ = false;
    /// Events were left for the next turn of the loop.
    bool moreX_ = false;
    /// The overlay window while this holder has it.
    xcb_window_t overlay_ = XCB_NONE;
    /// The Shape extension's first event, where the server has it.
    std::optional<std::uint8_t> shapeEvent_;
    /// Mapped windows off the screen, for the next covers, and how many are kept.
    std::vector<xcb_window_t> parked_;
    std::size_t parkedWanted_ = 0;
    /// Where the input focus was when the covers went up.
    xcb_window_t focusBefore_ = XCB_NONE;
    std::unique_ptr<CoverKeys> keys_;
    xcb_gcontext_t gc_ = XCB_NONE;
    xcb_cursor_t cursor_ = XCB_NONE;
    std::vector<Cover> covers_;
    State state_ = State::down;
    bool whole_ = false;
    bool held_ = false;
    /// The covers are kept on top and the grabs held (false while handed to the desktop's locker).
    bool onTop_ = true;
    double grabDeadline_ = 0;
    std::optional<double> nextGrab_;

    ScopedFd app_;
    std::string appExecutable_;
    ScopedFd listening_;
    ino_t socketInode_ = 0;
    bool done_ = false;

    // The lock's password state, as the app last told it and as counted alone.
    bool alone_ = false;
    std::int64_t failures_ = 0;
    double cooldownUntil_ = 0;
    double cooldownLength_ = 0;
    bool paused_ = false;
    torva::Backoff backoff_;
    std::string markerPath_;
    Secret typed_;
    Feedback feedback_ = Feedback::none;
    double flashUntil_ = 0;
    pid_t checkPid_ = -1;
    ScopedFd checkExit_;
    // As a spare: the holder in use, and the pictures to raise with when it ends.
    ScopedFd watched_;
    std::int32_t watchedPid_ = 0;
    std::optional<HolderMessage> standbyFrames_;
    double checkDeadline_ = 0;
};

}  // namespace

int runHolder(const HolderOptions& options) {
    Holder holder{options};
    return holder.run();
}

}  // namespace kavra::cover
