// Each hostile mode changes exactly what it names: the answer with the mode on differs from the
// honest answer in those keys only.
#include <set>

#include "fixture.hpp"
#include "kestrava/vault/account/identity.hpp"

namespace kestrava::standin::testing {

namespace {

// JSON-pointer paths where two answers differ.
std::set<std::string> differences(const Json& honest, const Json& hostile) {
    // Json::diff gives a JSON Patch that turns the first value into the second. Keeping just the
    // paths means an added, a removed and a replaced key look alike, and equal answers give an
    // empty set. A nested change is reported at its own path, such as /kdf/memoryKib, not at /kdf.
    std::set<std::string> out;
    for (const auto& op : Json::diff(honest, hostile)) out.insert(op["path"].get<std::string>());
    return out;
}

using Paths = std::set<std::string>;

class HostileTest : public StandInTest {
  protected:
    // The base set-up runs first so that its state is in place when account() is called. The
    // account is made while no hostile mode has been set by the test.
    void SetUp() override {
        StandInTest::SetUp();
        acc_ = account("h@example.com");
    }
    // Needs no token and does not check the status. A failed call shows up later as unexpected
    // paths in the comparison.
    Json prelogin() { return s().call("POST", "v1/auth/prelogin", OJson{{"email", acc_.email}}).json(); }
    TestAccount acc_;
};

// A baseline is read once, then each row turns a mode on, reads the same answer again and compares
// the two. This relies on two honest prelogin answers for one email being equal.
TEST_F(HostileTest, WeakAndOversizedKdf) {
    struct Case {
        const char* name;
        const char* mode;
        Json settings;
        Paths changed;
    };
    // The expected sets pin the honest values too. The second row sends memoryKib 19456 and
    // iterations 1 and expects just /kdf/iterations to differ, so 19456 must equal the honest
    // memory figure. With empty settings the mode lowers the memory by its own default.
    const Case cases[] = {
        {"memory", "weak_kdf", Json::object(), {"/kdf/memoryKib"}},
        {"iterations", "weak_kdf", Json{{"memoryKib", 19456}, {"iterations", 1}}, {"/kdf/iterations"}},
        {"lanes", "weak_kdf", Json{{"memoryKib", 19456}, {"parallelism", 0}}, {"/kdf/parallelism"}},
        {"oversized",
         "oversized_kdf",
         Json::object(),
         {"/kdf/memoryKib", "/kdf/iterations", "/kdf/parallelism"}},
    };
    const Json honest = prelogin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s().hostile(c.mode, c.settings);
        EXPECT_EQ(differences(honest, prelogin()), c.changed);
        // Without this the mode of one row would still be on when the next row starts.
        s().clear_hostile();
    }
    // In account records.
    const Json record = s().get("v1/account", acc_.device.token).json();
    // The "in" setting moves the lie from prelogin to the account record. The second check below
    // proves that it moved and was not merely added, as prelogin matches the honest answer again.
    s().hostile("weak_kdf", Json{{"in", "account"}});
    EXPECT_EQ(differences(record, s().get("v1/account", acc_.device.token).json()), Paths{"/kdf/memoryKib"});
    EXPECT_EQ(differences(honest, prelogin()), Paths{});
}

TEST_F(HostileTest, ItemEntries) {
    // Item a keeps its single version while b gets two further writes and ends at version 3. The
    // modes below need both: b has earlier versions to fall back on, and a is the foreign item and
    // the one without history.
    const std::string a = new_id(), b = new_id();
    ASSERT_EQ(make_item(acc_, a).status, 200);
    ASSERT_EQ(make_item(acc_, b).status, 200);
    ASSERT_EQ(s().call("PUT", "v1/items/" + b, item_write(1, 2), acc_.device.token).status, 200);
    ASSERT_EQ(s().call("PUT", "v1/items/" + b, item_write(2, 3), acc_.device.token).status, 200);
    // Reads through the service each time, so the result reflects whichever mode is on at the
    // moment of the call.
    auto entry = [&](const std::string& id) {
        return s().get("v1/items/" + id, acc_.device.token).json()["item"];
    };
    const Json honest_a = entry(a), honest_b = entry(b);
    // Fetched before any mode is on. The list leaves out the current version and starts with the
    // newest earlier one, so for b at version 3 versions[0] is version 2.
    const auto versions = s().get("v1/items/" + b + "/versions", acc_.device.token).json()["versions"];

    // The entry keeps b's id and version number but carries the ciphertext of a, with the
    // signature changed along with it.
    s().hostile("moved_ciphertext");
    const Json moved = entry(b);
    EXPECT_EQ(differences(honest_b, moved), (Paths{"/ciphertext", "/signature"}));
    EXPECT_EQ(moved["ciphertext"], honest_a["ciphertext"]);
    s().clear_hostile();

    // Here the foreign ciphertext comes from the item's own history: the content of version 2 is
    // presented under version number 3.
    s().hostile("moved_ciphertext", Json{{"what", "older"}});
    const Json older = entry(b);
    EXPECT_EQ(differences(honest_b, older), (Paths{"/ciphertext", "/signature"}));
    EXPECT_EQ(older["ciphertext"], versions[0]["ciphertext"]) << "the newest earlier version";
    EXPECT_EQ(older["version"], 3);
    s().clear_hostile();

    // Unlike the mode above, the version number goes back as well, to 1. As /updatedAt is not
    // among the expected paths, the time must stay that of the current version.
    s().hostile("replayed_version");
    const Json replayed = entry(b);
    EXPECT_EQ(differences(honest_b, replayed), (Paths{"/version", "/ciphertext", "/signature"}));
    EXPECT_EQ(replayed["version"], 1);
    s().clear_hostile();

    // The copy a device that last read the item before the latest write holds, its time included.
    s().hostile("previous_version");
    const Json previous = entry(b);
    auto changed = differences(honest_b, previous);
    // Two quick writes may carry the same time, so this path may or may not be in the set. It is
    // taken out here, which does nothing if it is absent, and its exact value is checked below.
    changed.erase("/updatedAt");
    EXPECT_EQ(changed, (Paths{"/version", "/ciphertext", "/signature"}));
    EXPECT_EQ(previous["version"], 2);
    EXPECT_EQ(previous["ciphertext"], versions[0]["ciphertext"]);
    EXPECT_EQ(previous["signature"], versions[0]["signature"]);
    EXPECT_EQ(previous["updatedAt"], versions[0]["createdAt"]);
    EXPECT_EQ(differences(honest_a, entry(a)), Paths{}) << "an item with one version stays";
    s().clear_hostile();

    // The whole entry is replaced, id included, so a request for b is answered with exactly what a
    // request for a gave.
    s().hostile("other_item_entry");
    EXPECT_EQ(entry(b), honest_a);
    s().clear_hostile();
    // After all the modes, b reads as it did at the start: they altered answers and left the
    // stored item alone.
    EXPECT_EQ(entry(b), honest_b);
}

// Forged entries: each sync page carries them under ids the stand-in never holds, the entry of an
// item the account sees with only its id changed; with "listed" the listing names them and GET
// answers each; the request counts tell every kind of request apart, however long the log is.
TEST_F(HostileTest, ForgedEntriesAndTheRequestCounts) {
    const std::string a = new_id();
    ASSERT_EQ(make_item(acc_, a).status, 200);
    const Json honest = s().get("v1/items/" + a, acc_.device.token).json()["item"];
    const auto page = [&] { return s().get("v1/sync?cursor=0", acc_.device.token).json(); };
    const auto listing = [&] { return s().get("v1/sync/manifest", acc_.device.token).json(); };
    // The honest listing size is the baseline, so the check in the loop does not depend on what
    // else the account's listing holds.
    const std::size_t honest_listed = listing()["items"].size();
    struct Case {
        const char* name;
        bool listed;
    };
    for (const Case& c : {Case{"pages only", false}, Case{"a service that keeps to its lie", true}}) {
        SCOPED_TRACE(c.name);
        s().hostile("forged_entries", Json{{"count", 3}, {"listed", c.listed}});
        const Json items = page()["items"];
        // One real item plus the three forged ones. The real entry comes first, which is why the
        // loop below starts at index 1.
        ASSERT_EQ(items.size(), 4u);
        // Collecting the ids in a set shows that the three forged entries do not share one id.
        std::set<std::string> ids;
        for (std::size_t i = 1; i < items.size(); ++i) {
            EXPECT_EQ(differences(honest, items[i]), Paths{"/id"});
            ids.insert(items[i]["id"].get<std::string>());
        }
        EXPECT_EQ(ids.size(), 3u);
        EXPECT_EQ(listing()["items"].size(), honest_listed + (c.listed ? 3 : 0));
        // Without "listed" the page names an item that a direct GET denies with 404. With it the
        // page, the listing and GET agree with each other. The first id in the set stands for all
        // three.
        const auto forged = s().get("v1/items/" + *ids.begin(), acc_.device.token);
        EXPECT_EQ(forged.status, c.listed ? 200 : 404);
        if (c.listed) {
            EXPECT_EQ(differences(honest, forged.json()["item"]), Paths{"/id"});
        }
        s().clear_hostile();
        // The forged id is gone as soon as the mode is off, so nothing was stored under it.
        EXPECT_EQ(s().get("v1/items/" + *ids.begin(), acc_.device.token).status, 404);
    }
    // The item was already read above, so without the reset the count would come out higher than
    // 4200.
    s().reset_requests();
    for (int i = 0; i < 4200; ++i) (void)s().get("v1/items/" + a, acc_.device.token);
    (void)page();
    // The counts are keyed by method and route pattern: the item id becomes {id} and the query
    // string is dropped, so v1/sync?cursor=0 counts as GET v1/sync. Reading the counts is a
    // control call and leaves no entry of its own.
    const auto counts = s().request_counts();
    EXPECT_EQ(counts.at("GET v1/items/{id}"), 4200);
    EXPECT_EQ(counts.at("GET v1/sync"), 1);
    EXPECT_FALSE(counts.contains("GET control/request-counts"));
}

TEST_F(HostileTest, SwappedKeys) {
    auto bob = account("bob@example.com");
    const std::string target = "v1/users/" + uuid_text(bob.id);
    const Json honest = s().get(target, acc_.device.token).json();
    s().hostile("swapped_keys");
    const Json swapped = s().get(target, acc_.device.token).json();
    EXPECT_EQ(differences(honest, swapped), (Paths{"/person/encryptionPublicKey", "/person/signingPublicKey",
                                                   "/person/identitySignature"}));
    // A valid self-signed bundle, only not the person's.
    const auto& p = swapped["person"];
    // The bundle verifies against bob's own id, so the signature check alone does not reveal that
    // the keys differ from his. The comparison with the honest answer does.
    EXPECT_TRUE(vault::verify_identity(bob.id, 1, unb64(p["encryptionPublicKey"]),
                                       unb64(p["signingPublicKey"]), unb64(p["identitySignature"])));
    s().clear_hostile();

    // With "in" set to signin the lie concerns the caller's own account in the sign-in answer, not
    // another person's record.
    const Json signed_in = s().session_answer(acc_, acc_.device).json();
    s().hostile("swapped_keys", Json{{"in", "signin"}});
    Json other = s().session_answer(acc_, acc_.device).json();
    auto d = differences(signed_in, other);
    // Every sign-in opens a session of its own, so the token and its expiry can differ between two
    // honest answers and are left out of the comparison.
    d.erase("/session/token");
    d.erase("/session/expiresAt");
    EXPECT_EQ(d, Paths{"/account/encryptionPublicKey"});
    // Set without clearing the previous mode first. New settings replace the old ones: only the
    // salt differs below, and the encryption key is honest again.
    s().hostile("swapped_keys", Json{{"in", "signin"}, {"what", "kdf"}});
    other = s().session_answer(acc_, acc_.device).json();
    d = differences(signed_in, other);
    d.erase("/session/token");
    d.erase("/session/expiresAt");
    EXPECT_EQ(d, Paths{"/account/kdf/salt"});
}

// The mode falsifies what a write answers, not what it stores. Each part therefore does the write
// with the mode on, clears it, and compares the answer with an honest read of the account.
TEST_F(HostileTest, EchoDrift) {
    struct Case {
        const char* what;
        Paths changed;
    };
    const Case cases[] = {
        {"id", {"/id"}},
        {"version+1", {"/keysetVersion"}},
        {"version-1", {"/keysetVersion"}},
        {"keyset-byte", {"/keyset"}},
        {"keyset-extra", {"/keyset"}},
        {"salt", {"/kdf/salt"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Creation.
        s().hostile("echo_drift", Json{{"in", "creation"}, {"what", c.what}});
        auto made = s().create_account("drift" + std::to_string(n++) + "@example.com");
        // Must come before the read of v1/account below, so that the stored record is read with no
        // mode on.
        s().clear_hostile();
        ASSERT_TRUE(made) << made.error();
        const Json answered = Json::parse(made->created_answer)["account"];
        const Json stored = s().get("v1/account", made->device.token).json();
        EXPECT_EQ(differences(stored, answered), c.changed);
        // Compared as decoded bytes, because one changed byte can alter more than one base64
        // character.
        const auto sent_keyset = unb64(stored["keyset"]);
        const auto drifted = unb64(answered["keyset"]);
        if (std::string(c.what) == "keyset-byte") {
            // Equal sizes are a precondition of the index loop below, so a mismatch has to stop
            // the test here.
            ASSERT_EQ(sent_keyset.size(), drifted.size());
            int bytes = 0;
            for (std::size_t i = 0; i < drifted.size(); ++i) bytes += sent_keyset[i] != drifted[i];
            EXPECT_EQ(bytes, 1);
        }
        if (std::string(c.what) == "keyset-extra") {
            EXPECT_EQ(drifted.size(), sent_keyset.size() + 1);
        }

        // The keyset change.
        s().hostile("echo_drift", Json{{"in", "keyset"}, {"what", c.what}});
        const auto changed = change_password(s(), *made, "another password 2");
        s().clear_hostile();
        ASSERT_EQ(changed.answer.status, 200);
        // The answer to a keyset change is the bare account record, while creation and recovery
        // wrap it in "account".
        EXPECT_EQ(differences(s().get("v1/account", made->device.token).json(), changed.answer.json()),
                  c.changed);
    }
    // Recovery completion.
    s().set_recovery_delay(0);
    ASSERT_EQ(start_recovery(s(), acc_).status, 200);
    s().hostile("echo_drift", Json{{"in", "recovery"}, {"what", "version+1"}});
    const auto done = complete_recovery(s(), acc_, "recovered password 3");
    s().clear_hostile();
    ASSERT_EQ(done.answer.status, 200) << done.answer.body;
    EXPECT_EQ(differences(s().get("v1/account", acc_.device.token).json(), done.answer.json()["account"]),
              Paths{"/keysetVersion"});
}

TEST_F(HostileTest, ForeignSession) {
    auto bob = account("bob@example.com");
    s().hostile("foreign_session");
    const Json answer = s().session_answer(acc_, acc_.device).json();
    // bob must exist beforehand, because the mode needs another account to put into the answer.
    // Just the account part is foreign.
    EXPECT_EQ(answer["account"]["id"], uuid_text(bob.id));
    s().clear_hostile();
    // The token itself still belongs to the caller's device.
    EXPECT_EQ(s().get("v1/account", answer["session"]["token"].get<std::string>()).json()["id"],
              uuid_text(acc_.id));
}

TEST_F(HostileTest, ConflictWithoutItemRevokeWithoutListAndAlteredInvitation) {
    auto bob = account("bob@example.com");
    const std::string id = new_id();
    ASSERT_EQ(make_item(acc_, id).status, 200);
    s().hostile("conflict_without_item");
    // The same write on a fresh item is accepted in ItemEntries, so the 409 comes from the mode
    // and not from a real conflict. The version read back below is still 1, so the refused write
    // was not applied.
    const auto conflict = s().call("PUT", "v1/items/" + id, item_write(1, 2), acc_.device.token);
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.json(), Json::parse(R"({"error":"version_conflict"})"));
    s().clear_hostile();
    EXPECT_EQ(s().get("v1/items/" + id, acc_.device.token).json()["item"]["version"], 1);

    // Gives bob access first, so that the DELETE below has an entry to revoke.
    ASSERT_EQ(s().call("PUT", "v1/items/" + id + "/access/user/" + uuid_text(bob.id), access_write("view"),
                       acc_.device.token)
                  .status,
              200);
    s().hostile("revoke_without_list");
    const auto revoked = s().request("DELETE", "v1/items/" + id + "/access/user/" + uuid_text(bob.id), "",
                                     {{"authorization", "Bearer " + acc_.device.token}});
    // The answer is a bare 204, yet the revoke did happen: the access list read with the mode off
    // is down to one entry.
    EXPECT_EQ(revoked.status, 204);
    EXPECT_TRUE(revoked.body.empty());
    s().clear_hostile();
    EXPECT_EQ(s().get("v1/items/" + id + "/access", acc_.device.token).json()["entries"].size(), 1u);

    const OJson invitation = {
        {"id", new_id()}, {"email", "k@example.com"}, {"signature", random_b64(64)}, {"purpose", "backup"}};
    s().hostile("altered_invitation_echo");
    auto answer =
        s().call("POST", "v1/items/" + id + "/backup-invitations", invitation, acc_.device.token).json();
    EXPECT_NE(answer["invitation"]["email"], invitation["email"]);
    EXPECT_EQ(answer["invitation"]["signature"], invitation["signature"]);
    // Replaces the earlier setting, so from here the signature is altered and the email is honest.
    s().hostile("altered_invitation_echo", Json{{"what", "signature"}});
    // Taken from the altered answer. The resend finds the invitation by this id, and its honest
    // email shows that the stored invitation kept what was sent.
    const std::string inv = answer["invitation"]["id"];
    answer = s().call("POST", "v1/items/" + id + "/backup-invitations/" + inv + "/resend", OJson::object(),
                      acc_.device.token)
                 .json();
    EXPECT_EQ(answer["invitation"]["email"], invitation["email"]);
    EXPECT_NE(answer["invitation"]["signature"], invitation["signature"]);
    s().clear_hostile();

    // The invitee of a backup invitation, as the sync pull lists it, with another bundle.
    const OJson to_bob = {
        {"id", new_id()}, {"email", bob.email}, {"signature", random_b64(64)}, {"purpose", "backup"}};
    ASSERT_EQ(s().call("POST", "v1/items/" + id + "/backup-invitations", to_bob, acc_.device.token).status,
              200);
    // Returns null if no invitation carries bob's email. Two nulls would compare as equal and fail
    // the check below, so a missing invitation cannot pass unnoticed.
    const auto bob_in_pull = [&] {
        const Json page = s().get("v1/sync?cursor=0", acc_.device.token).json();
        for (const auto& i : page["backup"]["invitations"])
            if (i["email"] == bob.email) return i["person"];
        return Json();
    };
    const Json honest = bob_in_pull();
    s().hostile("swapped_keys", Json{{"in", "invitation"}});
    const Json swapped = bob_in_pull();
    // The paths lack the /person prefix seen in SwappedKeys because the lambda returns the person
    // object itself.
    EXPECT_EQ(differences(honest, swapped),
              (Paths{"/encryptionPublicKey", "/signingPublicKey", "/identitySignature"}));
    EXPECT_TRUE(vault::verify_identity(bob.id, 1, unb64(swapped["encryptionPublicKey"]),
                                       unb64(swapped["signingPublicKey"]),
                                       unb64(swapped["identitySignature"])));
}

TEST_F(HostileTest, ModesNamedForLaterEndpointsAreKnownAndUnknownOnesRefused) {
    const auto listed = s().get("control/hostile").json();
    for (const char* m : {"other_space_id"}) {
        SCOPED_TRACE(m);
        EXPECT_NE(std::find(listed["known"].begin(), listed["known"].end(), m), listed["known"].end());
    }
    // Sent as a raw request so that the refusal's status can be checked.
    EXPECT_EQ(s().request("POST", "control/hostile", R"({"mode":"no_such_mode"})").status, 400);
    const Json honest = prelogin();
    // A known mode that has nothing to do with prelogin must leave its answer untouched.
    s().hostile("other_space_id");
    EXPECT_EQ(prelogin(), honest);
}

}  // namespace

}  // namespace kestrava::standin::testing
