// The snapshot tests' fixture: a real vault.sqlite with items and server rows, reloaded into a
// command window's state; and every field a reload derives, as text, for comparing snapshots.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "command/selection.hpp"
#include "command/vault_snapshot.hpp"
#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/contacts.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/item/titles.hpp"
#include "kestrava/vault/security/vault_security.hpp"
#include "syncing/sync_state.hpp"
#include "temp_folder.hpp"
#include "test_now.hpp"

namespace kestrava::command::snapshot_testing {

using namespace testing_support;
namespace db = vault::db;

// Gives the snapshot tests a real vault in a temporary folder and the means to write to it, follow
// its changes and compare the result. Writes go through in_vault into `shared`; reload() or
// follow_vault_changes then turns them into `state`, which snapshot_fields flattens to text.
// take() empties the vault's list of changes, so a test calls it before the writes it wants listed
// and again after them. The helpers that follow a publication raise the context's revision
// themselves and need it set beforehand. fresh_fields_and_notices reads the same vault into an
// empty state, as the measure for a snapshot updated in steps.
inline const db::Id16 kMe = test_id16(0xa0);
inline const db::Id16 kBob = test_id16(0xb0);
inline const db::Id16 kSpace = test_id16(0xc0);

// A site icon of a media type; PNG bytes are a real 1x1 image.
inline vault::SiteIcon site_icon(std::string site, std::string media_type, std::int64_t fetched_at = 1) {
    static const std::uint8_t png[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
                                       0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,
                                       0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
                                       0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                       0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00,
                                       0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    vault::SiteIcon icon;
    icon.site = std::move(site);
    icon.media_type = std::move(media_type);
    // The bytes are the PNG's whatever media_type says, so an "image/gif" icon differs from a PNG
    // one in its declared type alone.
    icon.data.assign(std::begin(png), std::end(png));
    icon.fetched_at = fetched_at;
    return icon;
}

class Snapshot : public ::testing::Test {
  protected:
    // A derived fixture that overrides this must call it first, as every helper below works on the
    // vault installed here.
    void SetUp() override { shared.install(make_unlocked_vault(dir / "vault.sqlite", kMe)); }

    // Runs `f` on the open vault and fails the test if with_unlocked returns an error. A failed
    // ASSERT inside `f` returns from `f` alone: the caller goes on after in_vault, so later lines
    // can't rely on what `f` was to set.
    template <typename F>
    void in_vault(F&& f) {
        auto r = shared.with_unlocked([&](db::OpenVault& v) -> db::VaultResult<void> {
            f(v);
            return {};
        });
        ASSERT_TRUE(r.has_value());
    }
    void save(const vault::Item& item) {
        in_vault([&](db::OpenVault& v) { ASSERT_TRUE(db::save_item(v, item).has_value()); });
    }
    // The defaults describe an item this account owns and manages alone. Tests name just the
    // fields that differ, with designated initializers, which must follow this declaration order:
    // .owner = kBob makes the item a received one, and an owner_kind of Space with kSpace puts it
    // in a space.
    struct Row {
        vault::ItemId id{};
        vault::OwnerKind owner_kind = vault::OwnerKind::User;
        db::Id16 owner = kMe;
        vault::GranteeKind grantee_kind = vault::GranteeKind::User;
        db::Id16 grantee = kMe;
        vault::ShareLevel level = vault::ShareLevel::Manage;
        std::uint32_t access_count = 1;
        bool owner_deleted = false;
        std::int64_t updated_at = 0;
        db::Id16 granted_by = kMe;
    };
    void server_row(const Row& r) {
        db::ServerItemRow row;
        row.id = r.id;
        row.version = 1;
        row.owner = {r.owner_kind, r.owner};
        row.grantee = {r.grantee_kind, r.grantee};
        row.level = r.level;
        // One level fills both columns, so a test can't set them apart through Row.
        row.permission = r.level;
        row.access_count = r.access_count;
        row.owner_deleted = r.owner_deleted;
        row.updated_at = r.updated_at;
        row.granted_by = r.granted_by;
        // Filler, not an encryption of the item: the title and other contents that a test reads
        // come from save().
        row.wrapped_key.ciphertext.assign(48, 0x5a);
        row.ciphertext.assign(40, 0x6b);
        in_vault([&](db::OpenVault& v) {
            auto stored = db::store_server_item(v, row, true);
            ASSERT_TRUE(stored.has_value()) << stored.error().message();
        });
    }
    // What the vault published since the last take.
    db::VaultChanges take() {
        db::VaultChanges changes;
        // Taking empties the vault's list, so a second call returns just what was written in
        // between.
        in_vault([&](db::OpenVault& v) { changes = v.changes->take_changes(); });
        return changes;
    }
    // A site icon stored and its publication followed: a table the items' follow can't read alone.
    void publish_an_icon(ReloadContext& ctx) {
        in_vault([&](db::OpenVault& v) {
            ASSERT_TRUE(db::store_site_icon(v, site_icon("one.example", "image/png")));
        });
        auto icon = take();
        // The revision moves up by one and the old one is passed as the start, so 5 becomes 6 and
        // the follow runs from 5. An unset revision must not get here, since it is dereferenced.
        ctx.revision = *ctx.revision + 1;
        follow_vault_changes(state, ctx, *ctx.revision - 1, &icon);
    }
    // A context whose reads aside wait in `handed` until the test runs them; a publication of 2
    // items or more goes aside.
    ReloadContext aside_context(std::vector<std::shared_ptr<UpdateRead>>& handed,
                                std::size_t items_per_read = UpdateAside{}.items_per_read) {
        ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
        ctx.now = [] { return kFixedNowMs; };
        // The callback keeps a reference to `handed`, so that vector must outlive the context. The
        // vault pointer has a deleter that does nothing, because the fixture owns `shared`; the
        // pointer is therefore good only while the fixture lives. With from_items at 2, a
        // publication of one item is read at once, unless a read is pending or another thread
        // holds the vault.
        ctx.update_aside = UpdateAside{
            .read_aside = [&handed](std::shared_ptr<UpdateRead> read) { handed.push_back(std::move(read)); },
            .vault = std::shared_ptr<db::SharedVault>(&shared, [](db::SharedVault*) {}),
            .from_items = 2,
            .items_per_read = items_per_read};
        return ctx;
    }
    // The vault locked with nothing else written, and the window told of it as a publication.
    void lock_and_follow(ReloadContext& ctx) {
        // Emptied before the lock, since in_vault goes through with_unlocked.
        in_vault([](db::OpenVault& v) { (void)v.changes->take_changes(); });
        // Locking drops the unlocked state and leaves the open vault in its slot, so a test can
        // unlock it again by giving it a new state.
        ASSERT_TRUE(shared.with_slot([](std::optional<db::OpenVault>& v) {
            db::drop_unlocked_state(*v);
            return true;
        }));
        ctx.revision = *ctx.revision + 1;
        follow_vault_changes(state, ctx, *ctx.revision - 1, nullptr);
    }
    // What a full reload of the vault as it is now gives, leaving this snapshot as it was.
    std::vector<std::string> fresh_fields();
    // An item Bob shared with this account, with its server row.
    void received(std::uint8_t seed, const char* title, std::int64_t at) {
        // The grantee stays this account by default, so Bob's ownership is what makes the item
        // received. `at` becomes the row's updated_at, and the notice with the later one is listed
        // first.
        save(login_item(seed, title));
        server_row({.id = test_id(seed), .owner = kBob, .updated_at = at, .granted_by = kBob});
    }
    // The state's received notices as text, in their order.
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const auto& n : state.received_notices)
            out.push_back(vault::item_id_text(n.item_id) + " " + n.sharer_name + " " + n.item_title);
        return out;
    }
    // The snapshot's fields and notices, and the same of a full reload (fresh_fields).
    std::pair<std::vector<std::string>, std::vector<std::string>> fields_and_notices() const;
    std::pair<std::vector<std::string>, std::vector<std::string>> fresh_fields_and_notices();
    void reload() {
        // The context is new at each call while `state` carries over, so a second reload can keep
        // what the first one built, such as the image of an unchanged icon.
        ReloadContext ctx{.vault = shared, .globals = globals, .outside = outside, .texts = english_texts()};
        ctx.now = [] { return kFixedNowMs; };
        if (sequential) ctx.runner = {};
        reload_vault(state, ctx);
    }
    // Returns the first entry of that title, by reference into state.entries: copy what must
    // survive the next reload or follow. An unknown title records a failure and gives a blank
    // entry, so the test runs on.
    const VaultEntry& entry(std::string_view title) {
        for (const auto& e : state.entries)
            if (e.title == title) return e;
        ADD_FAILURE() << "no entry " << title;
        static VaultEntry none;
        return none;
    }
    std::optional<std::set<vault::ItemId>> received_marks() {
        // Empty means that no marks were written yet, which is not the same as a stored set with
        // nothing in it.
        std::optional<std::set<vault::ItemId>> out;
        in_vault([&](db::OpenVault& v) {
            auto read = load_received_marks(v);
            ASSERT_TRUE(read.has_value());
            out = *read;
        });
        return out;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& e : state.entries) out.push_back(e.title);
        return out;
    }

    // Declared before `shared` and so destroyed after it: the folder outlives the vault whose file
    // it holds.
    TempFolder dir;
    db::SharedVault shared;
    globals::Globals globals;
    FakeOutside outside;
    CommandState state;
    bool sequential = false;  // build the entries on this thread alone
};

// Everything a reload derives from the vault, as text, so two snapshots compare field by field.
inline std::vector<std::string> snapshot_fields(const CommandState& s, const globals::Globals& globals) {
    std::vector<std::string> out;
    for (const auto& e : s.entries) {
        std::string line = vault::item_id_text(e.item_id) + "|" + e.title + "|" + e.subtitle + "|" +
                           e.masked_card_number + "|" + e.folded_title + "|" + e.search_text + "|" +
                           e.provider_name.value_or("-") + "|" + std::to_string(e.updated_at) + "|" +
                           std::to_string(e.trashed_at.value_or(-1));
        for (const auto& list : {&e.websites, &e.passkey_sites, &e.tags, &e.folded_tags})
            for (const auto& t : *list) line += "," + t;
        for (const auto& site : e.sites)
            line += ";" + site.host + "/" + std::string(site.domain_view()) + (site.reads ? "" : "!");
        // One digit per flag in a fixed order. The icon counts only as present or not, since a
        // reload into an empty state may build another image object for the same icon.
        for (bool flag :
             {e.mine, e.in_space, e.received, e.shared, e.archived, e.trashed, e.owner_deleted, e.can_manage,
              e.can_edit, e.subtitle_monospace, e.favorite, e.has_totp, e.has_username, e.icon != nullptr})
            line += flag ? '1' : '0';
        // to_string widens these small integers, so they print as digits: a note ends in
        // "|1/34/255".
        line += "|" + std::to_string(e.kind) + "/" + std::to_string(e.main_field) + "/" +
                std::to_string(e.card_issuer);
        out.push_back(std::move(line));
    }
    for (std::size_t i = 0; i < s.search_index.size(); ++i)
        out.push_back("index " + std::string(s.search_index.text(i)) + "|" +
                      std::to_string(s.search_index.marks[i]));
    out.push_back("issues " + std::to_string(s.security_issue_count));
    const auto* reuse = globals.try_get<PasswordReuse>();
    // The reuse index lives in the globals, not in the state, and may be unpublished or empty;
    // then no reuse lines are written.
    if (reuse != nullptr && reuse->index != nullptr) {
        std::vector<std::string> counts;
        // Each line gives an item and the count for its password's fingerprint, so two logins
        // sharing one password both end in 2. Every fingerprint in by_item must have a count, or
        // at() throws.
        for (const auto& [item, fingerprint] : reuse->index->by_item)
            counts.push_back("reuse " + vault::item_id_text(item) + " " +
                             std::to_string(reuse->index->by_fingerprint.at(fingerprint)));
        // Sorted so that the text does not depend on the order in which the index is walked.
        std::sort(counts.begin(), counts.end());
        out.insert(out.end(), counts.begin(), counts.end());
    }
    return out;
}

inline std::pair<std::vector<std::string>, std::vector<std::string>> Snapshot::fields_and_notices() const {
    return {snapshot_fields(state, globals), notices()};
}

inline std::pair<std::vector<std::string>, std::vector<std::string>> Snapshot::fresh_fields_and_notices() {
    CommandState fresh;
    // Puts the test's snapshot aside and leaves `state` empty, so the reload has nothing to build
    // on and reads everything. The second swap puts the snapshot back. The globals are not
    // swapped: both snapshots are read against the same ones.
    std::swap(fresh, state);
    reload();
    auto out = fields_and_notices();
    std::swap(fresh, state);
    return out;
}

inline std::vector<std::string> Snapshot::fresh_fields() {
    // Each call runs a whole reload, and the notices it also collects are dropped.
    return fresh_fields_and_notices().first;
}

}  // namespace kestrava::command::snapshot_testing
