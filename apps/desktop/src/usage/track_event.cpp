// The switch, the cell and recording an event.
#include "usage/track_event.hpp"

#include "crash/crash_filter.hpp"
#include "i18n/translations.hpp"

namespace kestrava::usage {

std::atomic<bool> usage_analytics_enabled{false};

UsageClientCell& usage_client() {
    // Never destroyed: pool threads may still record while the process exits.
    static auto* cell = new UsageClientCell();
    return *cell;
}

// Only the first caller wins: the exchange succeeds only against null. A loser's client is freed
// by `owned`; the winner must release it, or the cell would point to a deleted object.
bool UsageClientCell::set(UsageClient client) {
    auto owned = std::make_unique<UsageClient>(std::move(client));
    UsageClient* expected = nullptr;
    if (!cell_.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) return false;
    (void)owned.release();
    return true;
}

void track_event_in(const std::atomic<bool>& enabled, const UsageClientCell& cell, const UsageEvent& event) {
    // Relaxed is enough because the switch guards no other data; the client is published by the
    // cell's own release and acquire pair.
    if (!enabled.load(std::memory_order_relaxed) || crash::held_until_notice_seen.load()) return;
    const UsageClient* client = cell.get();
    if (client == nullptr || !client->usage_sender) return;
    const CommonFacts facts{client->install_id, client->app_version, client->arch, i18n::current_locale()};
    client->usage_sender(sync::usage_event_body(usage_document(facts, event)));
}

// Any method other than "biometric", the empty default included, is recorded as "password".
void track_named_event(std::string_view name, std::string_view method) {
    if (name == "unlocked") {
        track_event(UsageEvent::unlocked(method == "biometric"));
        return;
    }
    // Only kinds without details are listed, so "update_installed" is recorded, but "item_created"
    // matches nothing and is dropped rather than sent without its kind.
    for (const auto kind :
         {EventKind::AppOpened, EventKind::SignedUp, EventKind::SignedIn, EventKind::AccountRecovered,
          EventKind::OnboardingFinished, EventKind::PasswordGenerated, EventKind::ExtensionPaired,
          EventKind::BackupInvited, EventKind::UpdateInstalled}) {
        if (event_name(kind) == name) {
            track_event(UsageEvent::plain(kind));
            return;
        }
    }
}

void track_event(const UsageEvent& event) {
    track_event_in(usage_analytics_enabled, usage_client(), event);
}

}  // namespace kestrava::usage
