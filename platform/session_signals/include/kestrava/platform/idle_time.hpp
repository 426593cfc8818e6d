// The system's idle time: seconds since the user's last input event of any kind, from the X11
// MIT-SCREEN-SAVER extension. NaN when the system cannot answer (no display, no extension, or
// a Wayland session whose input X11 does not see); callers then use their own activity time.
#pragma once

#include <cmath>

namespace kestrava::platform {

class IdleTime {
  public:
    virtual ~IdleTime() = default;
    // Seconds, or NaN when unusable. Main thread.
    [[nodiscard]] virtual double idle_seconds() = 0;
};

class X11IdleTime final : public IdleTime {
  public:
    X11IdleTime();
    ~X11IdleTime() override;
    X11IdleTime(const X11IdleTime&) = delete;
    X11IdleTime& operator=(const X11IdleTime&) = delete;
    [[nodiscard]] double idle_seconds() override;

  private:
    void* display_ = nullptr;  // Display*, opened once; null when there is none
    bool usable_ = false;
};

// The test double: answers whatever the test sets.
class FixedIdleTime final : public IdleTime {
  public:
    explicit FixedIdleTime(double seconds = NAN) : seconds(seconds) {}
    [[nodiscard]] double idle_seconds() override { return seconds; }
    double seconds;
};

}  // namespace kestrava::platform
