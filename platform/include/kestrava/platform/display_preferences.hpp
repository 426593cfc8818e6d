// The desktop's reduce-motion and reduce-transparency preferences. Motion is reduced when
// QT_REDUCED_MOTION is set to a non-zero number or the desktop's "enable-animations" setting,
// read through the XDG desktop portal, is off; transparency is reduced while no compositing
// manager owns the display's _NET_WM_CM_S<screen> selection (translucency needs one).
#pragma once

#include <optional>

namespace kestrava::platform {

class DisplayPreferences {
  public:
    virtual ~DisplayPreferences() = default;
    [[nodiscard]] virtual bool reduce_motion() const = 0;
    [[nodiscard]] virtual bool reduce_transparency() const = 0;
};

// Reads the system each time it is asked; a portal or display that cannot be reached counts as
// "not reduced" for motion and "reduced" for transparency. Any thread.
class SystemDisplayPreferences final : public DisplayPreferences {
  public:
    [[nodiscard]] bool reduce_motion() const override;
    [[nodiscard]] bool reduce_transparency() const override;
};

// The portal's "enable-animations" value; none when no session bus is named or no portal answers.
[[nodiscard]] std::optional<bool> portal_enable_animations();
// Whether a compositing manager runs on the display named by $DISPLAY; none without a display.
[[nodiscard]] std::optional<bool> compositor_running();

// The test double: answers what it is told.
class FakeDisplayPreferences final : public DisplayPreferences {
  public:
    bool motion_reduced = false;
    bool transparency_reduced = false;
    [[nodiscard]] bool reduce_motion() const override { return motion_reduced; }
    [[nodiscard]] bool reduce_transparency() const override { return transparency_reduced; }
};

}  // namespace kestrava::platform
