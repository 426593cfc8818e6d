// The received-item marks and the notices of the items not marked yet.
#include "command/snapshot/received_marks.hpp"

#include <algorithm>
#include <iterator>

#include "i18n/translations.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/sqlite.hpp"
#include "kestrava/vault/item/item_json.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/json/json_reader.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::command::snapshot {

// Turns the server rows of items other people share into notices for those outside a stored set of
// ids, and keeps that set as a small JSON record. read_received_section lists the rows, loads the
// marks, then asks received_notice about each row. A missing set and an empty one differ: without
// a set nothing is announced and the marks may be seeded, while with an empty set every received
// item is a candidate. remember_received_item later adds one id and drops those no longer shared.
bool is_received_row(const db::ServerItemRow& r, const db::Id16& me) {
    return db::granted_by_another_user(r, me) && still_shared(r);
}

db::VaultResult<std::optional<TimedNotice>> received_notice(db::OpenVault& vault,
                                                            const db::ServerItemRow& row,
                                                            const std::set<ItemId>& marks) {
    if (marks.contains(row.id)) return std::nullopt;
    // A failed read here or of the item below gives no notice rather than an error, so one such
    // item does not cost the user the others. A failed contact read does end the section.
    auto trashed_at = db::read_trashed_at(vault, row.id);
    if (!trashed_at || *trashed_at) return std::nullopt;
    auto item = db::read_item(vault, row.id);
    if (!item || item->archived_at) return std::nullopt;
    std::string sharer;
    auto granter = db::read_contact(vault, row.granted_by);
    if (!granter) return std::unexpected(granter.error());
    // The granter's contact is preferred, and the owner's is tried only when a user owns the item.
    // With neither stored, the sharer's name stays empty and the notice is still made.
    if (*granter) {
        sharer = (*granter)->email;
    } else if (row.owner.kind == vault::OwnerKind::User) {
        auto owner = db::read_contact(vault, row.owner.id);
        if (!owner) return std::unexpected(owner.error());
        if (*owner) sharer = (*owner)->email;
    }
    // An untitled item is named by its kind, as its row in the list is.
    std::string title = item->title.empty()
                            ? i18n::kind_label(vault::content_kind_name(vault::content_kind(item->content)))
                            : std::string(item->title.view());
    return TimedNotice(row.updated_at, ItemReceived{.sharer_name = std::move(sharer),
                                                    .item_title = std::move(title),
                                                    .item_id = row.id,
                                                    .level = static_cast<std::uint8_t>(row.level)});
}

db::VaultResult<std::vector<ItemReceived>> read_received_section(db::OpenVault& vault, bool pulled_all) {
    auto received = list_received_items(vault);
    if (!received) return std::unexpected(received.error());
    auto marks = load_received_marks(vault);
    if (!marks) return std::unexpected(marks.error());
    std::vector<ItemReceived> notices;
    // Nothing is announced on this path. While the cursor is 0 or no run has ended well, the marks
    // stay unwritten, so a later call can still seed them.
    if (!*marks) {
        auto cursor = db::read_sync_cursor(vault);
        if (!cursor) return std::unexpected(cursor.error());
        if (*cursor != 0 && pulled_all) {
            std::set<ItemId> all;
            for (const auto& r : *received) all.insert(r.id);
            // An empty set is saved too: from then on a record exists, and the next item shared is
            // announced.
            if (auto saved = save_received_marks(vault, all); !saved) return std::unexpected(saved.error());
        }
        return notices;
    }
    std::vector<TimedNotice> found;
    for (const auto& row : *received) {
        auto notice = received_notice(vault, row, **marks);
        if (!notice) return std::unexpected(notice.error());
        if (*notice) found.push_back(std::move(**notice));
    }
    // Stable, so rows with equal times keep their listed order: times 5, 9, 5 come out as 9, the
    // first 5, the second 5.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [at, notice] : found) notices.push_back(std::move(notice));
    return notices;
}

bool pulled_all(const globals::Globals& globals) {
    return syncing::syncing_snapshot(globals).synced_at.has_value();
}

}  // namespace kestrava::command::snapshot

namespace kestrava::command {

namespace db = vault::db;
using vault::ItemId;

db::VaultResult<std::vector<db::ServerItemRow>> list_received_items(db::OpenVault& vault) {
    auto rows = db::list_server_items_from_others(vault);
    if (!rows) return std::unexpected(rows.error());
    std::vector<db::ServerItemRow> out;
    for (auto& r : *rows)
        if (snapshot::still_shared(r)) out.push_back(std::move(r));
    return out;
}

// Unknown members are skipped, but malformed text, a second "items", an id that does not parse or
// anything after the object rejects the whole text. An object without "items" also gives none: {}
// yields no set, {"items":[]} an empty one.
std::optional<std::set<ItemId>> parse_received_marks(std::string_view text) {
    vault::JsonReader reader(text);
    if (!reader.begin_object()) return std::nullopt;
    std::optional<std::set<ItemId>> items;
    std::string_view key;
    for (;;) {
        auto more = reader.next_member(key);
        if (!more) return std::nullopt;
        if (!*more) break;
        if (key != "items") {
            if (!reader.skip_value()) return std::nullopt;
            continue;
        }
        if (items) return std::nullopt;
        items.emplace();
        if (!reader.begin_array()) return std::nullopt;
        for (;;) {
            auto element = reader.next_element();
            if (!element) return std::nullopt;
            if (!*element) break;
            vault::SecretString id_text;
            if (!reader.read_text(id_text)) return std::nullopt;
            const auto id = vault::parse_item_id(id_text.view());
            // The id is written back and compared, so only the spelling that received_marks_text
            // produces is accepted.
            if (!id || vault::item_id_text(*id) != id_text.view()) return std::nullopt;
            items->insert(*id);
        }
    }
    if (reader.peek() != -1) return std::nullopt;
    return items;
}

db::VaultResult<void> remember_received_item(db::OpenVault& vault, const ItemId& item) {
    auto received = list_received_items(vault);
    if (!received) return std::unexpected(received.error());
    std::set<ItemId> still;
    for (const auto& row : *received) still.insert(row.id);
    // An item that is not received, or no longer shared, leaves the record untouched.
    if (!still.contains(item)) return {};
    auto marks = load_received_marks(vault);
    if (!marks) return std::unexpected(marks.error());
    // Without a record, `known` is everything still shared, which already holds the item, so
    // `kept` comes out equal and nothing is written. The first record is thus left to
    // read_received_section.
    const std::set<ItemId> known = marks->value_or(still);
    std::set<ItemId> kept;
    std::ranges::copy_if(known, std::inserter(kept, kept.end()),
                         [&](const ItemId& id) { return still.contains(id); });
    // With marks {A, B}, A and C still shared and C just seen, B is dropped and {A, C} is saved.
    // Seeing A again afterwards changes nothing and skips the write.
    kept.insert(item);
    if (kept == known) return {};
    return save_received_marks(vault, kept);
}

db::VaultResult<std::optional<std::set<ItemId>>> load_received_marks(db::OpenVault& vault) {
    auto record = db::load_record(vault, kReceivedRecord);
    if (!record) return std::unexpected(record.error());
    if (!*record) return std::optional<std::set<ItemId>>{};
    const auto& bytes = **record;
    // Text that does not parse comes back as no marks, just like a missing record, and not as an
    // error.
    return parse_received_marks(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string received_marks_text(const std::set<ItemId>& marks) {
    std::string out = "{\"items\":[";
    bool first = true;
    // The set iterates in id order, so equal sets give the same text.
    for (const auto& id : marks) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += vault::item_id_text(id);
        out += '"';
    }
    out += "]}";
    return out;
}

// Writes the full set, so a caller adding one id must pass the earlier ones along with it.
db::VaultResult<void> save_received_marks(db::OpenVault& vault, const std::set<ItemId>& marks) {
    const std::string text = received_marks_text(marks);
    return db::store_record(vault, kReceivedRecord,
                            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kestrava::command
