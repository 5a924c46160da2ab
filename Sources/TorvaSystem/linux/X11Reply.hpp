#pragma once
// Ownership of what xcb hands out: replies, errors and events are allocated by xcb with malloc and
// belong to the caller, who frees them with free(). Every X11 backend holds them in these owners;
// none calls free() itself.
//
// `reply(connection, cookie, xcb_..._reply)` waits for a reply and owns it, with its error kept
// apart; a reply that failed is empty and its error says why (empty too when the connection broke).
//
// Threads: any; the values are plain memory.

#include <TorvaSystem/linux/ScopedHandle.hpp>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace torva::x11 {

struct FreeReply {
    void operator()(void* memory) const noexcept { std::free(memory); }
};

/// A reply (or an event, or an error) that xcb allocated, freed with it.
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

using Error = Reply<xcb_generic_error_t>;

struct ConnectionTraits {
    static constexpr xcb_connection_t* none() { return nullptr; }
    static void free(xcb_connection_t* c) { xcb_disconnect(c); }
};
/// An owned connection, disconnected with its owner.
using Connection = ScopedHandle<ConnectionTraits>;
using OwnedEvent = Reply<xcb_generic_event_t>;

/// A reply and, when it failed, the server's error.
template <typename T>
struct Answer {
    Reply<T> reply;
    Error error;

    explicit operator bool() const { return reply != nullptr; }
};

/// Waits for the reply to `cookie` with xcb's `wait` function (`xcb_get_property_reply`, ...).
template <typename T, typename Cookie>
Answer<T> reply(xcb_connection_t* connection, Cookie cookie,
                T* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    xcb_generic_error_t* error = nullptr;
    Answer<T> answer{Reply<T>{wait(connection, cookie, &error)}, Error{error}};
    return answer;
}

/// The error of a checked request (`xcb_..._checked`), empty when it succeeded.
inline Error check(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    return Error{xcb_request_check(connection, cookie)};
}

}  // namespace torva::x11
