// A space of the local account with a second account joined to it as a member, made through the
// running stand-in: the space created, the person invited and accepting with their own vault.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../../sync/tests/circles_pass.hpp"
#include "space_calls/spaces.hpp"
#include "space_outcome.hpp"

namespace kestrava::account::testing {

// `space` is set to the new space's id; a failure stops the test.
inline void make_space_with_member(QObject& context, const space_calls::SpaceTarget& target, std::string name,
                                   sync::testing::Person& member, sync::IdBytes& space) {
    SpaceOutcome<sync::IdBytes> made;
    space_calls::create_space(&context, target, std::move(name), false, made.done());
    auto id = made.wait();
    ASSERT_TRUE(id) << id.error().diagnostic();
    space = *id;
    SpaceOutcome<void> invited;
    space_calls::send_space_invitation(&context, target, member.account.email, space, sync::SpaceRole::Member,
                                       invited.done());
    ASSERT_TRUE(invited.wait());
    auto waiting = sync::list_invitations(member.client, member.token(), member.vault->shared());
    ASSERT_TRUE(waiting && waiting->size() == 1u);
    auto pass = sync::testing::circles_pass(member);
    ASSERT_TRUE(
        sync::answer_invitation(sync::testing::call_of(member), pass.pass, waiting->front().id, true));
}

}  // namespace kestrava::account::testing
