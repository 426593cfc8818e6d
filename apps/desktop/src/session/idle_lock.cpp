// The idle check and its loop.
#include "session/idle_lock.hpp"

#include <QTimer>
#include <cmath>

#include "globals/app_globals.hpp"
#include "session/session.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::session {

namespace {

// 2^64, the first value too large for the unsigned 64-bit seconds; converting such a double would
// be undefined behaviour.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kTwoToMinus31 = 1.0 / 2147483648.0;

// Splits 1500000000 ns into {1, 500000000}; zero and negative differences become zero.
IdleDuration from_nanoseconds(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return {};
    const auto ns = static_cast<std::uint64_t>(d.count());
    return {ns / 1000000000u, static_cast<std::uint32_t>(ns % 1000000000u)};
}

class QtLoopTimer final : public LoopTimer {
  public:
    void start_every(std::chrono::milliseconds period, std::function<void()> tick) override {
        // Each call adds a connection, so this is to be called once per timer; after a second call
        // every timeout would run two ticks.
        QObject::connect(&timer_, &QTimer::timeout, &timer_, std::move(tick));
        timer_.start(period);
    }

  private:
    QTimer timer_;
};

}  // namespace

IdleDuration idle_duration(double s, std::chrono::nanoseconds now, std::chrono::nanoseconds last_activity) {
    // NaN needs its own test because both comparisons are false for it. Infinity is caught by the
    // upper bound.
    if (std::isnan(s) || s < 0 || s >= kTwoTo64) return from_nanoseconds(now - last_activity);
    if (s < kTwoToMinus31) return {};
    double whole = std::floor(s);
    auto nanos = static_cast<std::uint64_t>(std::llround((s - whole) * 1e9));
    auto seconds = static_cast<std::uint64_t>(whole);
    // Rounding can fill a whole second: 2.9999999999 gives 2 s and 1000000000 ns, carried here to
    // {3, 0}. Uncarried, it would compare as less than 3 s.
    if (nanos >= 1000000000u) {
        nanos -= 1000000000u;
        seconds += 1;
    }
    return {seconds, static_cast<std::uint32_t>(nanos)};
}

bool check_idle_lock(globals::Globals& globals, platform::IdleTime& idle, std::chrono::nanoseconds now) {
    const auto& policy = globals.get<LockPolicy>();
    if (!policy.lock_after) return false;
    const IdleDuration idle_for = idle_duration(idle.idle_seconds(), now, globals.get<LastActivity>().at);
    if (!globals.get<Session>().vault) return false;
    // Seconds are compared first, then nanoseconds. With a limit of 300, {299, 999999999} does not
    // lock and {300, 0} does.
    if (idle_for < IdleDuration{static_cast<std::uint64_t>(policy.lock_after->count()), 0}) return false;
    lock_session(globals);
    return true;
}

IdleLockWatch::IdleLockWatch(globals::Globals& globals, std::unique_ptr<platform::IdleTime> idle,
                             std::unique_ptr<LoopTimer> timer,
                             std::function<std::chrono::nanoseconds()> monotonic_now)
    : QObject(&globals),
      globals_(globals),
      idle_(std::move(idle)),
      timer_(std::move(timer)),
      now_(std::move(monotonic_now)) {}

void IdleLockWatch::start() {
    // The tick captures `this`, which works because the watch owns the timer that calls it.
    timer_->start_every(kIdleCheckPeriod, [this] { (void)check_idle_lock(globals_, *idle_, now_()); });
}

void start_idle_lock(globals::Globals& globals) {
    // Owned by `globals` through the QObject parent, so the raw pointer is not deleted here.
    auto* watch = new IdleLockWatch(globals, std::make_unique<platform::X11IdleTime>(),
                                    std::make_unique<QtLoopTimer>(), &window::monotonic_now);
    watch->start();
}

}  // namespace kestrava::session
