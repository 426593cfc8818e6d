// The security record and report over an open vault's named records and item rows.
#include "kestrava/vault/security/vault_security.hpp"

#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"

namespace kestrava::vault {
namespace {

// A missing entry, a value of another type and an empty string all count as no key. The type is
// tested before get_ref, which needs the value to be a string.
bool has_salt(const SecurityObject& object) {
    const auto salt = object.find("salt");
    return salt != object.end() && salt->is_string() && !salt->get_ref<const std::string&>().empty();
}

// Gives the record its fingerprint key when it has none. Results and bases stored under the
// empty key are carried over for every item the vault holds, trashed and archived ones too, so
// that none is orphaned by the new key. When the items cannot be listed nothing is carried.
void ensure_salt_over_vault(db::OpenVault& vault, SecurityObject& object) {
    // An existing key is kept, and returning here also spares listing the whole vault on later
    // calls.
    if (has_salt(object)) return;
    auto items = db::list_items(vault, db::ItemFilter::All);
    // Being a named vector, this makes both arms of the conditional below lvalues, so the listed
    // items are not copied and whatever the views are built from outlives them.
    const std::vector<Item> none;
    const auto views = security_item_views(items ? *items : none);
    ensure_security_salt(object, views);
}

}  // namespace

std::expected<std::optional<SecretBytes>, VaultError> VaultSecurityRecords::load_record(
    std::string_view name) {
    return db::load_record(vault_, name);
}

std::expected<void, VaultError> VaultSecurityRecords::store_record(std::string_view name,
                                                                   std::span<const std::uint8_t> plaintext) {
    return db::store_record(vault_, name, plaintext);
}

// Starts from the live items and drops those with an archive time. A failed listing gives an empty
// vector, so callers cannot tell it from a vault without items.
std::vector<Item> list_unarchived_items(db::OpenVault& vault) {
    auto items = db::list_items(vault, db::ItemFilter::Live);
    if (!items) return {};
    std::vector<Item> out;
    out.reserve(items->size());
    for (auto& item : *items) {
        // The list is local to this function, so its items are moved out rather than copied.
        if (!item.archived_at) out.push_back(std::move(item));
    }
    return out;
}

// The adapter's type selects the overload that works on a record store, so this is not a call to
// itself. The other wrappers here that build a VaultSecurityRecords rely on the same thing.
SecurityState load_security_state(db::OpenVault& vault) {
    VaultSecurityRecords store(vault);
    return load_security_state(store);
}

bool breach_check_enabled(db::OpenVault& vault) {
    return load_security_state(vault).breach_check;
}

std::expected<SecurityObject, VaultError> load_security_object(db::OpenVault& vault) {
    VaultSecurityRecords store(vault);
    return load_security_object(store);
}

std::expected<void, VaultError> store_security_object(db::OpenVault& vault, const SecurityObject& object) {
    VaultSecurityRecords store(vault);
    return store_security_object(store, object);
}

// Load, change, store: the change is made on a copy in memory and reaches the vault only with the
// last call. A failed load returns its error before that, so a record that could not be read is
// not written over.
std::expected<void, VaultError> set_breach_check(db::OpenVault& vault, bool on) {
    auto object = load_security_object(vault);
    if (!object) return std::unexpected(object.error());
    ensure_salt_over_vault(vault, *object);
    set_breach_check(*object, on, {});
    return store_security_object(vault, *object);
}

SecurityReport build_security_report(db::OpenVault& vault, std::int64_t now) {
    // The items stay in a named local because the views are built over them and are used until the
    // last alert is drawn.
    const std::vector<Item> items = list_unarchived_items(vault);
    const auto views = security_item_views(items);
    SecurityReport report;
    const SecurityState state = load_security_state(vault);
    // Reuse is counted under the record's key, so the state has to be loaded first.
    const ReuseIndex index = count_password_reuse(state.salt, views);
    auto alerts = security_alerts(views, state, index, now);
    while (auto alert = alerts.next()) report.alerts.push_back(*alert);
    report.breach_check = state.breach_check;
    return report;
}

// Checks one item against the reuse counts of the vault's unarchived items. The item is viewed on
// its own, so it need not be in that list: an archived one is checked too.
std::vector<SecurityFinding> item_security_findings(db::OpenVault& vault, const Item& item,
                                                    std::int64_t now) {
    const std::vector<Item> live = list_unarchived_items(vault);
    const auto views = security_item_views(live);
    const SecurityState state = load_security_state(vault);
    const ReuseIndex index = count_password_reuse(state.salt, views);
    const SecurityItemView view = security_item_view(item);
    std::vector<SecurityFinding> out;
    for (auto& finding : check_item_security(state, view, index, now)) {
        // A dismissal is matched by kind and basis together, so one recorded for an earlier basis
        // does not hide a finding whose basis has since changed.
        if (!is_dismissed(state.dismissed, view, finding.kind, finding.basis))
            out.push_back(std::move(finding));
    }
    return out;
}

std::expected<void, VaultError> dismiss_security_alert(db::OpenVault& vault, const ItemId& id, AlertKind kind,
                                                       std::int64_t now) {
    // The item is read before the record, so an id that cannot be read as a live item ends here
    // with its error and nothing is changed.
    auto item = db::read_live_item(vault, id);
    if (!item) return std::unexpected(item.error());
    auto object = load_security_object(vault);
    if (!object) return std::unexpected(object.error());
    // The new key must exist before the basis is computed, so the first dismissal is already
    // under it.
    ensure_salt_over_vault(vault, *object);
    const std::vector<Item> live = list_unarchived_items(vault);
    const auto views = security_item_views(live);
    // When no dismissal is recorded the call still succeeds but skips the store, so a key made
    // just above is dropped along with the in-memory object.
    if (!record_dismissal(*object, security_item_view(*item), views, kind, now)) return {};
    return store_security_object(vault, *object);
}

// Works from the id and kind alone, without reading the item or computing a basis, so it needs
// neither a live item nor a fingerprint key. The record is stored again even if nothing was
// withdrawn.
std::expected<void, VaultError> restore_security_alert(db::OpenVault& vault, const ItemId& id,
                                                       AlertKind kind) {
    auto object = load_security_object(vault);
    if (!object) return std::unexpected(object.error());
    withdraw_dismissal(*object, item_id_text(id), kind);
    return store_security_object(vault, *object);
}

}  // namespace kestrava::vault
