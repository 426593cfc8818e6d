// Spaces and groups made by a second account through the running stand-in, joined by the
// account whose real vault.sqlite the test reads; the account's sync page is cached in its
// `server_circles` as the sync pass caches it.
#pragma once

#include "circle_support.hpp"
#include "kestrava/standin/circles.hpp"
#include "kestrava/sync/sharing/people.hpp"
#include "kestrava/sync/spaces/key_ring.hpp"
#include "sharing_support.hpp"

namespace kestrava::sync::testing {

// Ana (the vault's account) is an admin of Bo's space "Work" with Bo's grant of its key, a member
// of Bo's group "Team" (direct grant, and the group's space grant), reaches Bo's built-in group
// only through the space's key, and owns the space "Own". Cy is a real account and no contact.
class SpaceRing : public StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        bo_ = std::make_unique<Person>(make_person(s(), "bo@example.com"));
        cy_ = std::make_unique<Person>(make_person(s(), "cy@example.com"));
        auto work = standin::create_space(s(), bo().account, "Work");
        ASSERT_TRUE(work) << work.error();
        work_ = std::move(*work);
        auto everyone = standin::create_everyone(s(), bo().account, work_, {&bo().account});
        ASSERT_TRUE(everyone) << everyone.error();
        everyone_ = std::move(*everyone);
        auto inv = standin::invite(s(), bo().account, work_, owner().account, "admin");
        ASSERT_TRUE(inv) << inv.error();
        ASSERT_TRUE(standin::accept_invitation(s(), owner().account, *inv));
        OJson key = OJson{{"keyEpoch", work_.epoch}};
        key.update(standin::space_key_wrap(bo().account, work_, owner().account));
        ASSERT_EQ(s().call("PUT", "v1/spaces/" + id_text(work_.id) + "/members/" + id_text(owner().id()),
                           OJson{{"role", "admin"}, {"key", key}}, bo().token())
                      .status,
                  204);
        auto team = standin::create_group(s(), bo().account, work_, "Team");
        ASSERT_TRUE(team) << team.error();
        team_ = std::move(*team);
        OJson member = OJson{{"role", "member"}, {"key", OJson{{"keyEpoch", team_.epoch}}}};
        member["key"].update(standin::group_key_wrap(bo().account, team_, owner().account));
        ASSERT_EQ(s().call("PUT", "v1/groups/" + id_text(team_.id) + "/members/" + id_text(owner().id()),
                           member, bo().token())
                      .status,
                  204);
        auto own = standin::create_space(s(), owner().account, "Own");
        ASSERT_TRUE(own) << own.error();
        own_ = std::move(*own);

        // Bo's keys are trusted on first sight, as the sync pass records a signer.
        ASSERT_TRUE(fetch_user_keys(owner().vault->shared(), owner().client, owner().token(), {bo().id()}));
        const auto page = OJson::parse(s().get("v1/sync?cursor=0", owner().token()).body);
        for (const auto& sp : page["spaces"]) rows_.push_back(space_row(sp));
        for (const auto& list : {"groups", "everyone"})
            for (const auto& g : page[list]) rows_.push_back(group_row(g));
        ASSERT_EQ(rows_.size(), 4u) << page.dump();
    }

    Person& bo() { return *bo_; }
    Person& cy() { return *cy_; }

    // The cached row of a circle, to change one thing of it.
    CachedRow& row_of(const IdBytes& id) {
        for (auto& r : rows_)
            if (r.id == id) return r;
        ADD_FAILURE() << "no row";
        return rows_.front();
    }

    template <typename F>
    void with_vault(Person& p, F&& f) {
        under_lock(p.vault->shared(), std::forward<F>(f));
    }

    std::unique_ptr<Person> bo_, cy_;
    standin::TestCircle work_, everyone_, team_, own_;
    std::vector<CachedRow> rows_;
};

}  // namespace kestrava::sync::testing
