#pragma once
// D-Bus messages made and read without a bus daemon: a bus object on one end of a socket pair
// that nobody answers, on which a signal can be made, filled and sealed, so that it reads as a
// received one does. For the readers of message arguments, whose input any peer can shape.

#include <sys/socket.h>
#include <unistd.h>
#include <TorvaSystem/linux/SdBus.hpp>

#include <functional>
#include <stdexcept>

namespace torva::test {

class OfflineBus {
  public:
    OfflineBus() {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) < 0) {
            throw std::runtime_error("socketpair failed");
        }
        peer_ = ends[1];
        sd_bus* bus = nullptr;
        // The bus owns its end from sd_bus_set_fd on; started, it can make messages (it only
        // queues its greeting, which nobody reads).
        if (sd_bus_new(&bus) < 0) {
            ::close(ends[0]);
            throw std::runtime_error("sd_bus_new failed");
        }
        bus_.reset(bus);
        if (sd_bus_set_fd(bus, ends[0], ends[0]) < 0) {
            ::close(ends[0]);
            throw std::runtime_error("sd_bus_set_fd failed");
        }
        if (sd_bus_start(bus) < 0) {
            throw std::runtime_error("sd_bus_start failed");
        }
    }
    OfflineBus(const OfflineBus&) = delete;
    OfflineBus& operator=(const OfflineBus&) = delete;
    ~OfflineBus() {
        bus_.reset();
        ::close(peer_);
    }

    /// A signal whose body `append` writes, sealed and ready to read from its start; null when
    /// sd-bus refused what was appended (a refused append spoils the message).
    sdbus::Message message(const std::function<void(sd_bus_message*)>& append) {
        sd_bus_message* made = nullptr;
        if (sd_bus_message_new_signal(bus_.get(), &made, "/org/example/Sender",
                                      "org.example.Sender", "Said") < 0) {
            throw std::runtime_error("cannot make a message");
        }
        sdbus::Message message{made};
        append(made);
        if (sd_bus_message_seal(made, ++cookie_, 0) < 0) {
            return nullptr;
        }
        return message;
    }

  private:
    struct Unref {
        void operator()(sd_bus* bus) const { sd_bus_unref(bus); }
    };
    std::unique_ptr<sd_bus, Unref> bus_;
    int peer_ = -1;
    std::uint64_t cookie_ = 0;
};

}  // namespace torva::test
