// Where the history's earlier versions come from: the sync engine's fetch of an item's kept
// versions, each checked and opened before it is delivered. The window finds it as a global;
// without one (or without the account state) the history opens offline.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/details/history/history_state.hpp"

namespace kestrava::command::details::history {

class ItemHistorySource {
  public:
    virtual ~ItemHistorySource() = default;
    // Runs off the main thread; the vault is the open one the pane shows. The error is the
    // failure's message.
    [[nodiscard]] virtual std::expected<std::vector<ItemVersion>, std::string> fetch_item_history(
        vault::db::SharedVault& vault, const vault::ItemId& item) = 0;
};

// The application global holding the source, set at start-up when a service is configured.
struct HistorySource {
    static constexpr std::string_view kGlobalName = "kestrava::command::details::history::HistorySource";
    std::shared_ptr<ItemHistorySource> source;
};

}  // namespace kestrava::command::details::history
