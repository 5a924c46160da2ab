#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/ports/ScreenChangesPort.hpp>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace torva {

namespace {

// Its own X connection to `DISPLAY`, asking RandR for screen-change notifications on the root
// window of the default screen; every batch of events read at once that holds one or more such
// notifications is one change.
class Watch final : public ScreenChangesPort::Subscription {
  public:
    Watch(MainLoop& loop, std::function<void()> onChange) : onChange_(std::move(onChange)) {
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_) != 0) {
            return;
        }
        const xcb_query_extension_reply_t* randr =
            xcb_get_extension_data(connection_, &xcb_randr_id);
        if (randr == nullptr || randr->present == 0) {
            return;
        }
        firstEvent_ = randr->first_event;
        // The server sends RandR 1.2 events only to a client that said which version it speaks.
        free(xcb_randr_query_version_reply(
            connection_,
            xcb_randr_query_version(connection_, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION),
            nullptr));
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
            xcb_screen_next(&screens);
        }
        if (screens.rem == 0) {
            return;
        }
        // Checked, so that the server has the selection before this returns.
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_randr_select_input_checked(connection_, screens.data->root,
                                                        XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE));
        if (error != nullptr) {
            free(error);
            return;
        }
        source_ = loop.watchFd(xcb_get_file_descriptor(connection_), MainLoop::readable,
                               [this](std::uint32_t) { onReadable(); });
        // Anything read while setting up is already in xcb's queue, not in the socket.
        drainThenReport();
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    ~Watch() override {
        source_.cancel();
        if (connection_ != nullptr) {
            xcb_disconnect(connection_);
        }
    }

  private:
    void onReadable() {
        if (xcb_connection_has_error(connection_) != 0) {
            // The server is gone: nothing more will come.
            source_.cancel();
            return;
        }
        drainThenReport();
    }

    void drainThenReport() {
        bool changed = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const auto type = static_cast<std::uint8_t>(event->response_type & 0x7f);
            changed = changed || type == firstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY;
            free(event);
        }
        if (changed) {
            // The last thing done: the owner may end this watch from inside the report.
            const std::function<void()> onChange = onChange_;
            onChange();
        }
    }

    std::function<void()> onChange_;
    xcb_connection_t* connection_ = nullptr;
    std::uint8_t firstEvent_ = 0;
    MainLoop::Source source_;
};

class LinuxScreenChanges final : public ScreenChangesPort {
  public:
    explicit LinuxScreenChanges(MainLoop& loop) : loop_(loop) {}

    std::unique_ptr<Subscription> subscribe(std::function<void()> onChange) override {
        return std::make_unique<Watch>(loop_, std::move(onChange));
    }

  private:
    MainLoop& loop_;
};

}  // namespace

std::unique_ptr<ScreenChangesPort> makeScreenChangesPort(MainLoop& loop) {
    return std::make_unique<LinuxScreenChanges>(loop);
}

}  // namespace torva
