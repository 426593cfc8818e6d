// Typical logins for the benchmarks: a user name, a password, one site, a one-time code on
// every fourth, a previous password, a recipe, notes and a tag.
#pragma once

#include <string>
#include <vector>

#include "kestrava/vault/item/item.hpp"

namespace kestrava::bench {

inline std::vector<vault::Item> typical_logins(std::size_t n) {
    using namespace kestrava::vault;
    std::vector<Item> items;
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        Login login;
        login.username = SecretString("user" + std::to_string(i) + "@example.com");
        login.password = "Xk3#pL9q!vR2-mT7zW4e";
        login.urls.push_back(SecretString("https://login.site" + std::to_string(i) + ".example/signin"));
        if (i % 4 == 0) {
            login.totp = TotpRecord{.secret = SecretBytes(20, 0x5a)};
        }
        login.previous_passwords.push_back(PreviousPassword{"old-password-1", 1700000000000});
        login.password_recipe = PasswordRecipe{};
        Item item = new_item(std::move(login), 1700000000000 + static_cast<std::int64_t>(i));
        item.title = SecretString("Site " + std::to_string(i));
        item.notes = "Recovery questions are in the safe.";
        item.tags.push_back("work");
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace kestrava::bench
