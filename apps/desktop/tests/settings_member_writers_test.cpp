// The member writers of settings.json: their exact text inside an object, their one error
// outside one, and the quick-unlock period that passwordEvery gives the account state.
#include <gtest/gtest.h>

#include <functional>

#include "account/account_state.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "settings/member_writers.hpp"
#include "temp_folder.hpp"

namespace kestrava::settings {
namespace {

using Write = std::function<std::expected<void, JsonWriteError>(ObjectWriter&)>;

// The member text leaves out the indent and the comma, since those depend on the member's place in
// the object and are added by the test.
struct Case {
    const char* name;
    Write write;
    const char* member;
};

const Case kCases[] = {
    {"bool", [](ObjectWriter& w) { return write_bool_member(w, "quickUnlock", false); },
     "\"quickUnlock\": false"},
    {"passwordEvery", [](ObjectWriter& w) { return write_password_every(w, PasswordEvery::Week); },
     "\"passwordEvery\": \"week\""},
    {"no installId", [](ObjectWriter& w) { return write_install_id(w, std::nullopt); },
     "\"installId\": null"},
    {"installId in lower case",
     [](ObjectWriter& w) {
         // Sixteen bytes become 32 hex digits in groups of 8, 4, 4, 4 and 12. A small byte keeps
         // its leading zero: 0x01 is written "01".
         return write_install_id(w, InstallId{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD,
                                              0xEF, 0x01, 0x23, 0x45, 0x67, 0x89});
     },
     "\"installId\": \"abcdef01-2345-6789-abcd-ef0123456789\""},
    {"pinned", [](ObjectWriter& w) { return write_pinned(w, true); }, "\"pinned\": true"},
};

TEST(SettingsMemberWriters, FirstAndLaterMembersInsideAnObject) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ObjectWriter w;
        begin_object(w);
        ASSERT_TRUE(c.write(w).has_value());
        ASSERT_TRUE(c.write(w).has_value());
        ASSERT_TRUE(end_object(w).has_value());
        // The same writer runs twice to show both places: the first member has no comma before it,
        // the second puts one after its predecessor. For "pinned" that makes two equal lines
        // joined by a comma, as the writer doesn't refuse a repeated name.
        EXPECT_EQ(w.out, std::string("{\n  ") + c.member + ",\n  " + c.member + "\n}");
        EXPECT_EQ(w.depth, 0u);
    }
}

TEST(SettingsMemberWriters, OutsideAnObjectReportsAndAppendsNothing) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ObjectWriter w;
        // Text already in the buffer shows that a refused write neither adds to it nor clears it.
        w.out = "prefix";
        auto r = c.write(w);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), JsonWriteError::OutsideObject);
        EXPECT_EQ(w.out, "prefix");
        // The flags stay as in a new writer, so a refused write doesn't make a later first member
        // start with a comma.
        EXPECT_TRUE(w.first_member);
        EXPECT_FALSE(w.has_members);
    }
    // An empty object closes as "{}" without a line break. Closing once more, when no object is
    // open, is an error and leaves the text alone.
    ObjectWriter closed;
    begin_object(closed);
    ASSERT_TRUE(end_object(closed).has_value());
    EXPECT_EQ(closed.out, "{}");
    EXPECT_FALSE(end_object(closed).has_value());
    EXPECT_EQ(closed.out, "{}");
}

TEST(SettingsMemberWriters, PasswordEveryIsTheQuickUnlockPeriod) {
    testing_support::TempFolder folder;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    // The folder and both key stores are declared first and so outlive the state that is built on
    // them.
    account::AccountState state(folder.path(), PasswordEvery::Month, enclave, device);
    EXPECT_EQ(state.quick_unlock().password_period, 2592000u);  // thirty days, not a calendar month
    EXPECT_EQ(state.quick_unlock().path, folder.path() / "quick-unlock.json");
    state.set_password_every(PasswordEvery::Week);
    // Seven days of 86400 s are 604800. The configuration is asked for again after the change, and
    // the new period shows without building a new account state.
    EXPECT_EQ(state.quick_unlock().password_period, 604800u);
}

}  // namespace
}  // namespace kestrava::settings
