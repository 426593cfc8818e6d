// Three accounts with vault-core keys and a space of the first, for the spaces and groups tests.
#pragma once

#include "fixture.hpp"
#include "kestrava/standin/circles.hpp"

namespace kestrava::standin::testing {

// The entry of a JSON list whose "id" is `id`, or null.
inline const Json* find_by_id(const Json& list, const std::string& id) {
    for (const auto& e : list) {
        if (e["id"] == id) return &e;
    }
    return nullptr;
}

class CircleTest : public StandInTest {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        a_ = account("alice@example.com");
        b_ = account("bob@example.com");
        c_ = account("carol@example.com");
        auto made = create_space(s(), a_, "Family");
        ASSERT_TRUE(made) << made.error();
        space_ = std::move(*made);
        sp_ = "v1/spaces/" + uuid_text(space_.id);
    }

    // Invites and accepts; the invitee is then a member with `role`.
    void join(const TestAccount& who, std::string_view role, const TestCircle* everyone = nullptr) {
        auto inv = invite(s(), a_, space_, who, role, everyone);
        ASSERT_TRUE(inv) << inv.error();
        auto ok = accept_invitation(s(), who, *inv);
        ASSERT_TRUE(ok) << ok.error();
    }

    // The account's first sync page.
    Json page(const TestAccount& who) { return s().get("v1/sync?cursor=0", who.device.token).json(); }

    RawAnswer del(std::string_view target, std::string_view body, const TestAccount& who) {
        return s().request("DELETE", target, body, {{"authorization", "Bearer " + who.device.token}});
    }

    std::vector<std::string> audit_actions(const TestAccount& who, const std::string& query = "") {
        std::vector<std::string> out;
        const Json page = s().get(sp_ + "/audit" + query, who.device.token).json();
        for (const auto& e : page["events"]) out.push_back(e["action"].get<std::string>());
        return out;
    }

    TestAccount a_, b_, c_;
    TestCircle space_;
    std::string sp_;
};

}  // namespace kestrava::standin::testing
