/*
 * Reads from the open vault what the move pane shows and packs the readings into callables for it.
 * Each read runs inside with_unlocked, which hands it the open vault. Failures turn into an empty
 * result, and vault_reading lets the pane work without knowing the vault.
 */
#include "command/move_to/item_places.hpp"

#include "kestrava/sync/spaces/circles.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/item/card_number.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::command::move_to {

std::optional<FirstItem> read_first_item(vault::db::SharedVault& vault, const vault::ItemId& id) {
    auto read = vault.with_unlocked([&](vault::db::OpenVault& v) -> vault::db::VaultResult<FirstItem> {
        auto item = vault::db::read_live_item(v, id);
        if (!item) return std::unexpected(std::move(item.error()));
        FirstItem first;
        // Copied into a string of its own, because the item ends with this lambda.
        first.title = std::string(std::string_view(vault::display_title(*item)));
        first.kind = std::uint8_t(vault::content_kind(item->content));
        // Only a credit card has an issuer. It is worked out here, so the card number itself does
        // not leave the lambda.
        if (const auto* card = std::get_if<vault::CreditCard>(&item->content))
            first.card_issuer = std::uint8_t(vault::detect_card_issuer(std::string_view(card->number)));
        return first;
    });
    if (!read) return std::nullopt;
    return std::move(*read);
}

// Two layers of failure meet in one empty result: the outer one when the vault cannot be entered,
// the inner one when the item has no usable server copy or its owner is not a space.
std::optional<MoveDestination> read_item_space(vault::db::SharedVault& vault, const vault::ItemId& id) {
    auto read = vault.with_unlocked(
        [&](vault::db::OpenVault& v) -> vault::db::VaultResult<std::optional<MoveDestination>> {
            auto row = vault::db::read_server_item(v, id);
            // The order matters: the first test is for a failed read, the second for a missing
            // row, and only then may the owner be looked at.
            if (!row || !*row || (*row)->owner.kind != vault::MemberKind::Space)
                return std::optional<MoveDestination>();
            MoveDestination place;
            place.space = (*row)->owner.id;
            // The name is a bonus. If the circles cannot be loaded or do not list this space, the
            // place is still returned with its id, so the item does not pass for a personal one.
            if (auto circles = sync::load_visible_circles(v)) {
                for (const auto& space : circles->spaces)
                    if (space.id == *place.space) {
                        place.name = space.name;
                        break;
                    }
            }
            return std::optional(std::move(place));
        });
    if (!read) return std::nullopt;
    return std::move(*read);
}

std::vector<VisibleSpace> read_visible_spaces(vault::db::SharedVault& vault) {
    auto read =
        vault.with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<std::vector<VisibleSpace>> {
            std::vector<VisibleSpace> out;
            auto circles = sync::load_visible_circles(v);
            // A failed load counts as having no spaces, not as an error.
            if (!circles) return out;
            for (const auto& space : circles->spaces)
                out.push_back({space.id, space.name, space.key_granted});
            return out;
        });
    if (!read) return {};
    return std::move(*read);
}

// Without a vault the callables stay empty, and open_move_to_space then opens nothing. Otherwise
// each one holds its own shared_ptr, so the vault lives as long as the reading. Each call enters
// the vault separately, so a lock between two calls makes the later ones come back empty.
MoveReading vault_reading(std::shared_ptr<vault::db::SharedVault> vault) {
    MoveReading reading;
    if (!vault) return reading;
    reading.first_item = [vault](const vault::ItemId& id) { return read_first_item(*vault, id); };
    reading.place = [vault](const vault::ItemId& id) { return read_item_space(*vault, id); };
    reading.spaces = [vault] { return read_visible_spaces(*vault); };
    return reading;
}

}  // namespace kestrava::command::move_to
