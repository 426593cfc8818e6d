// Outside access to a space's items, and the items one member reaches.
#include "kestrava/sync/spaces/space_reach.hpp"

#include "kestrava/sync/client/item_entry.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "space_lock.hpp"

namespace kestrava::sync {

using vault::db::OpenVault;
namespace w = wire;

// Asks the service who outside a space can reach its items and which items one member reaches,
// turns the JSON answers into the sync layer's own types, and withdraws an outsider's access. The
// JSON readers state which fields an answer must carry. The two listings then convert what was
// read and leave out entries they cannot interpret. The outsider listing also takes the vault
// lock, because it checks each person's keys against the vault. The revocation sends its request
// first and syncs once that was accepted.
w::Read read_json(w::JsonReader& r, OutsideItemJson& o) {
    using T = OutsideItemJson;
    return w::read_fields(r, o, w::required("itemId", &T::item_id),
                          w::required("permission", &T::permission));
}

w::Read read_json(w::JsonReader& r, OutsideJson& o) {
    using T = OutsideJson;
    return w::read_fields(r, o, w::required("person", &T::person), w::required("items", &T::items));
}

w::Read read_json(w::JsonReader& r, OutsideListJson& o) {
    return w::read_fields(r, o, w::required("outside", &OutsideListJson::outside));
}

// The id may be absent from an answer; convert_member_items reads it only when the type is
// "group".
w::Read read_json(w::JsonReader& r, ViaJson& o) {
    using T = ViaJson;
    return w::read_fields(r, o, w::required("type", &T::type), w::optional("id", &T::id));
}

w::Read read_json(w::JsonReader& r, MemberItemJson& o) {
    using T = MemberItemJson;
    return w::read_fields(r, o, w::required("itemId", &T::item_id), w::required("via", &T::via),
                          w::required("permission", &T::permission), w::required("current", &T::current));
}

w::Read read_json(w::JsonReader& r, MemberItemsJson& o) {
    return w::read_fields(r, o, w::required("items", &MemberItemsJson::items));
}

// The request finishes before the vault lock is taken, so a slow service does not keep the vault
// locked to others, and a failed request returns without touching the vault.
SyncResult<std::vector<OutsidePerson>> list_outside_access(const ServiceClient& client,
                                                           std::string_view token,
                                                           vault::db::SharedVault& vault,
                                                           const IdBytes& space) {
    auto answer = request_json<OutsideListJson>(client, Method::Get,
                                                "v1/spaces/" + uuid_text(space) + "/outside", token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return detail::under_vault_lock<std::vector<OutsidePerson>>(
        vault, [&](OpenVault& v) -> SyncResult<std::vector<OutsidePerson>> {
            std::vector<OutsidePerson> out;
            for (const auto& o : answer->outside) {
                auto person = verify_key_bundle(o.person);
                // A bundle that fails verification drops just this person, while a failed key
                // check below ends the whole listing with its error.
                if (!person) continue;
                if (auto trust = check_contact_keys(v, *person); !trust)
                    return std::unexpected(std::move(trust.error()));
                OutsidePerson p{o.person.email, o.person.id, {}};
                // An item whose permission cannot be parsed is skipped, yet the person is still
                // listed, even when no item is left.
                for (const auto& item : o.items)
                    if (auto level = parse_permission(item.permission))
                        p.items.push_back(HeldItem{item.item_id, *level});
                out.push_back(std::move(p));
            }
            return out;
        });
}

SyncResult<void> revoke_outside_access(const SpaceCall& call, const SyncPass& pass, const IdBytes& space,
                                       const IdBytes& person) {
    if (auto sent = send_space_request(
            call, Method::Delete, "v1/spaces/" + uuid_text(space) + "/outside/" + uuid_text(person), nullptr);
        !sent)
        return sent;
    sync_after_accepted(call, pass);
    return {};
}

std::vector<MemberItem> convert_member_items(const MemberItemsJson& answer) {
    std::vector<MemberItem> out;
    for (const auto& item : answer.items) {
        auto level = parse_permission(item.permission);
        if (!level) continue;
        std::optional<IdBytes> via_group;
        // Type "group" with an id fills via_group and leaves the last field false; type "user"
        // leaves via_group empty and sets the last field true. Another type leaves both unset, but
        // the item is still listed.
        if (item.via.type == "group") via_group = item.via.id;
        out.push_back(MemberItem{item.item_id, *level, via_group, item.current, item.via.type == "user"});
    }
    return out;
}

SyncResult<std::vector<MemberItem>> list_member_items(const ServiceClient& client, std::string_view token,
                                                      const IdBytes& space, const IdBytes& member) {
    auto answer = request_json<MemberItemsJson>(
        client, Method::Get, "v1/spaces/" + uuid_text(space) + "/members/" + uuid_text(member) + "/items",
        token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return convert_member_items(*answer);
}

}  // namespace kestrava::sync
