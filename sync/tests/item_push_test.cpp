// Item writes on real vaults against the stand-in run as a process: what the prepare step sends
// (or drops), what an accepted write keeps, and the merge after a refused write between two
// devices A and B of one account. The writes go out by hand, as PUT v1/items/{id}.
#include "kestrava/sync/engine/item_push.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "engine_support.hpp"
#include "kestrava/sync/engine/item_entries.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/trash.hpp"

namespace kestrava::sync::testing {
namespace {

using vault::db::OpenVault;
using vault::db::PendingTarget;
using Prepared = SyncResult<std::optional<ItemUpload>>;

// A write goes through separate steps so that a test can look at the state between them: save()
// queues a change in a vault, prepare() turns it into an optional ItemUpload, send() puts that on
// the service, and finish_item_push() records the accepted entry. push() chains the last three.
// Vault and service therefore disagree until the finish, and several tests use that gap.
class ItemPushTest : public StandInPeople {
  protected:
    Person& a() { return owner(); }
    // The second device is built on the first call, so tests that use A alone run with one device.
    // Later calls return the same Person, whose vault keeps its state through the test.
    Person& b() {
        if (!b_) b_ = std::make_unique<Person>(second_device(s(), owner()));
        return *b_;
    }

    // The user's save: the item stored and its content change queued.
    static void save(Person& p, const vault::Item& item) {
        EXPECT_TRUE(in_vault(p, [&](OpenVault& v) { return vault::db::save_item(v, item); }).has_value());
    }
    // There are three outcomes to tell apart: an error, success with an empty optional (nothing to
    // send), and success with an upload. That is why callers check has_value() twice. A failure to
    // load the space keys comes back as the error of the prepare itself.
    static Prepared prepare(Person& p, const vault::ItemId& id) {
        return in_vault(p, [&](OpenVault& v) -> Prepared {
            auto ring = load_space_keys(v);
            if (!ring) return std::unexpected(ring.error());
            return prepare_item_push(v, *ring, id, p.account.identity_epoch);
        });
    }
    // Nothing is written to the vault here. The outcome holds either the accepted entry or the
    // conflict, and the caller asserts which of the two it expects before using it.
    static ItemWriteOutcome send(Person& p, const ItemUpload& upload) {
        auto request = authorized_request(p.client, Method::Put, item_path(upload.id.bytes), p.token());
        EXPECT_TRUE(request.has_value());
        attach_json(*request, build_item_upload_json(item_write_of(upload)));
        return check_item_upload(*request);
    }
    // Prepare, write and finish; the write must be accepted.
    static void push(Person& p, const vault::ItemId& id) {
        // The ASSERT macros return from the current function, so a helper that uses them must
        // return void. The upload is kept until the end because finish_item_push() needs it next
        // to the service's answer.
        auto upload = prepare(p, id);
        ASSERT_TRUE(upload.has_value()) << upload.error().message();
        ASSERT_TRUE(upload->has_value());
        auto out = send(p, **upload);
        ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
        auto done = in_vault(p, [&](OpenVault& v) {
            return finish_item_push(v, **upload, std::get<ItemAccepted>(out).response.item);
        });
        ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    // The service's copy taken as the pull would: row applied, item in the vault, nothing queued.
    static void take(Person& p, const vault::Item& item) {
        // The row stored here is what gives B's later upload a base. Scenarios with b_new skip
        // take(), and their upload has no base. The item is put in with store_item_cache rather
        // than save_item, because a save would queue a content change.
        pull_row(p, item.id.bytes);
        EXPECT_TRUE(
            in_vault(p, [&](OpenVault& v) { return vault::db::store_item_cache(v, item); }).has_value());
    }
    static vault::Item local(Person& p, const vault::ItemId& id) {
        auto item = in_vault(p, [&](OpenVault& v) { return vault::db::read_item(v, id); });
        EXPECT_TRUE(item.has_value());
        // A failed read is recorded by the EXPECT above, and the caller then goes on with an empty
        // Item instead of reading a missing value.
        return item.value_or(vault::Item{});
    }
    // The read result wraps an optional. Both a failed read and an absent copy end as nullopt, and
    // the EXPECT is what sets the failure apart.
    static std::optional<vault::db::LocalConflict> conflict_of(Person& p, const vault::ItemId& id) {
        auto c = in_vault(p, [&](OpenVault& v) { return vault::db::read_local_conflict(v, id); });
        EXPECT_TRUE(c.has_value());
        return c ? std::move(*c) : std::nullopt;
    }
    // Returns the generation of the queued change for this target, or -1 when the list has none.
    // Comparing generations shows whether a change is still the one that an upload was made from.
    static std::int64_t generation(Person& p, const PendingTarget& target) {
        auto list = in_vault(p, [&](OpenVault& v) { return vault::db::list_pending(v); });
        EXPECT_TRUE(list.has_value());
        for (const auto& c : list.value_or(std::vector<vault::db::PendingChange>{}))
            if (c.target == target) return c.generation;
        return -1;
    }

    // Null until b() is first called.
    std::unique_ptr<Person> b_;
};

// Gives the JSON text of an item, used to compare whole items with decrypted content. The text is
// copied into a string because t ends with this function.
std::string upload_text(const vault::Item& item) {
    auto t = vault::item_to_json(item);
    EXPECT_TRUE(t.has_value());
    return t ? std::string(t->view()) : std::string();
}

// Checks the first upload the way a reader would: take the item key out of the grant, open the
// content with that key, then verify both signatures against the account's signing key.
TEST_F(ItemPushTest, NewPersonalItemHasOneOwnGrant) {
    const auto item = login_item("Mail");
    save(a(), item);
    auto upload = prepare(a(), item.id);
    ASSERT_TRUE(upload.has_value()) << upload.error().message();
    ASSERT_TRUE(upload->has_value());
    const ItemUpload& u = **upload;
    EXPECT_EQ(u.version, 1u);
    EXPECT_EQ(u.key_epoch, 1u);
    // The item was saved here and has not been on the service, so there is no earlier version to
    // build on: the version starts at 1 and base stays empty.
    EXPECT_FALSE(u.base.has_value());
    EXPECT_FALSE(u.conflict_sent);
    ASSERT_EQ(u.grants.size(), 1u);
    const ItemGrant& g = u.grants[0];
    EXPECT_EQ(g.grantee, (vault::Grantee{vault::GranteeKind::User, a().id()}));
    EXPECT_EQ(g.permission, vault::ShareLevel::Manage);
    EXPECT_EQ(g.grantee_key_epoch, a().account.identity_epoch);
    // The key comes from the grant and is used below to open the ciphertext. A grant that wrapped
    // some other key than the one that sealed the content would fail at one of these two steps.
    auto key = vault::unwrap_item_key(a().account.keyset.encryption_key, item.id.bytes, 1, g.grantee,
                                      g.grantee_key_epoch, g.wrapped_key);
    ASSERT_TRUE(key.has_value());
    const vault::PublicKey signer = a().account.keyset.signing_key.public_key();
    // The signed facts are rebuilt from the upload's own fields plus the item id, key epoch 1 and
    // the granter. A signature made over a different permission or wrapped key would not verify.
    const vault::ItemAccessGrant grant{item.id.bytes,       g.grantee,     g.permission, 1,
                                       g.grantee_key_epoch, g.wrapped_key, a().id()};
    EXPECT_TRUE(vault::verify_item_access(signer, grant, g.signature).has_value());
    auto opened = vault::open_item(*key, item.id.bytes, 1, u.ciphertext);
    ASSERT_TRUE(opened.has_value());
    // The string takes just as many bytes as the JSON text has, so filler after the text does not
    // disturb the comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->data()), upload_text(item).size()),
              upload_text(item));
    // The two 1s are the version and the key epoch, in that order. The owner and the author are
    // both the account, since this is a personal item.
    EXPECT_TRUE(vault::verify_item_version(signer,
                                           {item.id.bytes, vault::Owner{vault::MemberKind::User, a().id()}, 1,
                                            1, a().id(), u.ciphertext},
                                           u.signature)
                    .has_value());

    // The stand-in takes it, and the accepted entry is kept as applied with nothing queued.
    auto out = send(a(), u);
    ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) {
                    return finish_item_push(v, u, std::get<ItemAccepted>(out).response.item);
                }).has_value());
    EXPECT_TRUE(stored_applied(a(), item.id.bytes));
    EXPECT_EQ(stored_row(a(), item.id.bytes)->version, 1u);
    EXPECT_FALSE(pending(a(), PendingTarget::content(item.id)));
}

TEST_F(ItemPushTest, NothingToSend) {
    // An edit changed back to the service's copy: nothing sent, the change dropped.
    auto item = login_item("Mail");
    save(a(), item);
    push(a(), item.id);
    auto edited = item;
    edited.title = "Edited";
    // Two saves follow each other: the first makes the item differ from the service's copy, the
    // second brings the old content back.
    save(a(), edited);
    save(a(), item);
    // Saving the old content again does not clear the queue by itself. This check makes sure the
    // change is still there, so that its absence afterwards is the work of prepare.
    ASSERT_TRUE(pending(a(), PendingTarget::content(item.id)));
    auto back = prepare(a(), item.id);
    ASSERT_TRUE(back.has_value());
    EXPECT_FALSE(back->has_value());
    EXPECT_FALSE(pending(a(), PendingTarget::content(item.id)));

    // An item deleted here after its change was queued: the change goes.
    const vault::ItemId gone = login_item("Gone").id;
    // The item is built but not saved; just its change is queued. The vault then looks as it does
    // when an item has gone while its change was waiting.
    queue(a(), PendingTarget::content(gone));
    auto none = prepare(a(), gone);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(pending(a(), PendingTarget::content(gone)));

    // No change queued at all.
    auto idle = prepare(a(), item.id);
    // The item exists and was pushed, but the first prepare already dropped its change. An empty
    // queue gives the same empty optional as the two cases above, not an error.
    ASSERT_TRUE(idle.has_value());
    EXPECT_FALSE(idle->has_value());
}

TEST_F(ItemPushTest, StoredConflictCopyTravelsAndIsDropped) {
    auto item = login_item("Mail");
    save(a(), item);
    push(a(), item.id);
    auto losing = item;
    losing.title = "Lost";
    const std::string lost_text = upload_text(losing);
    // Plants a losing copy by hand. The 1 is the version that the losing edit started from, and it
    // travels with the copy as its base_version.
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) {
                    return vault::db::store_local_conflict(
                        v, item.id, 1,
                        std::span(reinterpret_cast<const std::uint8_t*>(lost_text.data()), lost_text.size()));
                }).has_value());
    queue(a(), PendingTarget::content(item.id));
    // The content equals the service's, yet the conflict copy forces an upload.
    auto upload = prepare(a(), item.id);
    ASSERT_TRUE(upload.has_value());
    ASSERT_TRUE(upload->has_value());
    const ItemUpload& u = **upload;
    // The stored row is at version 1, so the upload takes 1 + 1 = 2 even though the content is
    // unchanged. No grants go along, since the first version already brought the owner's grant.
    EXPECT_EQ(u.version, 2u);
    EXPECT_TRUE(u.grants.empty());
    ASSERT_TRUE(u.conflict.has_value());
    EXPECT_TRUE(u.conflict_sent);
    EXPECT_EQ(u.conflict->base_version, 1u);

    auto out = send(a(), u);
    ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) {
                    return finish_item_push(v, u, std::get<ItemAccepted>(out).response.item);
                }).has_value());
    // The local copy leaves the vault once the accepted write has been finished, and from then on
    // the service's version list is where it can be found.
    EXPECT_FALSE(conflict_of(a(), item.id).has_value());
    auto versions = fetch_item_versions(a().client, a().token(), item.id.bytes);
    ASSERT_TRUE(versions.has_value());
    // The service lists the copy under kind "conflict" with version 1, the version it was based
    // on, and not under 2, the version of the write that carried it. The ciphertext must be the
    // very bytes that were sent.
    const auto c = std::find_if(versions->versions.begin(), versions->versions.end(),
                                [](const VersionJson& v) { return v.kind == "conflict"; });
    ASSERT_NE(c, versions->versions.end());
    EXPECT_EQ(c->version, 1u);
    EXPECT_EQ(c->ciphertext, u.conflict->ciphertext);
}

TEST_F(ItemPushTest, LeftDestinationSpaceIsForbidden) {
    const auto item = login_item("Shared");
    save(a(), item);
    // The destination is a space that this vault has no key for. Prepare answers with the same
    // kind of error as a 403 from the service, although the test sends no request for this item.
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) {
                    return vault::db::store_destination(v.connection, item.id, id_of(0x5a));
                }).has_value());
    auto upload = prepare(a(), item.id);
    ASSERT_FALSE(upload.has_value());
    EXPECT_TRUE(upload.error().is_api(403, "forbidden"));
    // The change stays queued here, unlike in the cases where there is nothing to send, so the
    // user's item is still waiting to go out.
    EXPECT_TRUE(pending(a(), PendingTarget::content(item.id)));
}

TEST_F(ItemPushTest, ViewOnlyEditIsSetAsideNotLost) {
    auto item = login_item("Mail");
    save(a(), item);
    push(a(), item.id);
    // The level is lowered in the vault's row alone. The service is not told, so it has to be
    // prepare that stops the edit.
    auto row = *stored_row(a(), item.id.bytes);
    row.level = vault::ShareLevel::View;
    ASSERT_TRUE(
        in_vault(a(), [&](OpenVault& v) { return vault::db::store_server_item(v, row, true); }).has_value());
    auto edited = item;
    edited.title = "Mine";
    save(a(), edited);

    ::testing::internal::CaptureStderr();
    auto upload = prepare(a(), item.id);
    // The capture ends before the first ASSERT, because an early return from the test would
    // otherwise leave stderr captured.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(upload.has_value());
    EXPECT_FALSE(upload->has_value());
    EXPECT_EQ(said, "kestrava: sync: a change to a view-only item was set aside\n");
    // Three effects belong together: the change leaves the queue, the row no longer counts as
    // applied, and the edited text is kept as a conflict copy over version 1. Without the last one
    // the user's edit would be gone.
    EXPECT_FALSE(pending(a(), PendingTarget::content(item.id)));
    EXPECT_FALSE(stored_applied(a(), item.id.bytes));
    auto kept = conflict_of(a(), item.id);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->base, 1u);
    EXPECT_EQ(std::string(kept->plaintext.begin(), kept->plaintext.end()), upload_text(edited));
}

TEST_F(ItemPushTest, FinishKeepsNewerEditAndRefusesBadEntry) {
    auto item = login_item("Mail");
    save(a(), item);
    push(a(), item.id);
    auto edited = item;
    edited.title = "Edited";
    save(a(), edited);
    auto upload = prepare(a(), item.id);
    ASSERT_TRUE(upload.has_value() && upload->has_value());
    const ItemUpload& u = **upload;
    // Edited again while the write is under way.
    edited.notes = "more";
    save(a(), edited);
    // The second save raises the generation above the one the upload remembers in u.change. That
    // difference is how finish can tell that the queued change is newer than what was sent.
    const auto newer = generation(a(), PendingTarget::content(item.id));
    ASSERT_GT(newer, u.change.generation);
    auto out = send(a(), u);
    ASSERT_TRUE(std::holds_alternative<ItemAccepted>(out));
    ItemJson entry = std::get<ItemAccepted>(out).response.item;

    // One flipped bit is enough for finish to refuse the entry, which shows that it verifies the
    // signature in the service's answer before it stores the row.
    ItemJson flipped = entry;
    flipped.signature[0] ^= 1;
    auto bad = in_vault(a(), [&](OpenVault& v) { return finish_item_push(v, u, flipped); });
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(stored_row(a(), item.id.bytes)->version, 1u);
    // A valid entry of another item is no answer to this write.
    const auto other = login_item("Other");
    save(a(), other);
    push(a(), other.id);
    auto other_entry =
        request_json<ItemResponse>(a().client, Method::Get, item_path(other.id.bytes), a().token());
    ASSERT_TRUE(other_entry.has_value());
    // This entry is properly signed, so the signature alone cannot rule it out. It has to be
    // compared with the upload it claims to answer.
    auto wrong = in_vault(a(), [&](OpenVault& v) { return finish_item_push(v, u, other_entry->item); });
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().kind(), SyncError::InvalidResponse);
    EXPECT_EQ(stored_row(a(), item.id.bytes)->version, 1u);

    // The two refused calls left the row at version 1 and do not stand in the way of the right
    // entry. The row now moves to 2 while the newer change stays queued; dropping it would leave
    // the second edit unsent.
    ASSERT_TRUE(in_vault(a(), [&](OpenVault& v) { return finish_item_push(v, u, entry); }).has_value());
    EXPECT_EQ(stored_row(a(), item.id.bytes)->version, 2u);
    EXPECT_EQ(generation(a(), PendingTarget::content(item.id)), newer);
}

// Two devices of one account edit the same item; A writes first, B's write is refused and merged.
TEST_F(ItemPushTest, RefusedWriteMergesAcrossDevices) {
    // The offsets added to this time decide who wins, for example kT0 + 20 is newer than kT0 + 10.
    // Both constants are constexpr, so the captureless lambdas in the table can use them.
    constexpr std::int64_t kT0 = 1700000000000;
    constexpr std::int64_t kTrashedAt = kT0 + 500;
    using Edit = std::function<void(vault::Item&)>;
    struct Scenario {
        const char* name;
        Edit on_a;  // none: A writes nothing after the first version
        Edit on_b;
        // Written into updated_at after the edit. When on_a is none, a_time is not read, and the
        // service's copy keeps kT0.
        std::int64_t a_time, b_time;
        bool b_new;  // B never saw the service's copy: its item is new there
        std::function<void(const vault::Item& merged)> check;
        // True where B's side loses a value to the service's copy, so the merge must keep B's full
        // text as a conflict copy.
        bool conflict_row;
        bool trash_on_b = false;
    };
    auto title = [](const char* t) { return [t](vault::Item& i) { i.title = t; }; };
    auto password = [](const char* pw) {
        // Sets the password without touching previous_passwords, so a history entry found after
        // the merge was added by the merge.
        return [pw](vault::Item& i) { std::get<vault::Login>(i.content).password = pw; };
    };
    auto note_kind = [](vault::Item& i) { i.content = vault::ItemContent(vault::SecureNote{}); };
    const Scenario scenarios[] = {
        {"title on A, notes on B", title("A title"), [](vault::Item& i) { i.notes = "B notes"; }, kT0 + 10,
         kT0 + 20, false,
         [](const vault::Item& m) {
             EXPECT_EQ(m.title.view(), "A title");
             EXPECT_EQ(m.notes.view(), "B notes");
             // The merged item takes the later of the two times: kT0 + 20 out of kT0 + 10 and kT0
             // + 20. In the scenarios where B wins the shared field, no copy is kept, since A's
             // text is already on the service as version 2.
             EXPECT_EQ(m.updated_at, kT0 + 20);
         },
         false},
        {"same field, this device newer", title("A"), title("B"), kT0 + 10, kT0 + 20, false,
         [](const vault::Item& m) { EXPECT_EQ(m.title.view(), "B"); }, false},
        {"same field, the service newer", title("A"), title("B"), kT0 + 20, kT0 + 10, false,
         [](const vault::Item& m) {
             EXPECT_EQ(m.title.view(), "A");
             EXPECT_EQ(m.updated_at, kT0 + 20);
         },
         true},
        {"password on both, the service newer", password("pa"), password("pb"), kT0 + 20, kT0 + 10, false,
         [](const vault::Item& m) {
             const auto& login = std::get<vault::Login>(m.content);
             EXPECT_EQ(login.password.view(), "pa");
             // The older password is not just dropped: "pb" moves into the history with
             // replaced_at set to B's own edit time, kT0 + 10. B's whole text is kept as a
             // conflict copy as well.
             ASSERT_FALSE(login.previous_passwords.empty());
             EXPECT_EQ(login.previous_passwords[0].password.view(), "pb");
             EXPECT_EQ(login.previous_passwords[0].replaced_at, kT0 + 10);
         },
         true},
        {"kind changed on the service, newer", note_kind, [](vault::Item& i) { i.notes = "B notes"; },
         kT0 + 20, kT0 + 10, false,
         [](const vault::Item& m) {
             // With different content kinds the newer item is taken whole. B's notes are not mixed
             // in, even though A left that field alone, and survive in the conflict copy.
             EXPECT_EQ(vault::content_kind(m.content), vault::ItemContentKind::SecureNote);
             EXPECT_EQ(m.notes.view(), "");
         },
         true},
        {"new here, the service already has it", nullptr, title("B"), kT0, kT0 + 10, true,
         [](const vault::Item& m) {
             EXPECT_EQ(m.title.view(), "B");
             EXPECT_EQ(vault::content_kind(m.content), vault::ItemContentKind::Login);
         },
         false},
        {"new here with another kind, older", nullptr, note_kind, kT0 + 5, kT0 - 10, true,
         [](const vault::Item& m) {
             // B's copy is dated kT0 - 10 and the service's kT0, so the login stays and B's note
             // becomes the losing copy.
             EXPECT_EQ(vault::content_kind(m.content), vault::ItemContentKind::Login);
         },
         true},
        {"trash pending here keeps the local trash time", title("A"), [](vault::Item& i) { i.notes = "B"; },
         kT0 + 10, kT0 + 20, false,
         [](const vault::Item& m) {
             EXPECT_EQ(m.title.view(), "A");
             EXPECT_EQ(m.notes.view(), "B");
         },
         false, true},
    };
    for (const auto& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        auto item = login_item(sc.name, kT0);
        save(a(), item);
        push(a(), item.id);
        // B must take version 1 before A writes version 2. Taken later, B would already build on
        // version 2 and its write would have no reason to be refused.
        if (!sc.b_new) take(b(), item);
        std::uint64_t service_version = 1;
        if (sc.on_a) {
            auto a_copy = item;
            sc.on_a(a_copy);
            a_copy.updated_at = sc.a_time;
            save(a(), a_copy);
            push(a(), item.id);
            service_version = 2;
        }
        auto b_copy = item;
        sc.on_b(b_copy);
        b_copy.updated_at = sc.b_time;
        save(b(), b_copy);
        if (sc.trash_on_b) {
            ASSERT_TRUE(in_vault(b(), [&](OpenVault& v) {
                            return vault::db::mark_item_trashed(v, item.id, kTrashedAt);
                        }).has_value());
        }
        auto upload = prepare(b(), item.id);
        ASSERT_TRUE(upload.has_value()) << upload.error().message();
        ASSERT_TRUE(upload->has_value());
        EXPECT_EQ((*upload)->base.has_value(), !sc.b_new);
        auto out = send(b(), **upload);
        ASSERT_TRUE(std::holds_alternative<ItemConflict>(out));
        // The refusal brings the service's current entry with it, so the merge needs no further
        // request. apply_server_item gets the refused upload along with that entry.
        const auto& refused = std::get<ItemConflict>(out).conflict;
        ASSERT_TRUE(refused.item.has_value());
        auto merged_ok =
            in_vault(b(), [&](OpenVault& v) { return apply_server_item(v, **upload, *refused.item); });
        ASSERT_TRUE(merged_ok.has_value()) << merged_ok.error().message();

        const vault::Item merged = local(b(), item.id);
        sc.check(merged);
        // After the merge the row shows the service's version and counts as applied, yet the
        // content change is still queued, because the merged item has not been sent.
        EXPECT_EQ(stored_row(b(), item.id.bytes)->version, service_version);
        EXPECT_TRUE(stored_applied(b(), item.id.bytes));
        EXPECT_TRUE(pending(b(), PendingTarget::content(item.id)));
        auto kept = conflict_of(b(), item.id);
        ASSERT_EQ(kept.has_value(), sc.conflict_row);
        if (kept) {
            // A copy from a device without a base is filed under the service's version, others
            // under the version B started from. In this table both come to 1, since A writes no
            // second version in the b_new scenarios.
            EXPECT_EQ(kept->base, sc.b_new ? service_version : 1u);
            EXPECT_EQ(std::string(kept->plaintext.begin(), kept->plaintext.end()), upload_text(b_copy));
        }
        if (sc.trash_on_b) {
            auto trashed =
                in_vault(b(), [&](OpenVault& v) { return vault::db::read_trashed_at(v, item.id); });
            ASSERT_TRUE(trashed.has_value());
            EXPECT_EQ(*trashed, kTrashedAt);
        }

        // B's next write is based on A's version and carries the losing copy; both open on A.
        auto again = prepare(b(), item.id);
        ASSERT_TRUE(again.has_value() && again->has_value());
        // The merge moved the base on, for example from 1 to 2, which is why this second write is
        // accepted where the first was refused.
        EXPECT_EQ((*again)->base->version, service_version);
        EXPECT_EQ((*again)->conflict_sent, sc.conflict_row);
        auto accepted = send(b(), **again);
        ASSERT_TRUE(std::holds_alternative<ItemAccepted>(accepted));
        ASSERT_TRUE(in_vault(b(), [&](OpenVault& v) {
                        return finish_item_push(v, **again, std::get<ItemAccepted>(accepted).response.item);
                    }).has_value());
        EXPECT_FALSE(conflict_of(b(), item.id).has_value());
        EXPECT_FALSE(pending(b(), PendingTarget::content(item.id)));

        const auto row = pull_row(a(), item.id.bytes);
        auto versions = fetch_item_versions(a().client, a().token(), item.id.bytes);
        ASSERT_TRUE(versions.has_value());
        // This runs in A's vault with A's keys, so it shows that what B sealed can be read on the
        // other device. The copy stays empty when the service lists no conflict version.
        auto opened = in_vault(a(), [&](OpenVault& v) -> std::pair<std::string, std::string> {
            auto ring = load_space_keys(v);
            EXPECT_TRUE(ring.has_value());
            auto current = decode_server_item(*ring, row);
            EXPECT_TRUE(current.has_value());
            std::string copy;
            auto key = unwrap_with_owner_key(*ring, row);
            EXPECT_TRUE(key.has_value());
            for (const auto& ver : versions->versions) {
                if (ver.kind != "conflict") continue;
                auto c = vault::open_conflict(*key, item.id.bytes, ver.version, ver.ciphertext);
                EXPECT_TRUE(c.has_value());
                // The opened copy can end in spaces that the JSON text does not have. The loop
                // below cuts them off so that the texts can be compared in full.
                if (c) copy.assign(c->begin(), c->end());
            }
            while (!copy.empty() && copy.back() == ' ') copy.pop_back();
            return {current ? upload_text(*current) : std::string(), copy};
        });
        EXPECT_EQ(opened.first, upload_text(merged));
        EXPECT_EQ(opened.second, sc.conflict_row ? upload_text(b_copy) : std::string());
    }
}

}  // namespace
}  // namespace kestrava::sync::testing
