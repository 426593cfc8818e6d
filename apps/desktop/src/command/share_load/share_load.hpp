// Loading the details' sharing sheet: each opening of the sheet starts one load under a new
// request number, and an answer is applied only while the sheet that asked is still the open
// one. Qt-free over the sheet's loaded state type; main thread, except the fetch itself.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/call_error.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::command::share_load {

template <typename Shares>
struct SharingLoad {
    std::uint64_t request = 0;  // the sheet's request number
    bool sheet_open = false;
    bool ignore_late = false;  // the sheet wants no late answers
    bool loaded = false;
    std::optional<std::string> error;
    std::optional<Shares> shares;  // the last applied state, for the sheet
};

template <typename Shares>
using SharesResult = std::expected<Shares, account::CallError>;

// The service call that reads an item's sharing state; `done` may run on any thread.
template <typename Shares>
class ItemSharesSource {
public:
    virtual ~ItemSharesSource() = default;
    virtual void fetch_item_shares(const vault::ItemId& item, std::function<void(SharesResult<Shares>)> done) = 0;
};

// The sheet opened: a new request number, nothing loaded yet.
template <typename Shares>
std::uint64_t open_share_sheet(SharingLoad<Shares>& load) {
    load.sheet_open = true;
    load.loaded = false;
    return ++load.request;
}

template <typename Shares>
void close_share_sheet(SharingLoad<Shares>& load) {
    load.sheet_open = false;
}

// Applies an answer; false (dropped) when the sheet is closed, the number is not the current
// one or late answers are ignored. "not_found" means the item was never shared: no error.
template <typename Shares>
bool apply_item_shares(SharingLoad<Shares>& load, std::uint64_t number, SharesResult<Shares> result) {
    if (!load.sheet_open || number != load.request || load.ignore_late) return false;
    load.loaded = true;
    if (result) {
        load.shares = std::move(*result);
        load.error.reset();
    } else if (result.error().kind == account::CallError::Kind::Code && result.error().code == "not_found") {
        load.error.reset();
    } else {
        load.error = account::sharing_error_text(result.error());
    }
    return true;
}

// Starts the load for the current request. `post` runs a step on the main thread; the answer
// is dropped when `load` no longer exists. `applied` runs after an answer was applied (redraw).
template <typename Shares>
void load_item_shares(const std::shared_ptr<SharingLoad<Shares>>& load, ItemSharesSource<Shares>* source,
                      const vault::ItemId& item, std::function<void(std::function<void()>)> post,
                      std::function<void()> applied) {
    if (source == nullptr || !load) return;
    load->loaded = false;
    const std::uint64_t number = load->request;
    std::weak_ptr<SharingLoad<Shares>> weak = load;
    source->fetch_item_shares(item, [weak, number, post, applied](SharesResult<Shares> result) {
        auto shared_result = std::make_shared<SharesResult<Shares>>(std::move(result));
        post([weak, number, applied, shared_result] {
            const auto alive = weak.lock();
            if (!alive) return;
            if (apply_item_shares(*alive, number, std::move(*shared_result)) && applied) applied();
        });
    });
}

}  // namespace kestrava::command::share_load
