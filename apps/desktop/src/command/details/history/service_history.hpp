// The history's versions from the service: the sync engine's checked fetch of an item's kept
// versions, run as an authorised call of the account layer, and its installation as the
// history's source at start-up.
#pragma once

#include <memory>

#include "account/server.hpp"
#include "command/details/history/history_source.hpp"
#include "globals/globals.hpp"

namespace kestrava::command::details::history {

// Blocking, on the "kestrava-api" pool. The versions in the service's order, each checked
// against its signer and opened; an expired session is renewed once. Internal without a
// configured service.
[[nodiscard]] account::CallResult<std::vector<ItemVersion>> load_item_history(account::AccountState& state,
                                                                              vault::db::SharedVault& vault,
                                                                              const vault::ItemId& item);

class ServiceHistorySource final : public ItemHistorySource {
  public:
    explicit ServiceHistorySource(std::shared_ptr<account::AccountState> state) : state_(std::move(state)) {}
    // The failure's message is the call error's diagnostic form ("Offline", "Server(forbidden)").
    std::expected<std::vector<ItemVersion>, std::string> fetch_item_history(
        vault::db::SharedVault& vault, const vault::ItemId& item) override;

  private:
    std::shared_ptr<account::AccountState> state_;
};

// Sets the `HistorySource` global over the `Accounts` global's state when that state has a
// service client; otherwise leaves it unset, so the history opens offline. Main thread.
void install_service_history(globals::Globals& globals);

}  // namespace kestrava::command::details::history
