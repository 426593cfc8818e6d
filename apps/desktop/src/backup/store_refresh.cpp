// The settings stores after a run.
#include "backup/store_refresh.hpp"

namespace kestrava::backup {

namespace {

void reload_store(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

void refresh_stores(const StoreRefresh& stores, const StoreMarks& marks) {
    if (marks.account) {
        reload_store(stores.person);
        if (marks.devices) reload_store(stores.devices);
        reload_store(stores.spaces);
    } else {
        if (marks.devices) reload_store(stores.devices);
        if (marks.circles) reload_store(stores.spaces);
    }
    // Asked last, after the reloads above. A run with only `applied` set reloads no store here yet
    // still moves the counter; one that changed only the account or the devices leaves it alone.
    if ((marks.applied || marks.circles) && stores.spaces_in_use && stores.spaces_in_use())
        reload_store(stores.bump_spaces_revision);
}

}  // namespace kestrava::backup
