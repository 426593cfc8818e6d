// The space loader's requests, all but the first at the same time.
#include "settings_view/space_load.hpp"

#include <future>
#include <set>

#include "account/server.hpp"
#include "account/spaces.hpp"
#include "settings/spaces_store.hpp"

namespace kestrava::settings_view {

namespace {

using settings::space::PictureRef;
using vault::IdBytes;

PictureRef download_member_picture(account::AccountState& state, const IdBytes& person, std::uint64_t version) {
    auto bytes = account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return account::fetch_avatar(client, token, person, version);
    });
    if (!bytes || bytes->empty()) return nullptr;
    auto image = settings::stores::avatar_image(*bytes);
    if (!image) return nullptr;
    return std::make_shared<const settings::space::Picture>(settings::space::Picture{std::move(*image)});
}

bool reaches_nothing(account::AccountState& state, const IdBytes& space, const IdBytes& member) {
    auto items = account::run_authorised(state, [&](const sync::ServiceClient& client, std::string_view token) {
        return sync::list_member_items(client, token, space, member);
    });
    return items && items->empty();
}

}  // namespace

account::CallResult<SpaceLoad> load_space_page(account::AccountState& state, vault::db::SharedVault& vault,
                                               const IdBytes& space, std::optional<IdBytes> own,
                                               const PictureCache& held) {
    auto fetch = [](const sync::SpaceCall& call, const sync::SyncPass&, const IdBytes& id) {
        return sync::fetch_space(call.client, call.token, call.vault, id);
    };
    auto details = account::run_space_attempts(state, vault, space, fetch);
    if (!details) return std::unexpected(details.error());
    if (!own) {
        auto read = vault.with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<IdBytes> {
            return v.account.id;
        });
        own = read ? *read : IdBytes{};
    }
    const auto requests = settings::space::load_requests(*details, *own);

    std::vector<std::pair<std::pair<IdBytes, std::uint64_t>, std::future<PictureRef>>> pictures;
    std::map<IdBytes, PictureRef> by_person;
    for (const auto& [person, version] : requests.pictures) {
        if (const auto it = held.find({person, version}); it != held.end()) {
            by_person[person] = it->second;
            continue;
        }
        pictures.emplace_back(std::pair{person, version},
                              std::async(std::launch::async, [&state, person, version] {
                                  return download_member_picture(state, person, version);
                              }));
    }
    std::vector<std::pair<IdBytes, std::future<bool>>> reach;
    for (const auto& member : requests.reach_checks)
        reach.emplace_back(member, std::async(std::launch::async,
                                              [&state, space, member] { return reaches_nothing(state, space, member); }));
    // None when the listing failed: that is not "nobody outside".
    std::future<std::optional<std::vector<sync::OutsidePerson>>> outside;
    if (requests.outside) {
        outside = std::async(std::launch::async, [&state, &vault, space] {
            auto list = [](const sync::SpaceCall& call, const sync::SyncPass&, const IdBytes& id) {
                return sync::list_outside_access(call.client, call.token, call.vault, id);
            };
            auto people = account::run_space_attempts(state, vault, space, list);
            return people ? std::optional(std::move(*people)) : std::nullopt;
        });
    }

    SpaceLoad out;
    for (auto& [key, pending] : pictures) {
        PictureRef picture = pending.get();
        if (!picture) continue;
        by_person[key.first] = picture;
        out.fetched.emplace(key, std::move(picture));
    }
    std::set<IdBytes> sees_nothing;
    for (auto& [member, pending] : reach)
        if (pending.get()) sees_nothing.insert(member);
    std::optional<std::vector<sync::OutsidePerson>> outsiders = std::vector<sync::OutsidePerson>{};
    if (outside.valid()) outsiders = outside.get();
    out.page = settings::space::build_space_page(*details, *own, by_person, sees_nothing,
                                                 outsiders.value_or(std::vector<sync::OutsidePerson>{}));
    out.page.outside_failed = !outsiders;
    return out;
}

}  // namespace kestrava::settings_view
