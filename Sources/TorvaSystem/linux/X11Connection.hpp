#pragma once
// One connection to the X server, as one more source of a MainLoop: the window list, the
// pointer, the displays, the hot keys and the screen-change notifications all share it.
//
// Events: `onEvent` subscribes to one kind of event (the response type without the
// "sent by SendEvent" bit; an extension's event is its first-event base plus its number, see
// `extensionFirstEvent`); `onGenericEvent` subscribes to one event type of an extension that sends
// generic events (XInput 2), named by the extension's major opcode. Handlers run on the loop's
// thread, in the order they subscribed. Events that xcb queued while a request waited for its reply
// are handled after the callback that made the request returns, so none waits for the next byte
// from the server.
//
// Observers: `observe` sees each event of one kind as soon as it is read from the server, before
// any handler, also when a request made outside the loop's own reading read it. A backend that
// mirrors the server's state observes the events that change it, and after a round trip of its
// own calls `takeQueued` to see every event the server sent before the reply, without running any
// handler inside its call (the handlers get those events later, in order, from the loop). An
// observer only records what it sees: it makes no request and calls nothing that could.
//
// Errors: every request that can fail is checked by the caller (a reply or `xcb_request_check`);
// an error that arrives as an event is dropped. Nothing ever ends the process: a window that
// vanished between two requests is an ordinary answer. When the server goes away the connection
// reports `broken()` and every later request simply fails.
//
// Threads: the owner's (the loop's) only.

#include <TorvaSystem/MainLoop.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <systemd/sd-event.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva {

class X11Connection {
  public:
    using EventHandler = std::function<void(const xcb_generic_event_t& event)>;

    /// A subscription to one kind of event; destroying it ends the subscription. Must not outlive
    /// the connection.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(X11Connection* connection, std::uint64_t id)
            : connection_(connection), id_(id) {}
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();
        void cancel();

      private:
        X11Connection* connection_ = nullptr;
        std::uint64_t id_ = 0;
    };

    /// Connects to `display` (nullptr: `DISPLAY`) and watches the connection on `loop`. Nothing
    /// when there is no display to connect to (unset, unreachable, refused).
    static std::unique_ptr<X11Connection> open(MainLoop& loop, const char* display = nullptr);

    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;
    ~X11Connection();

    xcb_connection_t* get() const { return connection_; }
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    MainLoop& loop() const { return loop_; }
    /// True once the server has gone away or the connection failed.
    bool broken() const;
    /// `handler` runs once, from the loop, when the connection is found broken (the server went
    /// away), at once if it already is; it replaces an earlier one not yet run.
    void onBroken(std::function<void()> handler);

    /// The atom of `name`, interned on first use (the common ones are interned at connection
    /// time in one batch); XCB_ATOM_NONE when the server cannot be asked.
    xcb_atom_t atom(std::string_view name);

    /// The first event number of an extension, or nothing when the server lacks it.
    std::optional<std::uint8_t> extensionFirstEvent(xcb_extension_t* extension) const;

    /// The major opcode of an extension, or nothing when the server lacks it.
    std::optional<std::uint8_t> extensionOpcode(xcb_extension_t* extension) const;

    [[nodiscard]] Subscription onEvent(std::uint8_t responseType, EventHandler handler);
    [[nodiscard]] Subscription observe(std::uint8_t responseType, EventHandler observer);

    /// Shows the observers every event xcb has read and queued, and keeps the events for the
    /// handlers, who get them from the loop in the order the server sent them.
    void takeQueued();
    /// The same, after reading whatever the server has sent so far, without waiting.
    void takeAvailable();

    /// Adds `events` to this connection's event mask on the root window. The mask is one per
    /// client and window, so every backend that wants events of the root asks through here.
    void addRootEvents(std::uint32_t events);

    /// Generic events (XCB_GE_GENERIC) of the extension with major opcode `extension` and of
    /// type `eventType`; the handler may read the event as that type's structure.
    [[nodiscard]] Subscription onGenericEvent(std::uint8_t extension, std::uint16_t eventType,
                                              EventHandler handler);

    /// Handles every event already read from the server. Called from the loop on its own; for
    /// callers that made requests outside a loop callback and want their events now.
    void dispatchQueued();

  private:
    X11Connection(MainLoop& loop, xcb_connection_t* connection, const xcb_screen_t* screen);
    using Event = x11::OwnedEvent;

    /// A source of the loop made by `add` (sd-event's post or defer) that handles the queued
    /// events; empty when it could not be made.
    MainLoop::Source dispatchingSource(int (*add)(sd_event*, sd_event_source**, sd_event_handler_t,
                                                  void*));
    void show(const xcb_generic_event_t& event);
    /// Takes events from `next` (xcb's queue alone, or the server too) for the observers, to be
    /// handled later.
    void take(xcb_generic_event_t* (*next)(xcb_connection_t*));
    /// Handles the events taken before, then those `next` gives, in order.
    void handle(xcb_generic_event_t* (*next)(xcb_connection_t*));
    void dispatch(const xcb_generic_event_t& event);
    void dispatchTaken();
    void onReadable(std::uint32_t revents);
    void remove(std::uint64_t id);

    struct Entry {
        std::uint8_t responseType = 0;
        bool observer = false;
        /// For generic events subscribed with `onGenericEvent`: the extension and its event type.
        std::uint8_t extension = 0;
        std::uint16_t eventType = 0;
        std::shared_ptr<EventHandler> handler;
    };
    [[nodiscard]] Subscription add(Entry entry);

    MainLoop& loop_;
    std::function<void()> onBroken_;
    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    std::map<std::string, xcb_atom_t, std::less<>> atoms_;
    std::map<std::uint64_t, Entry> handlers_;
    /// Events taken from xcb's queue and shown to the observers, not yet handled.
    std::deque<Event> taken_;
    std::uint64_t nextHandler_ = 1;
    std::uint32_t rootEvents_ = 0;
    MainLoop::Source watch_;
    MainLoop::Source afterDispatch_;
    MainLoop::Source handleTaken_;
};

}  // namespace torva
