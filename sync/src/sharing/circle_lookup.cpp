// Finding one opened circle by id.
#include "kestrava/sync/sharing/circle_lookup.hpp"

namespace kestrava::sync {

namespace {

// Looks through the spaces before the groups and moves the match out of the list, which this
// function owns, so the caller gets a circle of its own.
SyncResult<OpenedCircle> first_with_id(SyncResult<Circles> circles, const IdBytes& id) {
    if (!circles) return std::unexpected(std::move(circles.error()));
    for (auto& s : circles->spaces)
        if (s.id == id) return OpenedCircle(std::move(s));
    for (auto& g : circles->groups)
        if (g.id == id) return OpenedCircle(std::move(g));
    // No request was made: an id missing from the local lists is reported in the form of a service
    // refusal, so callers can handle both alike.
    return std::unexpected(SyncError::api(403, "forbidden"));
}

}  // namespace

SyncResult<OpenedCircle> find_circle(vault::db::OpenVault& vault, const IdBytes& id) {
    return first_with_id(load_circles(vault), id);
}

SyncResult<OpenedCircle> find_visible_circle(vault::db::OpenVault& vault, const IdBytes& id) {
    return first_with_id(load_visible_circles(vault), id);
}

}  // namespace kestrava::sync
