// Matching the account names of sign-in entries.
#include <gtest/gtest.h>

#include "kestrava/vault/account/sign_in_entry.hpp"

namespace kestrava::vault {
namespace {

TEST(SameAccountName, TrimsAndLowerCasesUnicodeWide) {
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    };
    // A name that is empty after trimming matches whatever it is compared with. The relation is
    // therefore not transitive: "alice" and "bob" both match "" but not each other, so it cannot
    // serve as a key for grouping entries.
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
        // Checked in both orders, because the blank rule must hold whichever side is blank.
        EXPECT_EQ(same_account_name(c.a, c.b), c.same);
        EXPECT_EQ(same_account_name(c.b, c.a), c.same);
    }
}

}  // namespace
}  // namespace kestrava::vault
