// The two actions of the received-item notice ("<name> shared an item with you"): open the item
// in the details pane, or dismiss the notice. Qt-free; main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "command/command_state.hpp"

namespace kestrava::command {

// What the actions need of the window beyond its state (the details pane's two operations).
class ReceivedItemActions {
  public:
    virtual ~ReceivedItemActions() = default;
    // Notes the received item as seen, reads it and opens the details pane for it.
    virtual void open_entry_details(std::size_t entry_index) = 0;
    // Notes the received item as seen, which ends its notice.
    virtual void remember_received_item(const vault::ItemId& item) = 0;
};

// The first entry with the item opens, and its first visible row (if any) becomes the
// selection; without such an entry the notice is only dismissed.
void open_received_item(CommandState& state, const vault::ItemId& item, ReceivedItemActions& actions);
void dismiss_received_item(const vault::ItemId& item, ReceivedItemActions& actions);

// The click handlers of "received-open" and "received-dismiss"; they hold the window only
// weakly and do nothing once it is gone.
struct ReceivedNoticeHost {
    CommandState state;
    std::shared_ptr<ReceivedItemActions> actions;
};
[[nodiscard]] std::function<void()> received_open_handler(std::weak_ptr<ReceivedNoticeHost> view,
                                                          vault::ItemId item);
[[nodiscard]] std::function<void()> received_dismiss_handler(std::weak_ptr<ReceivedNoticeHost> view,
                                                             vault::ItemId item);

}  // namespace kestrava::command
