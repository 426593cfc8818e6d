// What the command window does with the pointer over its popup menus: highlight, submenus
// that open on hover, and a short delay before leaving an open submenu for another row.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrava::controls {

inline constexpr std::uint8_t kNoMenu = 255;
inline constexpr std::chrono::milliseconds kSwitchDelay{250};

// A scheduled switch; destroying it cancels it.
class SwitchTask {
  public:
    virtual ~SwitchTask() = default;
};
using SwitchScheduler =
    std::function<std::unique_ptr<SwitchTask>(std::chrono::milliseconds delay, std::function<void()> run)>;

struct PendingSwitch {
    std::size_t row = 0;
    std::unique_ptr<SwitchTask> task;
};

// The host view's fields.
struct MenuHoverState {
    std::uint8_t open_menu = kNoMenu;  // 0 main, 1 and 2 main with a submenu, 3 to 5 other menus
    std::optional<std::size_t> highlighted_row;
    std::optional<PendingSwitch> pending_switch;
};

// What the owning view passes in: its state and its operations.
struct MenuHoverHost {
    MenuHoverState* state = nullptr;
    std::function<void(std::uint8_t level, std::size_t index)> activate_menu_row;
    std::function<void(std::uint8_t code)> open_submenu;
    std::function<void()> redraw;
    SwitchScheduler schedule;
};

void menu_row_hovered(MenuHoverHost& host, std::uint8_t level, std::size_t index, bool hovered);
void menu_row_clicked(MenuHoverHost& host, std::uint8_t level, std::size_t index);

// The real scheduler: a single-shot QTimer on the main thread.
[[nodiscard]] std::unique_ptr<SwitchTask> qt_switch_task(std::chrono::milliseconds delay,
                                                         std::function<void()> run);

}  // namespace kestrava::controls
