// Real accounts through the running stand-in, each with its own vault.sqlite and the engine's
// own sync pass (counted): A made the space "Shared" with its everyone group and invited B, who
// accepted; C is in no space. Items are saved in A's vault and pushed by A's pass.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "circles_pass.hpp"
#include "engine_support.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/sharing/item_access.hpp"
#include "kestrava/sync/spaces/invitations.hpp"
#include "kestrava/sync/spaces/item_moves.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "space_checks.hpp"

namespace kestrava::sync::testing {

using vault::db::OpenVault;

// The engine's pass over a person's vault, counting its runs.
struct CountedPass {
    std::shared_ptr<int> runs = std::make_shared<int>(0);
    SyncPass pass;
};

inline CountedPass counted_pass(Person& p) {
    CountedPass out;
    out.pass = [inner = sync_pass_over(p.vault->shared(), p.account.identity_epoch), runs = out.runs](
                   const ServiceClient& c, std::string_view token) {
        ++*runs;
        return inner(c, token);
    };
    return out;
}

class SpaceMoves : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        if (HasFatalFailure()) return;
        b_ = std::make_unique<Person>(make_person(s(), "b@example.com"));
        c_ = std::make_unique<Person>(make_person(s(), "c@example.com"));
        pass_a_ = counted_pass(a());
        pass_b_ = counted_pass(b());
        auto id = submit_new_space(call_of(a()), pass_a_.pass, "Shared", false);
        ASSERT_TRUE(id.has_value()) << id.error().message();
        space_ = *id;
        join(b(), pass_b_, space_);
        ASSERT_TRUE(pass_a_.pass(a().client, a().token()).has_value());
        s().reset_requests();
        *pass_a_.runs = 0;
        *pass_b_.runs = 0;
    }

    Person& a() { return owner(); }
    Person& b() { return *b_; }
    Person& c() { return *c_; }

    // `p` invited to `space` by A as a member, and accepting.
    void join(Person& p, CountedPass& pass, const IdBytes& space) {
        ASSERT_TRUE(invite_to_space(call_of(a()), space, p.account.email, SpaceRole::Member).has_value());
        auto waiting = list_invitations(p.client, p.token(), p.vault->shared());
        ASSERT_TRUE(waiting.has_value()) << waiting.error().message();
        const auto found = std::find_if(waiting->begin(), waiting->end(),
                                        [&](const IncomingInvitation& i) { return i.space_id == space; });
        ASSERT_NE(found, waiting->end());
        ASSERT_TRUE(answer_invitation(call_of(p), pass.pass, found->id, true).has_value());
    }

    // A login saved in A's vault; pushed by one pass of A unless `push` is false.
    IdBytes own_item(std::string_view title, bool push = true) {
        const vault::Item item = login_item(title);
        EXPECT_TRUE(in_vault(a(), [&](OpenVault& v) { return vault::db::save_item(v, item); }).has_value());
        if (push) {
            auto pushed = pass_a_.pass(a().client, a().token());
            EXPECT_TRUE(pushed.has_value()) << pushed.error().message();
            *pass_a_.runs = 0;
        }
        return item.id.bytes;
    }

    // A's direct grant of an item to `p` at `level`, `p` first made A's contact.
    void share_with(const IdBytes& item, Person& p, vault::ShareLevel level) {
        ASSERT_TRUE(fetch_user_keys(a().vault->shared(), a().client, a().token(), {p.id()}).has_value());
        auto granted = grant_item_access(a().vault->shared(), a().client, a().token(), item, p.id(), level);
        ASSERT_TRUE(granted.has_value()) << granted.error().message();
    }

    // The stored grant of `grantee` on `item`, raw, or null.
    OJson stored_grant(const IdBytes& item, const IdBytes& grantee) {
        for (const auto& g : s().stored_grants("item", item))
            if (g["granteeId"] == id_text(grantee)) return OJson::parse(g.dump());
        return OJson();
    }

    void script(std::string method, std::string path, int status, std::string code, int times = 1) {
        standin::ScriptedAnswer answer;
        answer.method = std::move(method);
        answer.path = std::move(path);
        answer.status = status;
        answer.body = code.empty() ? std::string() : R"({"error":")" + code + R"("})";
        answer.times = times;
        s().script(answer);
    }

    std::unique_ptr<Person> b_, c_;
    CountedPass pass_a_, pass_b_;
    IdBytes space_{};
};

}  // namespace kestrava::sync::testing
