// Spare-key invitations and keeping, places, feedback and the space lists over raw HTTP.
#include "fixture.hpp"

namespace kestrava::standin::testing {

namespace {

// Each test starts with its own pair of accounts and one item that owner_ has just created. owner_
// sends invitations and keeper_ receives them, so a test picks a side by choosing whose device
// token it sends.
class SharingTest : public StandInTest {
  protected:
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs against an
    // item that was never stored.
    void SetUp() override {
        StandInTest::SetUp();
        owner_ = account("owner@example.com");
        keeper_ = account("keeper@example.com");
        item_ = new_id();
        ASSERT_EQ(make_item(owner_, item_).status, 200);
    }
    // Posts as owner_ in every case; a test that needs another sender has to build the request
    // itself. The signature is 64 random bytes rather than one made with a key, so the tests can
    // only check that it is carried through unchanged.
    RawAnswer invite(std::string_view email, std::string_view purpose, std::string id = {}) {
        OJson b = OJson::object();
        b["id"] = id.empty() ? new_id() : id;
        b["email"] = email;
        b["signature"] = random_b64(64);
        b["purpose"] = purpose;
        // Kept so that a test can compare the answer with what was sent. The next call overwrites
        // it.
        last_ = b;
        return s().call("POST", "v1/items/" + item_ + "/backup-invitations", b, owner_.device.token);
    }
    TestAccount owner_, keeper_;
    std::string item_;
    OJson last_;
};

TEST_F(SharingTest, InvitationEchoesEmailAndSignature) {
    const auto a = invite("Keeper@Example.com", "backup");
    ASSERT_EQ(a.status, 200) << a.body;
    const auto inv = a.json()["invitation"];
    EXPECT_EQ(inv["id"], last_["id"]);
    EXPECT_EQ(inv["itemId"], item_);
    EXPECT_EQ(inv["email"], "Keeper@Example.com");
    EXPECT_EQ(inv["signature"], last_["signature"]);
    EXPECT_EQ(inv["purpose"], "backup");
    EXPECT_EQ(inv["person"]["id"], uuid_text(keeper_.id));
    // The field is absent, not null, until the keeper agrees.
    // KeeperAgreesAndDeliveryConsumesTheInvitation looks for it afterwards.
    EXPECT_FALSE(inv.contains("agreedAt"));
}

// The steps build on one another: the table leaves nothing behind, then the keeper gains access,
// then the item is filled with waiting invitations.
TEST_F(SharingTest, InvitationRefusals) {
    struct Case {
        const char* name;
        const char* email;
        const char* purpose;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"not an e-mail", "keeper at example", "backup", 400, "invalid_request"},
        {"unknown purpose", "x@example.com", "owner", 400, "invalid_request"},
        {"share with an account", "keeper@example.com", "share", 409, "account_exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto a = invite(c.email, c.purpose);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.error_code(), c.code);
    }
    // Direct access for the keeper turns a further backup invitation into "already_shared". The
    // table above has to run first, while the keeper still has no access.
    ASSERT_EQ(s().call("PUT", "v1/items/" + item_ + "/access/user/" + uuid_text(keeper_.id),
                       access_write("view"), owner_.device.token)
                  .status,
              200);
    EXPECT_EQ(invite("keeper@example.com", "backup").error_code(), "already_shared");
    // All five succeed after four refused attempts, so a refusal does not use up one of the item's
    // five places. The sixth address is the first one too many.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(invite("p" + std::to_string(i) + "@example.com", "backup").status, 200);
    EXPECT_EQ(invite("six@example.com", "backup").error_code(), "too_many_invitations");
    // Sent by hand because invite() uses the owner's token. The keeper can only view the item and
    // gets "forbidden", although the item is also full by now, so the missing right is reported
    // before the limit.
    EXPECT_EQ(s().call("POST", "v1/items/" + item_ + "/backup-invitations",
                       OJson{{"id", new_id()},
                             {"email", "a@b.c"},
                             {"signature", random_b64(64)},
                             {"purpose", "backup"}},
                       keeper_.device.token)
                  .error_code(),
              "forbidden");
}

TEST_F(SharingTest, KeeperAgreesAndDeliveryConsumesTheInvitation) {
    const auto made = invite("keeper@example.com", "backup");
    const std::string inv = made.json()["invitation"]["id"];
    // Only the invited person can agree. Even the owner who sent the invitation gets "not_found"
    // on this path, as if it did not exist.
    EXPECT_EQ(s().call("POST", "v1/backup/keeping/" + inv + "/agree", OJson::object(), owner_.device.token)
                  .error_code(),
              "not_found");
    EXPECT_EQ(
        s().call("POST", "v1/backup/keeping/" + inv + "/agree", OJson::object(), keeper_.device.token).status,
        204);
    // Resending returns the invitation as it now stands, which lets the owner's side see that the
    // keeper has agreed.
    const auto resent = s().call("POST", "v1/items/" + item_ + "/backup-invitations/" + inv + "/resend",
                                 OJson::object(), owner_.device.token);
    ASSERT_EQ(resent.status, 200);
    EXPECT_TRUE(resent.json()["invitation"].contains("agreedAt"));
    // Giving the keeper access to the item is what uses up the invitation. The cancellation below
    // then finds nothing to delete.
    ASSERT_EQ(s().call("PUT", "v1/items/" + item_ + "/access/user/" + uuid_text(keeper_.id),
                       access_write("view"), owner_.device.token)
                  .status,
              200);
    EXPECT_EQ(s().get("v1/items/" + item_, keeper_.device.token).status, 200);
    EXPECT_EQ(s().request("DELETE", "v1/items/" + item_ + "/backup-invitations/" + inv, "",
                          {{"authorization", "Bearer " + owner_.device.token}})
                  .error_code(),
              "not_found");
}

// An invitation can end from either side: the keeper declines under v1/backup/keeping, the owner
// cancels under the item. Both are DELETE requests without a body, sent through request() with the
// header written by hand.
TEST_F(SharingTest, DeclineAndCancel) {
    const std::string a = invite("keeper@example.com", "backup").json()["invitation"]["id"];
    EXPECT_EQ(s().request("DELETE", "v1/backup/keeping/" + a, "",
                          {{"authorization", "Bearer " + keeper_.device.token}})
                  .status,
              204);
    // A declined invitation is gone and cannot be agreed to later.
    EXPECT_EQ(s().call("POST", "v1/backup/keeping/" + a + "/agree", OJson::object(), keeper_.device.token)
                  .error_code(),
              "not_found");
    const std::string b = invite("later@example.com", "share").json()["invitation"]["id"];
    EXPECT_EQ(s().request("DELETE", "v1/items/" + item_ + "/backup-invitations/" + b, "",
                          {{"authorization", "Bearer " + owner_.device.token}})
                  .status,
              204);
    // A share invitation whose e-mail has meanwhile an account is not sent again.
    const std::string c = invite("joiner@example.com", "share").json()["invitation"]["id"];
    // The account has to appear between the invitation and the resend. Had it existed earlier, the
    // "share" invitation itself would have been refused, as in InvitationRefusals.
    ASSERT_TRUE(s().create_account("joiner@example.com"));
    EXPECT_EQ(s().call("POST", "v1/items/" + item_ + "/backup-invitations/" + c + "/resend", OJson::object(),
                       owner_.device.token)
                  .error_code(),
              "account_exists");
}

TEST_F(SharingTest, PlacesFeedbackAndEmptySpaceLists) {
    const auto found =
        s().call("POST", "v1/places/suggest",
                 OJson{{"input", "baker"}, {"session", "s1"}, {"language", "en"}}, owner_.device.token);
    ASSERT_EQ(found.status, 200);
    const auto list = found.json()["suggestions"];
    ASSERT_EQ(list.size(), 1u);
    // The lookup takes the id from the suggestion and repeats its session and language, so the two
    // calls have to run in this order.
    const auto address =
        s().call("POST", "v1/places/address",
                 OJson{{"id", list[0]["id"]}, {"session", "s1"}, {"language", "en"}}, owner_.device.token);
    ASSERT_EQ(address.status, 200);
    const auto a = address.json()["address"];
    // Checks only that the keys are present, so a field may be empty for an address that lacks it.
    // The trace names the key that is missing.
    for (const char* key : {"line1", "district", "city", "region", "postalCode", "country", "countryCode"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(a.contains(key));
    }
    EXPECT_EQ(a["countryCode"], "GB");
    EXPECT_EQ(s().call("POST", "v1/places/address",
                       OJson{{"id", "nope"}, {"session", "s1"}, {"language", "en"}}, owner_.device.token)
                  .error_code(),
              "not_found");
    EXPECT_EQ(
        s().call("POST", "v1/feedback",
                 OJson{{"description", "hi"}, {"appVersion", "0.1.0"}, {"os", "Linux"}}, owner_.device.token)
            .status,
        204);
    // The whole body is compared, so an additional field would fail the test as well as an
    // unexpected entry.
    EXPECT_EQ(s().get("v1/spaces", owner_.device.token).json(), Json::parse(R"({"spaces":[]})"));
    EXPECT_EQ(s().get("v1/invitations", owner_.device.token).json(), Json::parse(R"({"invitations":[]})"));
}

}  // namespace

}  // namespace kestrava::standin::testing
