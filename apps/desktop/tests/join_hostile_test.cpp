// Sign-in, creation and recovery against a stand-in that answers badly or refuses: weak and
// excessive key derivations, accounts that are not the one asked for, echoes that drift, and
// the recovery's refusals before anything is sent; and a recovery whose local install failed
// after the service completed it.
#include <gtest/gtest.h>

#include "join/complete_recovery.hpp"
#include "join/sign_in.hpp"
#include "join/start_recovery.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item_id.hpp"

namespace kestrava::account {
namespace {

using testing::Computer;
using testing::JoinServiceTest;

const std::string kPassword = "tundra violet harbour 41";
// Expected where the client rejects what an answer contains. A wrong recovery code is compared
// with invalid_credentials instead, so the two outcomes cannot be mistaken for each other.
const CallError kInvalid = CallError::of_code("invalid_response");

bool nothing_installed(const Computer& c) {
    return !std::filesystem::exists(c.data() / "device.json") &&
           !std::filesystem::exists(c.data() / "vault.sqlite");
}

class HostileTest : public JoinServiceTest {
  protected:
    // An account made on its own computer, with its two codes.
    struct Made {
        std::string email;
        vault::AccountKey key;
        vault::RecoveryCode recovery;
    };
    // Takes the codes from the vault that sign-up opened, as a user would read them there. The
    // account's computer is then the last one in `computers`, which a later test relies on.
    Made make(const std::string& email) {
        Computer& c = computer();
        auto opened = sign_up(c, email, kPassword);
        // EXPECT rather than ASSERT, because the ASSERT macros contain a plain return and do not
        // compile in a function that returns a value.
        EXPECT_TRUE(opened);
        Made m{email, {}, {}};
        auto items = vault::db::list_items(*opened, vault::db::ItemFilter::All);
        for (const auto& item : *items) {
            // std::get throws for any other kind of content, so this loop depends on a new vault
            // holding account codes and nothing else.
            const auto text = std::get<vault::AccountCode>(item.content).code.view();
            // Both prefixes are tried on every item, so the order in which the vault lists them
            // does not matter.
            if (auto k = vault::parse_key_code("C1", text)) m.key = *k;
            if (auto r = vault::parse_key_code("R1", text)) m.recovery = *r;
        }
        return m;
    }
    // A started recovery on `c` with no wait.
    void start(Computer& c, const Made& m) {
        // Set before the recovery begins, so that a test can call finish_recovery straight after
        // start().
        standin->set_recovery_delay(0);
        ASSERT_TRUE(join::send_recovery_code_email(*c.state->service.client, m.email, true));
        join::RecoveryStart s{m.email, *standin->mail_code(m.email, "recovery"), &m.recovery, std::nullopt};
        ASSERT_TRUE(join::start_recovery(*c.state, s));
    }
};

TEST_F(HostileTest, SignInRefusesWeakExcessiveAndForeignAnswers) {
    const Made m = make("ana@example.com");
    // Puts a second account on the service, so that `m` is not the only one an answer could belong
    // to.
    make("bo@example.com");
    struct Case {
        const char* name;
        const char* mode;
        nlohmann::json settings;
        // Bad derivation settings must be refused before a challenge is requested. A wrong account
        // or wrong keys show up only later, when the challenge has already gone out.
        bool challenge_sent;
    };
    // 19455 KiB is one below the accepted minimum. The one-pass and no-lanes rows use exactly
    // 19456, so that memory passes and only the other setting can be the cause of the refusal.
    const Case cases[] = {
        {"memory below", "weak_kdf", {{"memoryKib", 19455}}, false},
        {"one pass", "weak_kdf", {{"memoryKib", 19456}, {"iterations", 1}}, false},
        {"no lanes", "weak_kdf", {{"memoryKib", 19456}, {"parallelism", 0}}, false},
        {"excessive work", "oversized_kdf", nlohmann::json::object(), false},
        {"65 passes fail at the derivation",
         "oversized_kdf",
         {{"memoryKib", 19456}, {"iterations", 65}, {"parallelism", 1}},
         false},
        {"another account", "foreign_session", nlohmann::json::object(), true},
        {"other keys", "swapped_keys", {{"in", "signin"}}, true},
        {"other key derivation", "swapped_keys", {{"in", "signin"}, {"what", "kdf"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's mode and requests are dropped first, so the challenge count below
        // belongs to this case alone.
        standin->clear_hostile();
        standin->hostile(c.mode, c.settings);
        standin->reset_requests();
        Computer& here = computer();
        // Password and account key are both right, so the refusal can come only from the altered
        // answer.
        auto result = join::sign_in(*here.state, m.email, vault::SecretString(kPassword), m.key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kInvalid);
        EXPECT_EQ(count("POST", "v1/auth/challenges") > 0, c.challenge_sent);
        EXPECT_TRUE(nothing_installed(here));
    }
    standin->clear_hostile();
    Computer& fine = computer();
    EXPECT_TRUE(join::sign_in(*fine.state, m.email, vault::SecretString(kPassword), m.key));
}

TEST_F(HostileTest, AccountIdOfTheWrongLengthFailsThePrelogin) {
    const Made m = make("ana@example.com");
    // One byte either side of 16. The id is written with two characters a byte, so 15 gives 30
    // sevens and 17 gives 34; seven is a valid hex digit, which leaves the length as the only
    // defect.
    for (const std::size_t size : {15u, 17u}) {
        SCOPED_TRACE(size);
        standin->reset_requests();
        standin::ScriptedAnswer a;
        a.method = "POST";
        a.path = "v1/auth/prelogin";
        // The derivation settings are acceptable ones, with memory at the minimum and two passes,
        // so they cannot be what gets this answer refused.
        a.body = nlohmann::json{
            {"accountId", std::string(size * 2, '7')},
            {"kdf",
             {{"salt", standin::b64url(std::vector<std::uint8_t>(16, 1))},
              {"memoryKib", 19456},
              {"iterations", 2},
              {"parallelism",
               1}}}}.dump();
        standin->script(a);
        Computer& here = computer();
        auto result = join::sign_in(*here.state, m.email, vault::SecretString(kPassword), m.key);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kInvalid);
        EXPECT_EQ(count("POST", "v1/auth/challenges"), 0u);
    }
}

TEST_F(HostileTest, SignInWithAVaultPresentSendsNothing) {
    Computer& here = computer();
    std::filesystem::create_directories(here.data());
    // The content is no database, so the file's presence alone must stop the sign-in. Reading the
    // same "x" back at the end shows that it was not replaced.
    testing_support::write_file(here.data() / "vault.sqlite", "x");
    standin->reset_requests();
    auto result =
        join::sign_in(*here.state, "ana@example.com", vault::SecretString(kPassword), vault::AccountKey{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CallError::internal());
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(testing_support::read_file(here.data() / "vault.sqlite"), "x");
}

TEST_F(HostileTest, CreationEchoDriftInstallsNothing) {
    // Gives every round its own address, drift0, drift1 and so on, because the service may already
    // have registered the account whose echo the client then refuses.
    int n = 0;
    for (const char* what : {"id", "version+1", "keyset-byte", "keyset-extra", "salt", "keys"}) {
        SCOPED_TRACE(what);
        standin->hostile("echo_drift", {{"in", "creation"}, {"what", what}});
        Computer& here = computer();
        auto result = sign_up(here, "drift" + std::to_string(n++) + "@example.com", kPassword);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kInvalid);
        EXPECT_TRUE(nothing_installed(here));
    }
}

TEST_F(HostileTest, CreationRefusalsBeforeAnyRequest) {
    Computer& weak = computer();
    standin->reset_requests();
    // The mail code is made up, which does not matter here: the password check has to end the call
    // before the code could be sent.
    auto short_one =
        join::create_account(*weak.state, vault::SecretString("abcdefgh1"), "a@b.co", "123456", true);
    ASSERT_FALSE(short_one);
    EXPECT_EQ(short_one.error(), CallError::weak_password());
    Computer& taken = computer();
    std::filesystem::create_directories(taken.data());
    testing_support::write_file(taken.data() / "vault.sqlite", "x");
    auto present =
        join::create_account(*taken.state, vault::SecretString(kPassword), "a@b.co", "123456", true);
    ASSERT_FALSE(present);
    EXPECT_EQ(present.error(), CallError::internal());
    // The log was reset once, before the first call, so this single check covers both refusals.
    EXPECT_TRUE(log().empty());
}

TEST_F(HostileTest, RecoveryRefusalsBeforeAnyRequest) {
    const Made m = make("ana@example.com");
    {
        Computer& none = computer();
        standin->reset_requests();
        // This computer has no started recovery either, yet the weak password is what gets
        // reported, so the password is checked first. The next call, with a good password, reaches
        // the no_recovery refusal.
        auto weak = join::finish_recovery(*none.state, vault::SecretString("abcdefgh1"), m.recovery, true);
        ASSERT_FALSE(weak);
        EXPECT_EQ(weak.error(), CallError::weak_password());
        auto missing = join::finish_recovery(*none.state, vault::SecretString(kPassword), m.recovery, true);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), CallError::of_code("no_recovery"));
        EXPECT_TRUE(log().empty());
    }
    {
        Computer& c = computer();
        start(c, m);
        // Set after start(), so that the recovery is under way and only the making of the new
        // device key fails. The empty log below shows that the key is made before the first
        // request.
        c.device_keys.fail.create = true;
        standin->reset_requests();
        auto result = join::finish_recovery(*c.state, vault::SecretString(kPassword), m.recovery, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, CallError::DeviceKeys);
        EXPECT_TRUE(log().empty());
    }
    // The expected e-mail: ASCII letter case is the same address, other case is not.
    struct Case {
        const char* expected;
        bool accepted;
    };
    // Only the first row differs from the account's address in ASCII case alone. The trailing
    // space is not trimmed and the accented letter is not folded, so both of those are refused.
    const Case cases[] = {{"ANA@EXAMPLE.COM", true}, {"ana@example.com ", false}, {"ana@exámple.com", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Computer& here = computer();
        ASSERT_TRUE(join::send_recovery_code_email(*here.state->service.client, m.email, false));
        const auto code = standin->mail_code(m.email, "recovery");
        // Sending the mail is itself a request, so the log is emptied after it and then shows only
        // what start_recovery sends.
        standin->reset_requests();
        join::RecoveryStart s{m.email, *code, &m.recovery, std::string(c.expected)};
        auto result = join::start_recovery(*here.state, s);
        EXPECT_EQ(result.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(result.error(), CallError::internal());
            EXPECT_TRUE(log().empty());
        }
    }
}

TEST_F(HostileTest, TheServiceChecksTheRecoveryProofs) {
    const Made m = make("ana@example.com");
    vault::RecoveryCode wrong = m.recovery;
    // Flipping the lowest bit of the first byte gives a code of the right size that differs in one
    // bit, so the proof made from it cannot match.
    wrong.data()[0] ^= 1;
    Computer& c = computer();
    standin->set_recovery_delay(0);
    ASSERT_TRUE(join::send_recovery_code_email(*c.state->service.client, m.email, true));
    // The steps of start() are written out here because that helper asserts success, while this
    // attempt has to be refused.
    join::RecoveryStart s{m.email, *standin->mail_code(m.email, "recovery"), &wrong, std::nullopt};
    auto refused = join::start_recovery(*c.state, s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CallError::of_code("invalid_credentials"));
    EXPECT_FALSE(std::filesystem::exists(c.data() / "recovery.json"));

    start(c, m);
    // The recovery was started with the right code, so the wrong one is caught at the finish,
    // before the completing request is sent.
    auto finish = join::finish_recovery(*c.state, vault::SecretString(kPassword), wrong, true);
    ASSERT_FALSE(finish);
    EXPECT_EQ(finish.error(), CallError::of_code("invalid_credentials"));
    EXPECT_EQ(count("POST", "v1/account/recovery/complete"), 0u);
}

TEST_F(HostileTest, CompletionRefusesWeakParametersAndDrift) {
    const Made m = make("ana@example.com");
    {
        Computer& c = computer();
        start(c, m);
        standin->hostile("weak_kdf", {{"memoryKib", 19455}});
        // Sign-up and the start of the recovery may have asked for challenges of their own, so the
        // count has to begin here.
        standin->reset_requests();
        auto result = join::finish_recovery(*c.state, vault::SecretString(kPassword), m.recovery, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kInvalid);
        EXPECT_EQ(count("POST", "v1/auth/challenges"), 0u);
        // Cleared before the next block, whose start() needs honest answers.
        standin->clear_hostile();
    }
    {
        Computer& c = computer();
        start(c, m);
        // Here the weak settings sit in the recovery keyset answer instead, and the refusal must
        // still come before the account is changed by the completing request.
        standin->hostile("weak_kdf", {{"in", "recovery-keyset"}});
        auto result = join::finish_recovery(*c.state, vault::SecretString(kPassword), m.recovery, true);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kInvalid);
        EXPECT_EQ(count("POST", "v1/account/recovery/complete"), 0u);
        standin->clear_hostile();
    }
    for (const char* what : {"id", "version+1", "keyset-byte", "keyset-extra", "salt"}) {
        SCOPED_TRACE(what);
        const Made fresh = make(std::string("drift-") + (what[0] == 'k' ? what + 7 : what) + "@example.com");
        Computer& c = computer();
        start(c, fresh);
        standin->hostile("echo_drift", {{"in", "recovery"}, {"what", what}});
        auto result = join::finish_recovery(*c.state, vault::SecretString(kPassword), fresh.recovery, true);
        standin->clear_hostile();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kInvalid);
        EXPECT_TRUE(nothing_installed(c));
    }
}

TEST_F(HostileTest, AFailedInstallAfterCompletionIsResumedWithoutARequest) {
    const Made m = make("ana@example.com");
    Computer& c = computer();
    start(c, m);
    // device.json cannot be replaced while a folder holds its name.
    std::filesystem::create_directories(c.data() / "device.json" / "x");
    auto failed = join::finish_recovery(*c.state, vault::SecretString(kPassword), m.recovery, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, CallError::DeviceKeys);
    EXPECT_FALSE(std::filesystem::exists(c.data() / "vault.sqlite"));

    std::filesystem::remove_all(c.data() / "device.json");
    standin->reset_requests();
    // A different password is passed on purpose. The service already holds the one from the first
    // attempt, so resuming must finish that recovery and not begin another; the sign-in at the end
    // uses kPassword to prove it.
    auto resumed =
        join::finish_recovery(*c.state, vault::SecretString("any other password 12"), m.recovery, true);
    ASSERT_TRUE(resumed) << resumed.error().diagnostic();
    EXPECT_TRUE(log().empty());
    // The account key for the last sign-in is read from the resumed vault and not taken from `m`,
    // so that sign-in also shows that the installed key is the one the service accepts.
    vault::AccountKey new_key;
    auto items = vault::db::list_items(*resumed, vault::db::ItemFilter::All);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    for (const auto& item : *items) {
        if (auto k = vault::parse_key_code("C1", std::get<vault::AccountCode>(item.content).code.view()))
            new_key = *k;
    }
    Computer& other = computer();
    EXPECT_TRUE(join::sign_in(*other.state, m.email, vault::SecretString(kPassword), new_key));
}

// A sign-in cut short after the service registered its device (here the install fails once the
// login was answered, as when the program is killed then) leaves no stranger on the account: the
// next sign-in from the same folder presents the same device, which then works.
TEST_F(HostileTest, ASignInCutShortLeavesItsDeviceToTheNextSignIn) {
    const Made m = make("ana@example.com");
    // Must be taken before the next computer() call, while the last entry is still the computer
    // that made the account.
    Computer& first = *computers.back();
    // Asks the service through the first computer's session, so the list does not depend on how
    // the second computer fares. Sorting lets two lists be compared whatever order the service
    // uses.
    const auto devices = [&] {
        std::string token;
        {
            // The token is copied under the lock and the block ends before the request, so the
            // mutex is not held during network work.
            std::lock_guard lock(first.state->sessions.mutex);
            token = std::string(first.state->sessions.entry->session.token.view());
        }
        const nlohmann::json listed = standin->get("v1/devices?locale=en", token).json();
        std::vector<std::string> ids;
        for (const auto& d : listed["devices"]) ids.push_back(d["id"].get<std::string>());
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    ASSERT_EQ(devices().size(), 1u);

    Computer& here = computer();
    // device.json cannot be written while a folder holds its name.
    std::filesystem::create_directories(here.data() / "device.json" / "x");
    auto cut = join::sign_in(*here.state, m.email, vault::SecretString(kPassword), m.key);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, CallError::DeviceKeys);
    const auto registered = devices();
    ASSERT_EQ(registered.size(), 2u) << "the service took the device before the install failed";

    std::filesystem::remove_all(here.data() / "device.json");
    // The spaces around the address must not make it look like another account, or the kept device
    // would not be found again.
    auto again = join::sign_in(*here.state, " " + m.email + " ", vault::SecretString(kPassword), m.key);
    ASSERT_TRUE(again) << again.error().diagnostic();
    // Compares the ids and not just their number, so swapping one device for another would fail
    // too.
    EXPECT_EQ(devices(), registered) << "the same device again, not a second one";
    EXPECT_FALSE(std::filesystem::exists(here.data() / "joining-device.json"));
    {
        std::lock_guard lock(here.state->sessions.mutex);
        // Dropping the cached session forces the call below to obtain a new one with the installed
        // device key. The lock's block ends before that call, which works on the same state.
        here.state->sessions.entry.reset();
    }
    auto session = obtain_service_session(*here.state);
    EXPECT_TRUE(session) << "the kept device key is the one installed";
}

// A kept device that was removed from the account meanwhile is not presented again: a fresh one
// signs in instead.
TEST_F(HostileTest, AKeptDeviceRemovedMeanwhileGivesWayToAFreshOne) {
    const Made m = make("ana@example.com");
    Computer& here = computer();
    std::filesystem::create_directories(here.data() / "device.json" / "x");
    // This attempt fails at the install, after the login, and so leaves a kept device behind for
    // the second one.
    ASSERT_FALSE(join::sign_in(*here.state, m.email, vault::SecretString(kPassword), m.key));
    std::string kept_id;
    for (const auto& r : standin->requests())
        if (r.target.ends_with("v1/auth/login")) kept_id = nlohmann::json::parse(r.body)["device"]["id"];
    ASSERT_FALSE(kept_id.empty());
    // The id is taken from the login request itself, so what gets revoked is the device this
    // computer will present next.
    standin->revoke_device(vault::parse_item_id(kept_id)->bytes);
    std::filesystem::remove_all(here.data() / "device.json");
    standin->reset_requests();
    auto again = join::sign_in(*here.state, m.email, vault::SecretString(kPassword), m.key);
    ASSERT_TRUE(again) << again.error().diagnostic();
    std::vector<std::string> presented;
    for (const auto& r : standin->requests())
        if (r.target.ends_with("v1/auth/login"))
            presented.push_back(nlohmann::json::parse(r.body)["device"]["id"]);
    // The first login offers the kept device and is turned down; the second, within the same
    // sign_in call, offers a new one.
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[0], kept_id);
    EXPECT_NE(presented[1], kept_id);
    EXPECT_FALSE(std::filesystem::exists(here.data() / "joining-device.json"));
}

}  // namespace
}  // namespace kestrava::account
