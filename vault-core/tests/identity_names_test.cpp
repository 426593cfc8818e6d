// The item's identity record and the account identity are two types: one file may use both.
#include <gtest/gtest.h>

#include <type_traits>

#include "kestrava/vault/account/identity.hpp"
#include "kestrava/vault/item/item.hpp"

namespace kestrava::vault {
namespace {

TEST(IdentityNames, ItemAndAccountIdentitiesAreDistinctTypes) {
    static_assert(!std::is_same_v<Identity, AccountIdentity>);
    AccountIdentity account;
    Identity item;
    EXPECT_EQ(account.epoch, kFirstIdentityEpoch);
    (void)item;
}

}  // namespace
}  // namespace kestrava::vault
