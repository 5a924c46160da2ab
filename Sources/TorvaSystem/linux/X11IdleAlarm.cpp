#include <TorvaSystem/linux/X11Link.hpp>
#include <TorvaSystem/linux/X11Reply.hpp>

#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace torva {

namespace {

constexpr std::uint8_t sentEvent = 0x80;

std::int64_t fromSync(xcb_sync_int64_t value) {
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(value.hi)) << 32) | value.lo);
}

xcb_sync_int64_t toSync(std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    return xcb_sync_int64_t{static_cast<std::int32_t>(bits >> 32),
                            static_cast<std::uint32_t>(bits & 0xffffffffu)};
}

// The server's "IDLETIME" system counter (milliseconds since the last input of any device), or
// XCB_NONE when the server does not offer it.
//
// The list is read from the reply's bytes: xcb's accessors place each counter's name two bytes
// late (they take the record's C size, padded to 16, for its 14 bytes on the wire) and so walk
// the list wrongly. On the wire each record is the counter (4 bytes), its resolution (8), the
// name's length (2) and the name, padded to a multiple of 4.
xcb_sync_counter_t idleCounter(xcb_connection_t* c) {
    // The server speaks the version we name only after Initialize.
    (void)x11::reply(c, xcb_sync_initialize(c, XCB_SYNC_MAJOR_VERSION, XCB_SYNC_MINOR_VERSION),
                     &xcb_sync_initialize_reply);
    const auto counters =
        x11::reply(c, xcb_sync_list_system_counters(c), &xcb_sync_list_system_counters_reply);
    if (!counters) {
        return XCB_NONE;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(counters.reply.get());
    const std::size_t end =
        sizeof(xcb_sync_list_system_counters_reply_t) + std::size_t{counters.reply->length} * 4;
    std::size_t at = sizeof(xcb_sync_list_system_counters_reply_t);
    constexpr std::size_t head = 14;
    for (std::uint32_t i = 0; i < counters.reply->counters_len && at + head <= end; ++i) {
        xcb_sync_counter_t counter = 0;
        std::uint16_t length = 0;
        std::memcpy(&counter, bytes + at, sizeof counter);
        std::memcpy(&length, bytes + at + 12, sizeof length);
        if (at + head + length > end) {
            break;
        }
        const std::string_view name{reinterpret_cast<const char*>(bytes + at + head), length};
        if (name == "IDLETIME") {
            return counter;
        }
        at += (head + length + 3) / 4 * 4;
    }
    return XCB_NONE;
}

// One alarm of our own on the idle counter, turned over between two tests: first "idle at least
// `after`" (PositiveComparison), whose notice is the report; then "idle below `after`"
// (NegativeComparison), whose notice says input has ended the spell, after which the first test
// is armed again. Comparisons, not transitions: a test that already holds when it is armed fires
// at once, so input between the report and the re-arming is not missed. With a delta of 0 the
// server makes the alarm inactive after each notice, so every notice is one answer to the test
// armed last. Only the server's own notices count: one sent with SendEvent is dropped, and the
// counter value it carries must pass the test armed now.
class Watch final : public IdleAlarmPort::Subscription {
  public:
    Watch(std::shared_ptr<X11Link> link, std::chrono::milliseconds after,
          std::function<void()> onIdle)
        : link_(std::move(link)),
          after_(std::max<std::int64_t>(after.count(), 1)),
          onIdle_(std::move(onIdle)) {
        X11Connection* x = link_->get();
        if (x == nullptr) {
            return;
        }
        const auto firstEvent = x->extensionFirstEvent(&xcb_sync_id);
        if (!firstEvent) {
            return;
        }
        xcb_connection_t* c = x->get();
        const xcb_sync_counter_t counter = idleCounter(c);
        if (counter == XCB_NONE) {
            return;
        }
        // Subscribed before the alarm exists, so that its first notice finds us.
        notices_ = x->onEvent(static_cast<std::uint8_t>(*firstEvent + XCB_SYNC_ALARM_NOTIFY),
                              [this](const xcb_generic_event_t& event) { onNotice(event); });
        const xcb_sync_alarm_t alarm = xcb_generate_id(c);
        const xcb_sync_create_alarm_value_list_t values{
            .counter = counter,
            .valueType = XCB_SYNC_VALUETYPE_ABSOLUTE,
            .value = toSync(after_),
            .testType = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON,
            .delta = toSync(0),
            .events = 1,
        };
        if (x11::check(c, xcb_sync_create_alarm_aux_checked(
                              c, alarm,
                              XCB_SYNC_CA_COUNTER | XCB_SYNC_CA_VALUE_TYPE | XCB_SYNC_CA_VALUE |
                                  XCB_SYNC_CA_TEST_TYPE | XCB_SYNC_CA_DELTA | XCB_SYNC_CA_EVENTS,
                              &values))) {
            notices_.cancel();
            return;
        }
        connection_ = x;
        alarm_ = alarm;
    }

    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    ~Watch() override {
        notices_.cancel();
        if (alarm_ != XCB_NONE) {
            xcb_sync_destroy_alarm(connection_->get(), alarm_);
            xcb_flush(connection_->get());
        }
    }

  private:
    void onNotice(const xcb_generic_event_t& event) {
        if ((event.response_type & sentEvent) != 0) {
            return;
        }
        const auto& notice = reinterpret_cast<const xcb_sync_alarm_notify_event_t&>(event);
        if (notice.alarm != alarm_ || notice.state == XCB_SYNC_ALARMSTATE_DESTROYED) {
            return;
        }
        const std::int64_t idle = fromSync(notice.counter_value);
        if (!idle_) {
            if (idle < after_) {
                return;
            }
            idle_ = true;
            arm(XCB_SYNC_TESTTYPE_NEGATIVE_COMPARISON, after_ - 1);
            // The last thing done: the owner may end this watch from inside the report.
            const std::function<void()> onIdle = onIdle_;
            onIdle();
        } else {
            if (idle >= after_) {
                return;
            }
            idle_ = false;
            arm(XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON, after_);
        }
    }

    void arm(std::uint32_t test, std::int64_t value) {
        xcb_connection_t* c = connection_->get();
        const xcb_sync_change_alarm_value_list_t values{
            .counter = 0,
            .valueType = 0,
            .value = toSync(value),
            .testType = test,
            .delta = toSync(0),
            .events = 0,
        };
        xcb_sync_change_alarm_aux(c, alarm_, XCB_SYNC_CA_VALUE | XCB_SYNC_CA_TEST_TYPE, &values);
        xcb_flush(c);
    }

    // Kept, so that the connection outlives the alarm on it.
    std::shared_ptr<X11Link> link_;
    std::int64_t after_;
    std::function<void()> onIdle_;
    X11Connection* connection_ = nullptr;
    xcb_sync_alarm_t alarm_ = XCB_NONE;
    // Whether the spell has been reported and the alarm waits for input.
    bool idle_ = false;
    X11Connection::Subscription notices_;
};

class X11IdleAlarm final : public IdleAlarmPort {
  public:
    explicit X11IdleAlarm(std::shared_ptr<X11Link> link) : link_(std::move(link)) {}

    std::unique_ptr<Subscription> watch(std::chrono::milliseconds after,
                                        std::function<void()> onIdle) override {
        return std::make_unique<Watch>(link_, after, std::move(onIdle));
    }

  private:
    std::shared_ptr<X11Link> link_;
};

}  // namespace

std::unique_ptr<IdleAlarmPort> makeIdleAlarmPort(std::shared_ptr<X11Link> link) {
    return std::make_unique<X11IdleAlarm>(std::move(link));
}

}  // namespace torva
