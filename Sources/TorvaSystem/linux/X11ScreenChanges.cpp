#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <chrono>
#include <utility>

namespace torva {

namespace {

// RandR's screen-change notifications on the root window of the shared connection. Every
// notification handled in one dispatch of the loop is part of one change: the first arms a report
// that runs right after, once. The selection stays on the connection when a watch ends (other
// watches may need it; events nobody listens to are dropped).
class Watch final : public ScreenChangesPort::Subscription {
  public:
    Watch(std::shared_ptr<X11Link> link, std::function<void()> onChange)
        : link_(std::move(link)), onChange_(std::move(onChange)) {
        X11Connection* x = link_->get();
        if (x == nullptr) {
            return;
        }
        const auto firstEvent = x->extensionFirstEvent(&xcb_randr_id);
        if (!firstEvent) {
            return;
        }
        xcb_connection_t* c = x->get();
        // The server sends RandR 1.2 events only to a client that said which version it speaks.
        x11::reply(c, xcb_randr_query_version(c, XCB_RANDR_MAJOR_VERSION, XCB_RANDR_MINOR_VERSION),
                   &xcb_randr_query_version_reply);
        // Checked, so that the server has the selection before this returns.
        if (x11::check(c, xcb_randr_select_input_checked(c, x->root(),
                                                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE))) {
            return;
        }
        MainLoop& loop = x->loop();
        changes_ = x->onEvent(
            static_cast<std::uint8_t>(*firstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY),
            [this, &loop](const xcb_generic_event_t&) {
                if (!report_.active()) {
                    report_ = loop.after(std::chrono::microseconds{0}, [this] { report(); });
                }
            });
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

  private:
    void report() {
        report_.cancel();
        // The last thing done: the owner may end this watch from inside the report.
        const std::function<void()> onChange = onChange_;
        onChange();
    }

    // Kept, so that the connection outlives the subscription to it.
    std::shared_ptr<X11Link> link_;
    std::function<void()> onChange_;
    MainLoop::Source report_;
    X11Connection::Subscription changes_;
};

class X11ScreenChanges final : public ScreenChangesPort {
  public:
    explicit X11ScreenChanges(std::shared_ptr<X11Link> link) : link_(std::move(link)) {}

    std::unique_ptr<Subscription> subscribe(std::function<void()> onChange) override {
        return std::make_unique<Watch>(link_, std::move(onChange));
    }

  private:
    std::shared_ptr<X11Link> link_;
};

}  // namespace

std::unique_ptr<ScreenChangesPort> makeScreenChangesPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<X11ScreenChanges>(std::move(link));
}

}  // namespace torva
