// The whole road with vault-core keys: sign-up, a second device, session renewal, its removal,
// a password change, a recovery past its delay, sharing and a keeper, across restarts.
#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "kestrava/vault/account/keyset.hpp"

namespace kestrava::standin::testing {

namespace {

using FlowTest = StandInTest;

std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(FlowTest, AccountLifeAcrossRestarts) {
    auto alice = account("alice@example.com");
    auto bob = account("bob@example.com");

    // Sign-in of a second device.
    auto laptop = s().sign_in_device(alice, "laptop");
    ASSERT_TRUE(laptop) << laptop.error();
    ASSERT_TRUE(s().restart());

    // Session renewal after "expire".
    s().expire_sessions();
    EXPECT_EQ(s().get("v1/account", laptop->token).error_code(), "unauthorized");
    auto renewed = s().open_session(alice, *laptop);
    ASSERT_TRUE(renewed) << renewed.error();
    laptop->token = *renewed;
    auto first = s().open_session(alice, alice.device);
    ASSERT_TRUE(first);
    alice.device.token = *first;

    // Reauth, then removal of the laptop: its next session is refused as revoked.
    ASSERT_TRUE(s().reauthenticate(alice, alice.device));
    EXPECT_EQ(s().request("DELETE", "v1/devices/" + uuid_text(laptop->id), "",
                          {{"authorization", "Bearer " + alice.device.token}})
                  .status,
              204);
    EXPECT_EQ(s().session_answer(alice, *laptop).error_code(), "device_revoked");

    // A password change: keyset version 2, and the new login key signs in.
    const auto changed = change_password(s(), alice, "new password 22");
    ASSERT_EQ(changed.answer.status, 200) << changed.answer.body;
    EXPECT_EQ(changed.answer.json()["keysetVersion"], 2);
    EXPECT_EQ(changed.answer.json()["keyset"], changed.sent["keyset"]);
    ASSERT_TRUE(s().restart());
    auto after_change = s().sign_in_device(alice, "desk");
    ASSERT_TRUE(after_change) << after_change.error();
    const auto record = s().get("v1/account", after_change->token).json();
    auto opened =
        vault::open_keyset(split_sealed(unb64(record["keyset"])), alice.account_unlock_key, alice.id, 2);
    EXPECT_TRUE(opened);

    // Recovery past its delay.
    s().set_recovery_delay(3600);
    const auto started = start_recovery(s(), alice);
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(recovery_keyset(s(), alice).error_code(), "recovery_waiting");
    ASSERT_TRUE(s().restart());
    s().advance_clock(3601);
    const auto recovered = complete_recovery(s(), alice, "recovered password 33");
    ASSERT_EQ(recovered.answer.status, 200) << recovered.answer.body;
    const auto rec = recovered.answer.json()["account"];
    EXPECT_EQ(rec["keysetVersion"], 3);
    EXPECT_EQ(rec["keyset"], recovered.sent["keyset"]);
    EXPECT_EQ(recovery_keyset(s(), alice).error_code(), "no_recovery");
    // The devices signed in with the old keys are signed out; the recovering one is the account's.
    EXPECT_EQ(s().get("v1/account", after_change->token).error_code(), "unauthorized");
    EXPECT_EQ(s().session_answer(alice, *after_change).error_code(), "device_revoked");
    const auto devices = s().get("v1/devices?locale=en", alice.device.token);
    ASSERT_EQ(devices.status, 200) << devices.body;
    ASSERT_EQ(devices.json()["devices"].size(), 1u);
    EXPECT_EQ(devices.json()["devices"][0]["id"], uuid_text(alice.device.id));
    EXPECT_TRUE(s().sign_in_device(alice, "after recovery"));
    // The clock moved past Bob's session.
    auto bob_session = s().open_session(bob, bob.device);
    ASSERT_TRUE(bob_session);
    bob.device.token = *bob_session;

    // An item shared with a second account; an invitation agreed by a keeper.
    const std::string item = new_id();
    ASSERT_EQ(make_item(alice, item).status, 200);
    ASSERT_EQ(s().call("PUT", "v1/items/" + item + "/access/user/" + uuid_text(bob.id), access_write("edit"),
                       alice.device.token)
                  .status,
              200);
    ASSERT_TRUE(s().restart());
    const auto seen = s().get("v1/items/" + item, bob.device.token);
    ASSERT_EQ(seen.status, 200);
    EXPECT_EQ(seen.json()["item"]["access"]["granteeId"], uuid_text(bob.id));
    EXPECT_EQ(seen.json()["item"]["level"], "edit");

    auto keeper = account("keeper@example.com");
    const std::string spare = new_id();
    ASSERT_EQ(make_item(alice, spare).status, 200);
    const auto inv = s().call(
        "POST", "v1/items/" + spare + "/backup-invitations",
        OJson{
            {"id", new_id()}, {"email", keeper.email}, {"signature", random_b64(64)}, {"purpose", "backup"}},
        alice.device.token);
    ASSERT_EQ(inv.status, 200);
    const std::string inv_id = inv.json()["invitation"]["id"];
    ASSERT_TRUE(s().restart());
    EXPECT_EQ(s().call("POST", "v1/backup/keeping/" + inv_id + "/agree", OJson::object(), keeper.device.token)
                  .status,
              204);
    ASSERT_EQ(s().call("PUT", "v1/items/" + spare + "/access/user/" + uuid_text(keeper.id),
                       access_write("view"), alice.device.token)
                  .status,
              200);
    EXPECT_EQ(s().get("v1/items/" + spare, keeper.device.token).status, 200);

    // No session token is kept in the state or printed.
    s().stop();
    std::string state;
    for (const auto& entry : std::filesystem::directory_iterator(s().state_dir()))
        state += file_text(entry.path());
    for (const auto& token : {alice.device.token, bob.device.token, keeper.device.token, laptop->token}) {
        EXPECT_EQ(state.find(token), std::string::npos);
        EXPECT_EQ(s().console().find(token), std::string::npos);
    }
}

}  // namespace

}  // namespace kestrava::standin::testing
