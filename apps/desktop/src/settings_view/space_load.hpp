// Loading the selected space's page through the account layer: the space itself, then the
// members' pictures not yet held, the reach checks and the outside people, a few at a time on
// the "kestrava-api" pool, built into one page. Blocking; runs on a "kestrava-api" pool thread.
#pragma once

#include <QImage>
#include <map>
#include <optional>
#include <utility>

#include "account/account_state.hpp"
#include "account/server.hpp"
#include "settings/space/mod.hpp"

namespace kestrava::settings_view {

// The toolkit's image of a member's picture.
struct Picture {
    QImage image;
};

}  // namespace kestrava::settings_view

namespace kestrava::settings_view {

// Pictures by (person, avatar version), kept for the settings window's life: a reload asks the
// service only for pictures it does not hold yet.
using PictureCache = std::map<std::pair<vault::IdBytes, std::uint64_t>, settings::space::PictureRef>;

struct SpaceLoad {
    settings::space::SpacePage page;
    PictureCache fetched;  // the pictures downloaded by this load
};

// `own` is the signed-in person's id when the person store had it; otherwise the open vault's
// account id (zeros when the vault cannot be read). A failed picture, reach check or outside
// request counts as none, unmarked and empty; only the space's own failure fails the load.
[[nodiscard]] account::CallResult<SpaceLoad> load_space_page(account::AccountState& state,
                                                             vault::db::SharedVault& vault,
                                                             const vault::IdBytes& space,
                                                             std::optional<vault::IdBytes> own,
                                                             const PictureCache& held);

}  // namespace kestrava::settings_view
