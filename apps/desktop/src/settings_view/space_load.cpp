// The space loader's requests: the space, then the rest a few at a time.
#include "settings_view/space_load.hpp"

#include <set>
#include <vector>

#include "account/server.hpp"
#include "kestrava/sync/client/fan_out.hpp"
#include "settings/spaces_store.hpp"
#include "space_calls/spaces.hpp"

namespace kestrava::settings_view {

namespace {

using settings::space::PictureRef;
using vault::IdBytes;

// A failed request, an empty body and bytes that do not decode all give a null picture, so the
// caller needs one test and cannot tell the cases apart.
PictureRef download_member_picture(account::AccountState& state, const IdBytes& person,
                                   std::uint64_t version) {
    auto bytes =
        account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
            return account::fetch_avatar(client, token, person, version);
        });
    if (!bytes || bytes->empty()) return nullptr;
    auto image = settings::stores::avatar_image(*bytes);
    if (!image) return nullptr;
    return std::make_shared<const settings_view::Picture>(settings_view::Picture{std::move(*image)});
}

// True only for a listing that succeeded and came back empty. A failed request gives false, so a
// member is not marked as reaching nothing merely because the service did not answer.
bool reaches_nothing(account::AccountState& state, const IdBytes& space, const IdBytes& member) {
    auto items =
        account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
            return sync::list_member_items(client, token, space, member);
        });
    return items && items->empty();
}

}  // namespace

account::CallResult<SpaceLoad> load_space_page(account::AccountState& state, vault::db::SharedVault& vault,
                                               const IdBytes& space, std::optional<IdBytes> own,
                                               const PictureCache& held) {
    // The unused SyncPass is there because run_space_attempts calls its request with the call, the
    // pass and the argument.
    auto fetch = [](const sync::SpaceCall& call, const sync::SyncPass&, const IdBytes& id) {
        return sync::fetch_space(call.client, call.token, call.vault, id);
    };
    auto details = space_calls::run_space_attempts(state, vault, space, fetch);
    if (!details) return std::unexpected(details.error());
    // Settled before load_requests, because both the list of requests and the finished page depend
    // on who is signed in.
    if (!own) {
        auto read = vault.with_unlocked(
            [](vault::db::OpenVault& v) -> vault::db::VaultResult<IdBytes> { return v.account.id; });
        own = read ? *read : IdBytes{};
    }
    const auto requests = settings::space::load_requests(*details, *own);

    // The pictures not held yet, the reach checks and the outside people: a few at a time on the
    // api pool, each answer in its own slot.
    std::vector<std::pair<IdBytes, std::uint64_t>> wanted;
    std::map<IdBytes, PictureRef> by_person;
    for (const auto& [person, version] : requests.pictures) {
        // The version is part of the key, so a changed avatar misses the cache and is downloaded
        // again.
        if (const auto it = held.find({person, version}); it != held.end()) {
            by_person[person] = it->second;
            continue;
        }
        wanted.emplace_back(person, version);
    }
    // Both vectors get their full size before the tasks start, so each task writes its own element
    // and nothing reallocates. The flags are char because vector<bool> packs neighbours into
    // shared bytes, which concurrent writers must not touch.
    std::vector<PictureRef> pictures(wanted.size());
    std::vector<char> reaches_none(requests.reach_checks.size(), 0);
    std::vector<sync::OutsidePerson> outsiders;
    // A failed listing is not "nobody outside".
    bool outside_failed = false;
    // With 3 pictures, 2 reach checks and the outside request there are 6 tasks: 0 to 2 are
    // pictures, 3 and 4 are checks, 5 is the outside listing.
    const std::size_t tasks = wanted.size() + requests.reach_checks.size() + (requests.outside ? 1 : 0);
    account::run_fanned_out_on_api_pool(tasks, sync::kFanOut, [&](std::size_t i) {
        if (i < wanted.size()) {
            pictures[i] = download_member_picture(state, wanted[i].first, wanted[i].second);
            return;
        }
        // Shifts the index to the reach checks: with 3 pictures, task 4 becomes check 1.
        i -= wanted.size();
        if (i < requests.reach_checks.size()) {
            reaches_none[i] = reaches_nothing(state, space, requests.reach_checks[i]) ? 1 : 0;
            return;
        }
        auto list = [](const sync::SpaceCall& call, const sync::SyncPass&, const IdBytes& id) {
            return sync::list_outside_access(call.client, call.token, call.vault, id);
        };
        // At most one task gets this far, so the list and its failure flag have a single writer
        // and need no lock.
        if (auto people = space_calls::run_space_attempts(state, vault, space, list))
            outsiders = std::move(*people);
        else
            outside_failed = true;
    });

    SpaceLoad out;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A missing picture is left out of `fetched` too, so a later load does not take the
        // failure for a held picture.
        if (!pictures[i]) continue;
        // Copied here before the next line moves the slot away; the page and the cache then share
        // one image.
        by_person[wanted[i].first] = pictures[i];
        out.fetched.emplace(wanted[i], std::move(pictures[i]));
    }
    std::set<IdBytes> sees_nothing;
    for (std::size_t i = 0; i < reaches_none.size(); ++i)
        if (reaches_none[i] != 0) sees_nothing.insert(requests.reach_checks[i]);
    out.page = settings::space::build_space_page(*details, *own, by_person, sees_nothing, outsiders);
    out.page.outside_failed = outside_failed;
    return out;
}

}  // namespace kestrava::settings_view
