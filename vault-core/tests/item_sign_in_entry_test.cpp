// Matching the account names of sign-in entries and the entry offered without a password.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

#include "kestrava/vault/item/login_edits.hpp"

namespace kestrava::vault {
namespace {

// An account name that is empty after trimming matches any other, so a missing name does not rule
// an entry out. Trimming covers Unicode white space such as U+3000, and lower-casing reaches
// accented and Greek letters. Accents themselves still count, as does space inside a name.
TEST(SignInAccountsMatch, TrimsAndLowerCasesUnicodeWide) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"spaces and capitals", "  Jo.Doe@Example.COM \t", "jo.doe@example.com", true},
        {"empty matches anything", "", "someone", true},
        {"white space only matches anything", "someone", " \xe3\x80\x80\n", true},
        {"accented capital", "\xc3\x89LODIE", "\xc3\xa9lodie", true},
        {"Greek capital sigma", "\xce\xa3\xce\x9f\xce\xa6\xce\x99\xce\x91",
         "\xcf\x83\xce\xbf\xcf\x86\xce\xb9\xce\xb1", true},
        {"different names", "alice", "bob", false},
        {"inner space is kept", "jo doe", "jodoe", false},
        {"accent differs", "elodie", "\xc3\xa9lodie", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign_in_accounts_match(c.a, c.b), c.same);
        // The swapped call checks that the answer does not depend on which side is the stored
        // name, which matters most for the empty cases.
        EXPECT_EQ(sign_in_accounts_match(c.b, c.a), c.same);
    }
}

Login login_with(std::string_view password,
                 std::initializer_list<std::pair<const char*, const char*>> entries) {
    Login login;
    login.password = SecretString(password);
    for (const auto& [provider, account] : entries)
        login.sign_ins.push_back(SignIn{SecretString(provider), SecretString(account)});
    return login;
}

// The first entry with a known provider is offered, and only if the password is empty. The
// password is not trimmed, so a single space counts as one, whereas provider names are trimmed and
// lower-cased before the lookup: "  GitHub " is found at index 1, after an unknown provider.
TEST(PasswordLessSignIn, OnlyForLoginsWithoutAPassword) {
    struct Case {
        const char* name;
        Login login;
        int expected;  // index into the login's entries, -1 for none
    };
    const Case cases[] = {
        {"unknown then known", login_with("", {{"Kestrel Bank", "ana"}, {"github", "ana-gh"}}), 1},
        {"first of two known", login_with("", {{"google", "a@x"}, {"apple", "b@x"}}), 0},
        {"case and spaces ignored", login_with("", {{"mysso", ""}, {"  GitHub ", "ana"}}), 1},
        {"display names are not keys", login_with("", {{"Sign in with Google", "ana"}}), -1},
        {"no entries", login_with("", {}), -1},
        {"only unknown providers", login_with("", {{"myidp", "ana"}}), -1},
        {"a password wins over known entries", login_with("pw", {{"google", "ana"}}), -1},
        {"a single space is a password", login_with(" ", {{"google", "ana"}}), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SignIn* found = password_less_sign_in(c.login);
        if (c.expected < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Compares addresses, not contents: the result points into the login passed in, so it
            // is valid only while that login and its sign_ins stay unchanged.
            EXPECT_EQ(found, &c.login.sign_ins[static_cast<std::size_t>(c.expected)]);
        }
    }
}

}  // namespace
}  // namespace kestrava::vault
