// Agreeing to keep and declining other people's spare keys, against the stand-in as a process:
// the owner invites the keeper on three items, and the keeper answers.
#include "kestrava/sync/backup/keeping.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "sharing_support.hpp"

namespace kestrava::sync::testing {
namespace {

class KeepingTest : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        // A fatal failure in the base SetUp leaves that function alone, so without this check the
        // lines below would run on a half-made fixture.
        if (HasFatalFailure()) return;
        keeper_ = std::make_unique<Person>(make_person(s(), "keeper@example.com"));
        for (auto& id : ids_) {
            const IdBytes item = vault::new_item_id().bytes;
            ASSERT_TRUE(std::holds_alternative<ItemAccepted>(
                write_item(owner(), item, new_item_key(), 0, R"({"title":"Spare key"})")));
            // The item's id goes into the invitation's path; ids_ keeps the id of the request
            // itself, which the keeping paths take.
            id = vault::new_item_id().bytes;
            const std::array<std::uint8_t, 64> signature{};
            const nlohmann::ordered_json body{{"id", uuid_text(id)},
                                              {"email", "keeper@example.com"},
                                              {"signature", vault::base64url_encode(signature)},
                                              {"purpose", "backup"}};
            ASSERT_EQ(
                s().call("POST", "v1/items/" + uuid_text(item) + "/backup-invitations", body, owner().token())
                    .status,
                200);
        }
        s().reset_requests();
    }

    // The keeping paths the keeper's requests went to, in order.
    std::vector<std::string> sent() {
        // Filtering by path keeps sync reads, such as those of open_requests(), out of the counts.
        std::vector<std::string> out;
        for (const auto& r : s().requests())
            if (r.target.find("backup/keeping") != std::string::npos)
                out.push_back(r.method + " " + r.target);
        return out;
    }

    // The keeper's requests as the service now reports them: agreed marks by id, absent ids gone.
    std::size_t open_requests() {
        // A request that was agreed to still counts here: three stay after one agreement, and
        // declining two of them leaves one.
        const auto page = s().get("v1/sync?cursor=0", keeper_->token());
        EXPECT_EQ(page.status, 200);
        return page.json()["backup"]["keeping"].size();
    }

    std::unique_ptr<Person> keeper_;
    // In the order of inviting; the tests rely on the positions.
    std::array<IdBytes, 3> ids_{};
};

TEST_F(KeepingTest, AnIdTheServiceNoLongerKnowsCountsAsAnswered) {
    const IdBytes gone = vault::new_item_id().bytes;
    // The unknown id goes first, so the call for ids_[0] proves that the loop went on past it.
    const std::vector<IdBytes> ids{gone, ids_[0]};
    auto agreed = agree_to_keep(keeper_->client, keeper_->token(), ids);
    ASSERT_TRUE(agreed.has_value()) << agreed.error().message();
    EXPECT_EQ(sent(), (std::vector<std::string>{"POST v1/backup/keeping/" + uuid_text(gone) + "/agree",
                                                "POST v1/backup/keeping/" + uuid_text(ids_[0]) + "/agree"}));
    const auto page = s().get("v1/sync?cursor=0", keeper_->token()).json();
    ASSERT_EQ(page["backup"]["keeping"].size(), 3u);
    std::size_t agreed_marks = 0;
    for (const auto& k : page["backup"]["keeping"]) agreed_marks += k.contains("agreedAt") ? 1 : 0;
    EXPECT_EQ(agreed_marks, 1u);

    // One of these was agreed to above and the other never answered; both can be declined.
    auto declined =
        decline_keeping(keeper_->client, keeper_->token(), std::vector<IdBytes>{ids_[0], ids_[1]});
    ASSERT_TRUE(declined.has_value()) << declined.error().message();
    EXPECT_EQ(open_requests(), 1u);
    // Declining again finds nothing and still succeeds; no ids sends nothing.
    s().reset_requests();
    EXPECT_TRUE(
        decline_keeping(keeper_->client, keeper_->token(), std::vector<IdBytes>{ids_[0]}).has_value());
    EXPECT_TRUE(agree_to_keep(keeper_->client, keeper_->token(), {}).has_value());
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(KeepingTest, AFailureStopsTheLoopAndEarlierAnswersStay) {
    // The order matters: the first round agrees to ids_[0], and the second then declines that same
    // request.
    for (const bool agree : {true, false}) {
        SCOPED_TRACE(agree ? "agree" : "decline");
        standin::ScriptedAnswer refusal;
        refusal.method = agree ? "POST" : "DELETE";
        // Only the middle id is refused, so one answer comes before the failure and one id is left
        // after it.
        refusal.path = "v1/backup/keeping/" + uuid_text(ids_[1]) + (agree ? "/agree" : "");
        refusal.status = 429;
        refusal.body = R"({"error":"rate_limited"})";
        s().script(refusal);
        s().reset_requests();
        const std::vector<IdBytes> ids(ids_.begin(), ids_.end());
        auto outcome = agree ? agree_to_keep(keeper_->client, keeper_->token(), ids)
                             : decline_keeping(keeper_->client, keeper_->token(), ids);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_TRUE(outcome.error().is_api(429, "rate_limited"));
        // ids_[0] was answered and ids_[1] refused; a third call would mean the loop ran on to
        // ids_[2].
        EXPECT_EQ(sent().size(), 2u);
    }
    // The first was agreed to, then declined; the other two wait as they were.
    EXPECT_EQ(open_requests(), 2u);
}

TEST_F(KeepingTest, ARefusedTokenSendsNothingFurther) {
    auto outcome =
        agree_to_keep(keeper_->client, "not a session", std::vector<IdBytes>(ids_.begin(), ids_.end()));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().status(), 401);
    // The first id meets the 401 and the other two are not tried with the same token.
    EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace kestrava::sync::testing
