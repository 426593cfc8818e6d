// The sync state global.
#include "syncing/syncing.hpp"

namespace kestrava::syncing {

StatusRecord syncing_snapshot(const app::Globals& globals) {
    if (const auto* s = globals.try_get<Syncing>()) return s->status;
    return {};
}

bool replace_status(app::Globals& globals, StatusRecord record) {
    auto* s = globals.try_get<Syncing>();
    if (!s || s->status == record) return false;
    s->status = std::move(record);
    globals.notify<Syncing>();
    return true;
}

void request_sync(app::Globals& globals) {
    if (const auto* s = globals.try_get<Syncing>(); s && s->pass_requested) s->pass_requested();
}

}  // namespace kestrava::syncing
