/*
 * Asks the X server where the pointer is and which buttons are held, with one blocking round trip
 * per query and nothing cached between calls. The factory picks the implementation once, from
 * whether it is given a connection.
 */
#include <TorvaSystem/linux/X11Backends.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

namespace torva {

namespace {

class X11Pointer final : public PointerPort {
  public:
    explicit X11Pointer(X11Connection& x) : x_(x) {}
    std::optional<PointerSample> query() override {
        const auto answer =
            x11::reply(x_.get(), xcb_query_pointer(x_.get(), x_.root()), &xcb_query_pointer_reply);
        if (!answer) {
            return std::nullopt;
        }
        const std::uint16_t mask = answer.reply->mask;
        std::uint32_t buttons = 0;
        // X numbers the middle button 2 and the right one 3, while the sample gives the right
        // button bit 2 and the middle one bit 4. Left and middle held together therefore give 1 |
        // 4 = 5.
        if ((mask & XCB_KEY_BUT_MASK_BUTTON_1) != 0) {
            buttons |= 1U;
        }
        if ((mask & XCB_KEY_BUT_MASK_BUTTON_3) != 0) {
            buttons |= 2U;
        }
        if ((mask & XCB_KEY_BUT_MASK_BUTTON_2) != 0) {
            buttons |= 4U;
        }
        return PointerSample{Point{static_cast<double>(answer.reply->root_x),
                                   static_cast<double>(answer.reply->root_y)},
                             buttons};
    }

  private:
    // Borrowed, so the connection must outlive this port.
    X11Connection& x_;
};

// Without an X display every answer is the one of a failed call.
class AbsentPointer final : public PointerPort {
  public:
    std::optional<PointerSample> query() override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<PointerPort> makePointerPort(X11Connection* connection) {
    if (connection == nullptr) {
        return std::make_unique<AbsentPointer>();
    }
    return std::make_unique<X11Pointer>(*connection);
}

}  // namespace torva
