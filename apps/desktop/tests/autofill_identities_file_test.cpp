// The identities file as the running application writes it: the AutoFill link started on real
// globals with its container in a private runtime folder, a real vault installed in the session,
// and the file read back after each change of the session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

#include "autofill/autofill_start.hpp"
#include "command_test_support.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "session_fixture.hpp"

namespace kestrava::autofill {
namespace {

using testing_support::GlobalCounter;
using testing_support::login_item;
using testing_support::test_id;

class AutofillIdentitiesFile : public testing_support::SessionTest {
  protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr) saved_runtime_ = old;
        std::filesystem::create_directories(runtime_.path() / "run");
        std::filesystem::permissions(runtime_.path() / "run", std::filesystem::perms(0700));
        setenv("XDG_RUNTIME_DIR", (runtime_.path() / "run").c_str(), 1);
        SessionTest::SetUp();
        start_autofill(*globals, {});
        writes_ = std::make_unique<GlobalCounter>(*globals, Published::kGlobalName);
    }
    void TearDown() override {
        writes_.reset();
        SessionTest::TearDown();
        if (saved_runtime_)
            setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    std::filesystem::path file() const {
        return runtime_.path() / "run" / "com.tormavelink.kestrava" / "autofill-identities.json";
    }
    // The user names the file publishes; "missing" when there is no file.
    std::set<std::string> published_users() const {
        if (!std::filesystem::exists(file())) return {"missing"};
        std::set<std::string> users;
        const auto tree = nlohmann::json::parse(testing_support::read_file(file()));
        for (const auto& entry : tree.at("identities")) users.insert(entry.at("user").get<std::string>());
        return users;
    }
    template <typename F>
    void change_vault(F&& change) {
        auto v = current().vault;
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->with_unlocked([&](vault::db::OpenVault& open) { return change(open); }).has_value());
        session::notify_vault_changed(*globals);
    }

    testing_support::TempFolder runtime_;
    std::optional<std::string> saved_runtime_;
    std::unique_ptr<GlobalCounter> writes_;
};

TEST_F(AutofillIdentitiesFile, LiveAndArchivedLoginsArePublishedTrashedOnesAreNot) {
    auto archived = login_item(3, "Archived", "cy", {"https://archive.example.org"}, "pw-cy");
    archived.archived_at = 1'700'000'000'500;
    auto v = make_vault({login_item(1, "Example", "ana", {"https://example.com"}, "pw-ana"),
                         login_item(2, "Old", "bea", {"https://old.example.net"}, "pw-bea"), archived});
    ASSERT_TRUE(vault::db::mark_item_trashed(v, test_id(2), 1'700'000'000'600).has_value());
    session::adopt_account_items(*globals, std::move(v));

    EXPECT_EQ(published_users(), (std::set<std::string>{"ana", "cy"}));
    EXPECT_EQ(testing_support::mode_of(file()), 0600u);
    const std::string text = testing_support::read_file(file());
    EXPECT_EQ(text.find("pw-"), std::string::npos) << "no password in the published file";

    // Trashing a published login takes it out at the next publication.
    change_vault([](vault::db::OpenVault& open) {
        return vault::db::mark_item_trashed(open, test_id(1), 1'700'000'000'700);
    });
    EXPECT_EQ(published_users(), (std::set<std::string>{"cy"}));
}

TEST_F(AutofillIdentitiesFile, UnchangedVaultIsWrittenOnce) {
    EXPECT_EQ(published_users(), (std::set<std::string>{"missing"})) << "nothing before an unlock";
    session::adopt_account_items(*globals,
                                 make_vault({login_item(1, "Example", "ana", {"https://example.com"})}));
    ASSERT_EQ(published_users(), (std::set<std::string>{"ana"}));
    EXPECT_EQ(writes_->count, 1);

    // Gone from disk, it is not written again while what it would say is the same: not on a
    // change that leaves the identities alone, not on a lock, not on an unlock of the same items.
    std::filesystem::remove(file());
    change_vault([](vault::db::OpenVault& open) {
        return vault::db::save_item(open, login_item(4, "A note-like login", "", {}, ""));
    });
    session::lock_session(*globals);
    session::adopt_account_items(*globals,
                                 make_vault({login_item(1, "Example", "ana", {"https://example.com"})}));
    EXPECT_EQ(published_users(), (std::set<std::string>{"missing"}));
    EXPECT_EQ(writes_->count, 1);

    // A new user name is a change: written whole again.
    change_vault([](vault::db::OpenVault& open) {
        return vault::db::save_item(open, login_item(5, "Second", "bob", {"https://example.com"}));
    });
    EXPECT_EQ(published_users(), (std::set<std::string>{"ana", "bob"}));
    EXPECT_EQ(writes_->count, 2);
}

// The command the AutoFill page shows runs as it reads: the program's path quoted for the shell,
// whatever it holds.
TEST(AutofillTryCommand, ThePathIsQuotedForTheShell) {
    const std::string request = R"(echo '{"entry": "credential_list", "sites": ["https://example.com"]}' | )";
    struct Case {
        const char* name;
        std::filesystem::path program;
        std::string quoted;
    };
    const Case cases[] = {
        {"plain", "/opt/kestrava/bin/KestravaAutoFill", "'/opt/kestrava/bin/KestravaAutoFill'"},
        {"a space", "/home/ana/My Apps/KestravaAutoFill", "'/home/ana/My Apps/KestravaAutoFill'"},
        {"a quote and a dollar", "/home/ana's $HOME/KestravaAutoFill",
         "'/home/ana'\\''s $HOME/KestravaAutoFill'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(autofill_try_command(c.program), request + c.quoted);
    }
}

}  // namespace
}  // namespace kestrava::autofill
