// Recording usage events: the switch that mirrors the `usageAnalytics` setting, the set-once
// cell with the sender and the installation's facts, and `track_event`, which builds the
// document on the caller's thread and hands it to the sender without waiting. Any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "usage/usage_event.hpp"

namespace kestrava::usage {

// Takes one document and starts sending it; returns at once and reports nothing. Called from
// any thread, so it must be safe to call concurrently.
using UsageSender = std::function<void(sync::JsonObject)>;

struct UsageClient {
    UsageSender usage_sender;
    sync::IdBytes install_id{};
    std::string app_version;
    std::string arch;
};

// Filled at most once and never emptied; readers load it with acquire ordering.
class UsageClientCell {
  public:
    UsageClientCell() = default;
    UsageClientCell(const UsageClientCell&) = delete;
    UsageClientCell& operator=(const UsageClientCell&) = delete;
    ~UsageClientCell() { delete cell_.load(std::memory_order_acquire); }

    // False (and the client dropped) when the cell was already set.
    bool set(UsageClient client);
    // Null while unset.
    [[nodiscard]] const UsageClient* get() const { return cell_.load(std::memory_order_acquire); }

  private:
    std::atomic<UsageClient*> cell_{nullptr};
};

// The process's switch: false until start-up sets it from the setting; the settings window
// writes it after a successful save.
extern std::atomic<bool> usage_analytics_enabled;
// The process's cell, set by start-up.
UsageClientCell& usage_client();

// Records the event with the process's switch and cell: nothing at all while the switch is off,
// the cell empty or the start holds everything back until its settings notice is seen
// (crash::held_until_notice_seen). Never fails in a way the caller sees.
void track_event(const UsageEvent& event);
// The hooks of lower modules name their event: a kind without details by its name, or "unlocked"
// with the method "biometric" or "password". Any other name records nothing.
void track_named_event(std::string_view name, std::string_view method = {});
// The same over a given switch and cell.
void track_event_in(const std::atomic<bool>& enabled, const UsageClientCell& cell, const UsageEvent& event);

}  // namespace kestrava::usage
