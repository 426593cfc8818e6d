// A sign-up and a recovery cut short against the stand-in: the answer lost after the service
// acted, or the request lost before it did. The retry in the same run and the next start from
// the same data folder both end signed in to the same account, with the codes that were made
// for it, and no device is left on the account that nobody holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <set>

#include "files/private_files.hpp"
#include "join/complete_recovery.hpp"
#include "join/pending_join.hpp"
#include "join/sign_in.hpp"
#include "join/start_recovery.hpp"
#include "join/stored_recovery.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/platform/key_store.hpp"
#include "kestrava/platform/stored_keys.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/vault_database.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "temp_folder.hpp"

namespace kestrava::account {
namespace {

using testing::Computer;
using testing::JoinServiceTest;

const std::string kCutPassword = "tundra violet harbour 41";
const std::string kCutNewPassword = "meadow copper lantern 77";

// The account's two codes as its own items hold them.
struct KeptCodes {
    std::optional<vault::AccountKey> key;
    std::optional<vault::RecoveryCode> recovery;
};

KeptCodes kept_codes_in(vault::db::OpenVault& opened) {
    KeptCodes out;
    auto items = vault::db::list_items(opened, vault::db::ItemFilter::All);
    EXPECT_TRUE(items);
    if (!items) return out;
    for (const auto& item : *items) {
        const auto* code = std::get_if<vault::AccountCode>(&item.content);
        if (code == nullptr) continue;
        if (auto k = vault::parse_key_code("C1", code->code.view())) out.key = *k;
        if (auto r = vault::parse_key_code("R1", code->code.view())) out.recovery = *r;
    }
    return out;
}

// A key store that outlives the process using it, as the user's keyring does: one file a key in
// a folder of its own.
class KeyringFolder final : public platform::KeyStore {
  public:
    explicit KeyringFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
    }
    std::expected<void, std::string> store(std::string_view tag, const vault::SecretString& value) override {
        const std::string text(value.view());
        if (!files::write_private_file(path(tag), text)) return std::unexpected(std::string("not written"));
        return {};
    }
    std::expected<std::optional<vault::SecretString>, std::string> lookup(std::string_view tag) override {
        const auto text = files::read_whole_file(path(tag));
        if (!text) return std::optional<vault::SecretString>{};
        return std::optional<vault::SecretString>(vault::SecretString(*text));
    }
    std::expected<void, std::string> remove(std::string_view tag) override {
        std::error_code ec;
        std::filesystem::remove(path(tag), ec);
        return {};
    }

  private:
    std::filesystem::path path(std::string_view tag) const {
        std::string name;
        for (const unsigned char c : tag) name += std::isalnum(c) ? char(c) : '_';
        return folder_ / (name + "-" + std::to_string(std::hash<std::string_view>{}(tag)));
    }
    std::filesystem::path folder_;
};

// A program's account state over `data` whose device keys live in the keyring folder `keys`.
struct KeyringProgram {
    KeyringFolder keyring;
    platform::StoredDeviceKeys device_keys{keyring};
    platform::FakeEnclaveKeys enclave;
    std::shared_ptr<AccountState> state;
    KeyringProgram(const std::filesystem::path& data, const std::filesystem::path& keys,
                   const std::string& url)
        : keyring(keys) {
        ServiceSetup setup;
        setup.client = sync::ServiceClient::create(url, "test").value();
        setup.new_kdf = vault::kMinServiceKdfParams;
        setup.uptime = [] { return std::chrono::nanoseconds(std::chrono::seconds(500)); };
        state = std::make_shared<AccountState>(data, settings::PasswordEvery{}, enclave, device_keys, nullptr,
                                               std::move(setup));
    }
};

enum class CutThen { SameCall, RetryInTheSameRun, NextStart };

std::string then_name(CutThen then) {
    return then == CutThen::SameCall            ? "same-call"
           : then == CutThen::RetryInTheSameRun ? "retry"
                                                : "next-start";
}

class CutShortTest : public JoinServiceTest {
  protected:
    void lose_next_answer(const std::string& path) {
        standin::ScriptedAnswer lost;
        lost.method = "POST";
        lost.path = path;
        lost.lose_answer = true;
        standin->script(lost);
    }
    // The next request never reaches the service: its answer is cut short before the service sees it.
    void drop_next_request(const std::string& path) {
        standin::ScriptedAnswer cut;
        cut.method = "POST";
        cut.path = path;
        cut.body = "{\"error\":";
        cut.cut_after = 3;
        standin->script(cut);
    }
    // Another program started from `c`'s data folder, with the same key stores.
    std::shared_ptr<AccountState> restart(Computer& c) {
        auto client = sync::ServiceClient::create(standin->url(), "test");
        EXPECT_TRUE(client);
        c.state = testing::make_account_state(c.data(), c.enclave, c.device_keys, *client);
        return c.state;
    }
    std::string mail_code_for(const std::string& email) {
        const auto sent = standin->call("POST", "v1/auth/email-codes", {{"email", email}, {"locale", "en"}});
        EXPECT_EQ(sent.status, 204) << sent.body;
        return standin->mail_code(email).value_or("");
    }
    // The devices the service lists for the account, signed in on a computer of its own.
    std::vector<std::string> devices_of(const std::string& email, const std::string& password,
                                        const vault::AccountKey& key) {
        Computer& other = computer();
        auto opened = join::sign_in(*other.state, email, vault::SecretString(password), key);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().diagnostic());
        if (!opened) return {};
        const std::string own = vault::item_id_text(vault::ItemId{opened->account.device_id});
        std::string token;
        {
            std::lock_guard lock(other.state->sessions.mutex);
            token = std::string(other.state->sessions.entry->session.token.view());
        }
        std::vector<std::string> ids;
        const nlohmann::json listed = standin->get("v1/devices?locale=en", token).json();
        for (const auto& d : listed["devices"])
            if (d["id"].get<std::string>() != own) ids.push_back(d["id"].get<std::string>());
        return ids;
    }
    // The distinct values of `key` in the bodies sent to `path`.
    std::set<std::string> sent_values(std::string_view path, const char* key) const {
        std::set<std::string> out;
        for (const auto& r : standin->requests())
            if (r.method == "POST" && r.target.ends_with(path))
                out.insert(nlohmann::json::parse(r.body)[key]);
        return out;
    }
    bool kept(const Computer& c) const { return std::filesystem::exists(c.data() / "joining-account.json"); }
};

TEST_F(CutShortTest, ASignUpWhoseAnswerWasLostEndsSignedIn) {
    for (const CutThen then : {CutThen::SameCall, CutThen::RetryInTheSameRun, CutThen::NextStart}) {
        SCOPED_TRACE(then_name(then));
        const std::string email = then_name(then) + "@example.com";
        Computer& c = computer();
        const std::string code = mail_code_for(email);
        standin->reset_requests();
        lose_next_answer("v1/account");
        // The service is out of reach right after: nothing can finish in this call.
        if (then != CutThen::SameCall) drop_next_request("v1/auth/sessions");
        auto first = join::create_account(*c.state, vault::SecretString(kCutPassword), email, code, true);
        std::optional<vault::db::OpenVault> opened;
        if (then == CutThen::SameCall) {
            ASSERT_TRUE(first) << first.error().diagnostic();
            opened = std::move(*first);
        } else {
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error(), CallError::offline());
            EXPECT_TRUE(kept(c));
            EXPECT_FALSE(std::filesystem::exists(c.data() / "vault.sqlite"));
        }
        if (then == CutThen::RetryInTheSameRun) {
            auto again = join::create_account(*c.state, vault::SecretString(kCutPassword), email, code, true);
            ASSERT_TRUE(again) << again.error().diagnostic();
            opened = std::move(*again);
        } else if (then == CutThen::NextStart) {
            auto state = restart(c);
            auto finished = join::finish_pending_join(*state);
            ASSERT_TRUE(finished) << finished.error().diagnostic();
            ASSERT_TRUE(*finished);
            EXPECT_EQ((*finished)->kind, join::PendingJoin::Kind::SignUp);
            opened = std::move((*finished)->vault);
        }
        EXPECT_FALSE(kept(c));
        const auto ids = sent_values("v1/account", "accountId");
        ASSERT_EQ(ids.size(), 1u) << "one account only";
        EXPECT_EQ(vault::item_id_text(vault::ItemId{opened->account.id}), *ids.begin());
        const KeptCodes codes = kept_codes_in(*opened);
        ASSERT_TRUE(codes.key && codes.recovery);
        EXPECT_EQ(devices_of(email, kCutPassword, *codes.key),
                  std::vector<std::string>{vault::item_id_text(vault::ItemId{opened->account.device_id})});
    }
}

TEST_F(CutShortTest, ASignUpThatNeverReachedTheServiceIsSentAgainAtTheNextStart) {
    Computer& c = computer();
    const std::string email = "ana@example.com";
    const std::string code = mail_code_for(email);
    drop_next_request("v1/account");
    auto cut = join::create_account(*c.state, vault::SecretString(kCutPassword), email, code, true);
    ASSERT_FALSE(cut);
    ASSERT_TRUE(kept(c));

    auto state = restart(c);
    standin->reset_requests();
    auto finished = join::finish_pending_join(*state);
    ASSERT_TRUE(finished) << finished.error().diagnostic();
    ASSERT_TRUE(*finished);
    EXPECT_EQ(log(), (std::vector<std::string>{"POST v1/auth/challenges", "POST v1/auth/sessions",
                                               "POST v1/account"}));
    EXPECT_FALSE(kept(c));
    const KeptCodes codes = kept_codes_in((*finished)->vault);
    ASSERT_TRUE(codes.key);
    EXPECT_EQ(
        devices_of(email, kCutPassword, *codes.key),
        std::vector<std::string>{vault::item_id_text(vault::ItemId{(*finished)->vault.account.device_id})});
}

TEST_F(CutShortTest, ARefusedSignUpKeepsNothingAndAFailingKeyStoreSendsNothing) {
    Computer& c = computer();
    const std::string email = "ana@example.com";
    const std::string code = mail_code_for(email);
    auto refused = join::create_account(*c.state, vault::SecretString(kCutPassword), email, "000000", true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CallError::of_code("invalid_code"));
    EXPECT_FALSE(kept(c));

    c.device_keys.fail.seal = true;
    standin->reset_requests();
    auto unkept = join::create_account(*c.state, vault::SecretString(kCutPassword), email, code, true);
    ASSERT_FALSE(unkept);
    EXPECT_EQ(unkept.error().kind, CallError::DeviceKeys);
    EXPECT_EQ(count("POST", "v1/account"), 0u);
    EXPECT_FALSE(kept(c));
}

// The program killed while the service holds its sign-up: another process does the sign-up with
// its device keys in a keyring folder that outlives it, and is killed once the request is there;
// then the service takes the account. The next start from the same data folder and keyring
// finishes it: the same account, the codes that were made for it open it, no stray device.
TEST_F(CutShortTest, ASignUpWhoseProgramWasKilledIsFinishedAtTheNextStart) {
    const std::string email = "killed@example.com";
    const std::string code = mail_code_for(email);
    testing_support::TempFolder folder;
    const auto data = folder.path() / "data";
    const auto keys = folder.path() / "keyring";
    standin::ScriptedAnswer held;
    held.method = "POST";
    held.path = "v1/account";
    held.hold = "sign-up";
    standin->script(held);
    standin->reset_requests();
    const pid_t child = ::fork();
    if (child == 0) {
        KeyringProgram program(data, keys, standin->url());
        (void)join::create_account(*program.state, vault::SecretString(kCutPassword), email, code, true);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const bool sent = testing::wait_until([&] { return count("POST", "v1/account") == 1u; });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the sign-up ended before the kill: " << status;
    standin->release("sign-up");
    const auto ids = sent_values("v1/account", "accountId");
    ASSERT_EQ(ids.size(), 1u);
    // The service took it: the e-mail now belongs to the account the request made.
    ASSERT_TRUE(testing::wait_until([&] {
        const auto answer = standin->call("POST", "v1/auth/prelogin", {{"email", email}});
        return answer.status == 200 && answer.json().value("accountId", std::string()) == *ids.begin();
    }));
    EXPECT_TRUE(std::filesystem::exists(data / "joining-account.json"));
    EXPECT_FALSE(std::filesystem::exists(data / "vault.sqlite"));

    KeyringProgram next(data, keys, standin->url());
    standin->reset_requests();
    auto finished = join::finish_pending_join(*next.state);
    ASSERT_TRUE(finished) << finished.error().diagnostic();
    ASSERT_TRUE(*finished);
    EXPECT_EQ((*finished)->kind, join::PendingJoin::Kind::SignUp);
    EXPECT_EQ(count("POST", "v1/account"), 0u) << "the service already held it";
    EXPECT_FALSE(std::filesystem::exists(data / "joining-account.json"));
    EXPECT_EQ(vault::item_id_text(vault::ItemId{(*finished)->vault.account.id}), *ids.begin());
    const KeptCodes codes = kept_codes_in((*finished)->vault);
    ASSERT_TRUE(codes.key && codes.recovery);
    EXPECT_EQ(
        devices_of(email, kCutPassword, *codes.key),
        std::vector<std::string>{vault::item_id_text(vault::ItemId{(*finished)->vault.account.device_id})});
}

// A finish at the next start that the service turns down for now, or that goes wrong on the
// way: each keeps the join, and the start after finishes it to the same account.
struct ForNow {
    const char* name;
    standin::ScriptedAnswer answer;
};

std::vector<ForNow> refusals_for_now() {
    const auto answer = [](const char* path, int status, std::string body, standin::Headers headers = {}) {
        standin::ScriptedAnswer a;
        a.method = "POST";
        a.path = path;
        a.status = status;
        a.body = std::move(body);
        a.headers = std::move(headers);
        return a;
    };
    standin::ScriptedAnswer cut = answer("v1/auth/sessions", 200, "{\"error\":");
    cut.cut_after = 3;
    return {
        {"rate-limited",
         answer("v1/auth/challenges", 429, R"({"error":"rate_limited"})", {{"Retry-After", "7"}})},
        {"unavailable", answer("v1/auth/challenges", 503, R"({"error":"unavailable"})")},
        {"timed-out", answer("v1/auth/sessions", 408, R"({"error":"timeout"})")},
        {"conflict", answer("v1/auth/sessions", 409, R"({"error":"already_exists"})")},
        {"refused-other", answer("v1/auth/sessions", 403, R"({"error":"forbidden"})")},
        {"fails-its-checks", answer("v1/auth/sessions", 200, R"({"account":{}})")},
        {"no-answer", cut},
    };
}

TEST_F(CutShortTest, ASignUpFinishRefusedForNowIsKeptAndTheStartAfterFinishesIt) {
    for (const auto& [name, refusal] : refusals_for_now()) {
        SCOPED_TRACE(name);
        const std::string email = std::string(name) + "@example.com";
        Computer& c = computer();
        const std::string code = mail_code_for(email);
        standin->reset_requests();
        lose_next_answer("v1/account");
        drop_next_request("v1/auth/sessions");
        ASSERT_FALSE(join::create_account(*c.state, vault::SecretString(kCutPassword), email, code, true));
        ASSERT_TRUE(kept(c));

        // The next start: the service turns the finish down.
        standin->script(refusal);
        auto second = join::finish_pending_join(*restart(c));
        ASSERT_FALSE(second) << "finished through the refusal";
        if (refusal.status == 429) {
            EXPECT_EQ(second.error(), CallError::of_code("rate_limited"));
            EXPECT_EQ(second.error().retry_after, std::chrono::seconds(7));
        }
        EXPECT_TRUE(kept(c)) << "the only copy of the account's keys went";
        EXPECT_FALSE(std::filesystem::exists(c.data() / "vault.sqlite"));

        // The start after: the same account, its own codes.
        auto third = join::finish_pending_join(*restart(c));
        ASSERT_TRUE(third) << third.error().diagnostic();
        ASSERT_TRUE(*third);
        EXPECT_FALSE(kept(c));
        const auto ids = sent_values("v1/account", "accountId");
        ASSERT_EQ(ids.size(), 1u) << "one account only";
        EXPECT_EQ(vault::item_id_text(vault::ItemId{(*third)->vault.account.id}), *ids.begin());
        const KeptCodes codes = kept_codes_in((*third)->vault);
        ASSERT_TRUE(codes.key && codes.recovery);
        EXPECT_EQ(
            devices_of(email, kCutPassword, *codes.key),
            std::vector<std::string>{vault::item_id_text(vault::ItemId{(*third)->vault.account.device_id})});
    }
}

// A sign-up that never reached the service is sent again at the next start: only an answer
// that refuses the request itself for good drops it; a rate limit or a failing service keeps
// it for the start after, which makes the account.
TEST_F(CutShortTest, ASignUpSentAgainIsDroppedOnlyWhenRefusedForGood) {
    const auto answer = [](int status, std::string body) {
        standin::ScriptedAnswer a;
        a.method = "POST";
        a.path = "v1/account";
        a.status = status;
        a.body = std::move(body);
        return a;
    };
    struct Case {
        const char* name;
        standin::ScriptedAnswer again;
        bool dropped;
    };
    const Case cases[] = {
        {"rate-limited", answer(429, R"({"error":"rate_limited"})"), false},
        {"failing", answer(500, R"({"error":"internal"})"), false},
        {"ids-taken", answer(409, R"({"error":"already_exists"})"), false},
        {"code-refused", answer(400, R"({"error":"invalid_code"})"), true},
        {"e-mail-taken", answer(409, R"({"error":"account_exists"})"), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string email = std::string(k.name) + "@example.com";
        Computer& c = computer();
        const std::string code = mail_code_for(email);
        drop_next_request("v1/account");
        ASSERT_FALSE(join::create_account(*c.state, vault::SecretString(kCutPassword), email, code, true));
        ASSERT_TRUE(kept(c));

        standin->script(k.again);
        auto second = join::finish_pending_join(*restart(c));
        EXPECT_EQ(kept(c), !k.dropped);
        if (k.dropped) {
            EXPECT_TRUE(!second || !*second);
            continue;
        }
        ASSERT_FALSE(second);
        auto third = join::finish_pending_join(*restart(c));
        ASSERT_TRUE(third) << third.error().diagnostic();
        ASSERT_TRUE(*third);
        EXPECT_FALSE(kept(c));
        const KeptCodes codes = kept_codes_in((*third)->vault);
        ASSERT_TRUE(codes.key);
        EXPECT_EQ(
            devices_of(email, kCutPassword, *codes.key),
            std::vector<std::string>{vault::item_id_text(vault::ItemId{(*third)->vault.account.device_id})});
    }
}

// A sign-up of one account left kept on this computer, then a sign-in to another: the sign-in
// stops before anything is sent until the person gives the kept sign-up up (its codes shown
// once more), then installs the other account and forgets it. The next start offers the
// installed account's lock screen; a kept sign-up beside an installed copy never goes first.
TEST_F(CutShortTest, ASignInToAnotherAccountGivesAKeptSignUpUpOnlyWhenChosen) {
    const std::string yara = "yara@example.com";
    Computer& other = computer();
    auto made = sign_up(other, yara, kCutPassword);
    ASSERT_TRUE(made) << made.error().diagnostic();
    const KeptCodes yaras = kept_codes_in(*made);
    ASSERT_TRUE(yaras.key);
    const std::string yara_id = vault::item_id_text(vault::ItemId{made->account.id});

    Computer& c = computer();
    const std::string xavier = "xavier@example.com";
    const std::string code = mail_code_for(xavier);
    drop_next_request("v1/account");
    ASSERT_FALSE(join::create_account(*c.state, vault::SecretString(kCutPassword), xavier, code, true));
    ASSERT_TRUE(kept(c));
    EXPECT_TRUE(join::kept_join_goes_first(c.data(), false));
    const auto kept_file = files::read_whole_file(c.data() / "joining-account.json");
    ASSERT_TRUE(kept_file);

    // What the person is shown: the kept e-mail and the two codes, as they type them.
    auto shown = join::kept_sign_up(*restart(c));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->email, xavier);
    const auto key = vault::parse_key_code(vault::kAccountKeyPrefix, shown->account_key.view());
    const auto recovery = vault::parse_key_code(vault::kRecoveryCodePrefix, shown->recovery_code.view());
    ASSERT_TRUE(key && recovery);
    const auto sealed = join::kept_pending_join(c.state->device_secrets);
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(*key == sealed->account_key);
    EXPECT_TRUE(*recovery == sealed->recovery_code);

    // Not chosen: nothing is sent, nothing forgotten.
    standin->reset_requests();
    auto stopped = join::sign_in(*c.state, yara, vault::SecretString(kCutPassword), *yaras.key);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CallError::of_code(std::string(join::kKeptSignUpCode)));
    EXPECT_TRUE(log().empty()) << log().front();
    EXPECT_TRUE(kept(c));

    // Chosen: Yara's account is installed and the kept sign-up goes.
    auto signed_in = join::sign_in(*c.state, yara, vault::SecretString(kCutPassword), *yaras.key, true);
    ASSERT_TRUE(signed_in) << signed_in.error().diagnostic();
    EXPECT_FALSE(kept(c));
    signed_in = std::unexpected(CallError::internal());  // closed, as at the end of a run

    // The next start: nothing to finish, the stored copy is Yara's and it opens first.
    auto state = restart(c);
    EXPECT_FALSE(join::kept_join_goes_first(c.data(), true));
    auto finished = join::finish_pending_join(*state);
    ASSERT_TRUE(finished) << finished.error().diagnostic();
    EXPECT_FALSE(*finished);
    auto stored = vault::db::open_vault_database(c.data() / "vault.sqlite");
    ASSERT_TRUE(stored);
    EXPECT_EQ(vault::item_id_text(vault::ItemId{stored->account.id}), yara_id);

    // A kept sign-up beside an installed copy (left by an older run) does not go first.
    ASSERT_TRUE(files::write_private_file(c.data() / "joining-account.json", *kept_file));
    EXPECT_FALSE(join::kept_join_goes_first(c.data(), true));
}

// A sign-in with the e-mail of the kept sign-up needs no choice: nothing else is lost.
TEST_F(CutShortTest, ASignInWithTheKeptSignUpsEmailAsksNothing) {
    const std::string email = "same@example.com";
    Computer& c = computer();
    const std::string code = mail_code_for(email);
    drop_next_request("v1/account");
    ASSERT_FALSE(join::create_account(*c.state, vault::SecretString(kCutPassword), email, code, true));
    ASSERT_TRUE(kept(c));
    auto wrong =
        join::sign_in(*c.state, " Same@Example.com ", vault::SecretString(kCutPassword), vault::AccountKey{});
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error(), CallError::of_code(std::string(join::kKeptSignUpCode)));
    EXPECT_TRUE(kept(c)) << "a failed sign-in forgets nothing";
}

class RecoveryCutShortTest : public CutShortTest {
  protected:
    struct Made {
        std::string email;
        vault::AccountKey key;
        vault::RecoveryCode recovery;
        std::string old_device;
    };
    Made make(const std::string& email) {
        Computer& c = computer();
        auto opened = sign_up(c, email, kCutPassword);
        EXPECT_TRUE(opened);
        if (!opened) return Made{email, {}, {}, {}};
        const KeptCodes codes = kept_codes_in(*opened);
        return Made{email, codes.key.value_or(vault::AccountKey{}),
                    codes.recovery.value_or(vault::RecoveryCode{}),
                    vault::item_id_text(vault::ItemId{opened->account.device_id})};
    }
    void start(Computer& c, const Made& m) {
        standin->set_recovery_delay(0);
        ASSERT_TRUE(join::send_recovery_code_email(*c.state->service.client, m.email, true));
        join::RecoveryStart s{m.email, *standin->mail_code(m.email, "recovery"), &m.recovery, std::nullopt};
        ASSERT_TRUE(join::start_recovery(*c.state, s));
    }
};

TEST_F(RecoveryCutShortTest, ARecoveryWhoseAnswerWasLostEndsSignedIn) {
    for (const CutThen then : {CutThen::SameCall, CutThen::RetryInTheSameRun, CutThen::NextStart}) {
        SCOPED_TRACE(then_name(then));
        const Made m = make(then_name(then) + "@example.com");
        Computer& c = computer();
        start(c, m);
        standin->reset_requests();
        lose_next_answer("v1/account/recovery/complete");
        if (then != CutThen::SameCall) drop_next_request("v1/auth/sessions");
        auto first = join::finish_recovery(*c.state, vault::SecretString(kCutNewPassword), m.recovery, true);
        std::optional<vault::db::OpenVault> opened;
        if (then == CutThen::SameCall) {
            ASSERT_TRUE(first) << first.error().diagnostic();
            opened = std::move(*first);
        } else {
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error(), CallError::offline()) << first.error().diagnostic();
            EXPECT_TRUE(kept(c));
        }
        if (then == CutThen::RetryInTheSameRun) {
            auto again =
                join::finish_recovery(*c.state, vault::SecretString(kCutNewPassword), m.recovery, true);
            ASSERT_TRUE(again) << again.error().diagnostic();
            opened = std::move(*again);
        } else if (then == CutThen::NextStart) {
            auto state = restart(c);
            auto finished = join::finish_pending_join(*state);
            ASSERT_TRUE(finished) << finished.error().diagnostic();
            ASSERT_TRUE(*finished);
            EXPECT_EQ((*finished)->kind, join::PendingJoin::Kind::Recovery);
            opened = std::move((*finished)->vault);
        }
        EXPECT_EQ(sent_values("v1/account/recovery/complete", "keyset").size(), 1u) << "completed once";
        EXPECT_FALSE(kept(c));
        EXPECT_FALSE(join::load_recovery(c.data()));
        const KeptCodes codes = kept_codes_in(*opened);
        ASSERT_TRUE(codes.key && codes.recovery);
        EXPECT_FALSE(*codes.key == m.key);
        EXPECT_FALSE(*codes.recovery == m.recovery);
        // The new codes and the new password open the account; this computer is its only device.
        EXPECT_EQ(devices_of(m.email, kCutNewPassword, *codes.key),
                  std::vector<std::string>{vault::item_id_text(vault::ItemId{opened->account.device_id})});
    }
}

TEST_F(RecoveryCutShortTest, ARecoveryFinishRefusedForNowIsKeptAndTheStartAfterFinishesIt) {
    for (const auto& [name, refusal] : refusals_for_now()) {
        SCOPED_TRACE(name);
        const Made m = make(std::string(name) + "@example.com");
        Computer& c = computer();
        start(c, m);
        standin->reset_requests();
        lose_next_answer("v1/account/recovery/complete");
        drop_next_request("v1/auth/sessions");
        ASSERT_FALSE(join::finish_recovery(*c.state, vault::SecretString(kCutNewPassword), m.recovery, true));
        ASSERT_TRUE(kept(c));

        standin->script(refusal);
        auto second = join::finish_pending_join(*restart(c));
        ASSERT_FALSE(second) << "finished through the refusal";
        EXPECT_TRUE(kept(c)) << "the only copy of the recovered account's keys went";

        auto third = join::finish_pending_join(*restart(c));
        ASSERT_TRUE(third) << third.error().diagnostic();
        ASSERT_TRUE(*third);
        EXPECT_EQ((*third)->kind, join::PendingJoin::Kind::Recovery);
        EXPECT_FALSE(kept(c));
        EXPECT_EQ(sent_values("v1/account/recovery/complete", "keyset").size(), 1u) << "completed once";
        const KeptCodes codes = kept_codes_in((*third)->vault);
        ASSERT_TRUE(codes.key && codes.recovery);
        EXPECT_FALSE(*codes.key == m.key);
        EXPECT_EQ(
            devices_of(m.email, kCutNewPassword, *codes.key),
            std::vector<std::string>{vault::item_id_text(vault::ItemId{(*third)->vault.account.device_id})});
    }
}

TEST_F(RecoveryCutShortTest, ARecoveryThatNeverReachedTheServiceIsCompletedAgain) {
    const Made m = make("ana@example.com");
    Computer& c = computer();
    start(c, m);
    drop_next_request("v1/account/recovery/complete");
    ASSERT_FALSE(join::finish_recovery(*c.state, vault::SecretString(kCutNewPassword), m.recovery, true));
    ASSERT_TRUE(kept(c));

    auto state = restart(c);
    auto finished = join::finish_pending_join(*state);
    ASSERT_TRUE(finished) << finished.error().diagnostic();
    EXPECT_FALSE(*finished) << "nothing to finish: the recovery is still to complete";
    EXPECT_FALSE(kept(c));
    ASSERT_TRUE(join::load_recovery(c.data()));
    auto again = join::finish_recovery(*state, vault::SecretString(kCutNewPassword), m.recovery, true);
    ASSERT_TRUE(again) << again.error().diagnostic();
    const KeptCodes codes = kept_codes_in(*again);
    ASSERT_TRUE(codes.key);
    EXPECT_EQ(devices_of(m.email, kCutNewPassword, *codes.key),
              std::vector<std::string>{vault::item_id_text(vault::ItemId{again->account.device_id})});
}

// The program killed while the service holds its completion of a recovery: another process
// completes it with its device keys in a keyring folder that outlives it and is killed once the
// request is there; then the service completes the recovery. The next start from the same data
// folder finishes it without completing it again: the new codes and password open the account
// and this computer is its only device.
TEST_F(RecoveryCutShortTest, ARecoveryWhoseProgramWasKilledIsFinishedAtTheNextStart) {
    const Made m = make("killed@example.com");
    testing_support::TempFolder folder;
    const auto data = folder.path() / "data";
    const auto keys = folder.path() / "keyring";
    {
        KeyringProgram program(data, keys, standin->url());
        standin->set_recovery_delay(0);
        ASSERT_TRUE(join::send_recovery_code_email(*program.state->service.client, m.email, true));
        join::RecoveryStart s{m.email, *standin->mail_code(m.email, "recovery"), &m.recovery, std::nullopt};
        ASSERT_TRUE(join::start_recovery(*program.state, s));
    }
    const auto before = standin->call("POST", "v1/auth/prelogin", {{"email", m.email}}).body;
    standin::ScriptedAnswer held;
    held.method = "POST";
    held.path = "v1/account/recovery/complete";
    held.hold = "recovery";
    standin->script(held);
    standin->reset_requests();
    const pid_t child = ::fork();
    if (child == 0) {
        KeyringProgram program(data, keys, standin->url());
        (void)join::finish_recovery(*program.state, vault::SecretString(kCutNewPassword), m.recovery, true);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const bool sent =
        testing::wait_until([&] { return count("POST", "v1/account/recovery/complete") == 1u; });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the completion ended before the kill: " << status;
    standin->release("recovery");
    // The service completed it: the account's sign-in material is the new password's.
    ASSERT_TRUE(testing::wait_until([&] {
        const auto answer = standin->call("POST", "v1/auth/prelogin", {{"email", m.email}});
        return answer.status == 200 && answer.body != before;
    }));
    EXPECT_TRUE(std::filesystem::exists(data / "joining-account.json"));

    KeyringProgram next(data, keys, standin->url());
    standin->reset_requests();
    auto finished = join::finish_pending_join(*next.state);
    ASSERT_TRUE(finished) << finished.error().diagnostic();
    ASSERT_TRUE(*finished);
    EXPECT_EQ((*finished)->kind, join::PendingJoin::Kind::Recovery);
    EXPECT_EQ(count("POST", "v1/account/recovery/complete"), 0u) << "the service already completed it";
    EXPECT_FALSE(std::filesystem::exists(data / "joining-account.json"));
    EXPECT_FALSE(join::load_recovery(data));
    const KeptCodes codes = kept_codes_in((*finished)->vault);
    ASSERT_TRUE(codes.key && codes.recovery);
    EXPECT_FALSE(*codes.key == m.key);
    EXPECT_FALSE(*codes.recovery == m.recovery);
    EXPECT_EQ(
        devices_of(m.email, kCutNewPassword, *codes.key),
        std::vector<std::string>{vault::item_id_text(vault::ItemId{(*finished)->vault.account.device_id})});
}

}  // namespace
}  // namespace kestrava::account
