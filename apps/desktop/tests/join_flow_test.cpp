// One account's life against the stand-in as a real process: sign up, sign out, sign in on
// another computer, change the password, recover with the recovery code; and no secret of it
// leaves in standard error, the service's request log or the data folders' files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <set>

#include "account/server.hpp"
#include "crash/crash_filter.hpp"
#include "join/complete_recovery.hpp"
#include "join/sign_in.hpp"
#include "join/start_recovery.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/testing/session_folder.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "profile/password_change.hpp"

namespace kestrava::account {
namespace {

using testing::Computer;
using testing::JoinServiceTest;
using testing_support::mode_of;
using testing_support::read_file;

// The C1 and R1 items of an open vault, as their typed codes.
struct CodeItems {
    std::vector<std::string> c1, r1;
};
// Sorts the codes by trying to parse each one under both prefixes, so the text itself decides the
// list and not the item's title or place. Items of another kind are passed over, and a code that
// parses under neither prefix lands in neither list.
CodeItems code_items(vault::db::OpenVault& vault) {
    CodeItems out;
    auto items = vault::db::list_items(vault, vault::db::ItemFilter::All);
    EXPECT_TRUE(items);
    for (const auto& item : *items) {
        const auto* code = std::get_if<vault::AccountCode>(&item.content);
        if (!code) continue;
        std::string text(code->code.view());
        if (vault::parse_key_code("C1", text)) out.c1.push_back(text);
        if (vault::parse_key_code("R1", text)) out.r1.push_back(text);
    }
    return out;
}

// Writes the high four bits first, then the low four, in lower case. The byte 0xA7 gives d[10] and
// d[7], so "a7".
std::string hex_of(std::span<const std::uint8_t> b) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (auto x : b) {
        out += d[x >> 4];
        out += d[x & 15];
    }
    return out;
}

// Every spelling of a 16-byte code that could give it away.
std::vector<std::string> spellings(const vault::Key16& key, std::string_view prefix) {
    // The order of the returned list matters: the crash filter check at the end of the long test
    // takes the first four entries as the typed forms.
    std::string dashed(vault::format_secret_key(key, prefix).view());
    std::string bare = dashed;
    std::erase(bare, '-');
    const std::span<const std::uint8_t> raw(key.data(), 16);
    std::string lower = bare;
    // The cast to unsigned char is needed because tolower is undefined for a negative char.
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Were the dashed text "C1-AB12", the first four entries would be "C1-AB12", "C1AB12",
    // "c1ab12" and "AB12". The other four encode the 16 raw bytes: as they are, in both base64
    // alphabets and in hex.
    return {dashed,
            bare,
            lower,
            bare.substr(2),
            std::string(reinterpret_cast<const char*>(raw.data()), 16),
            vault::base64_encode(raw),
            vault::base64url_encode(raw),
            hex_of(raw)};
}

std::string all_files(const std::filesystem::path& root) {
    std::string out;
    std::error_code ec;
    // A missing folder yields an empty string; the recursive iterator below would throw on it.
    if (!std::filesystem::exists(root, ec)) return out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The newline keeps the end of one file from joining the start of the next into a false
        // text match.
        if (entry.is_regular_file()) out += read_file(entry.path()) + "\n";
    }
    return out;
}

// A text that does not parse fails the test but still returns an all-zero key, so the caller can
// go on without reading an empty result.
vault::Key16 key_from(const std::string& text, std::string_view prefix) {
    auto k = vault::parse_key_code(prefix, text);
    EXPECT_TRUE(k);
    return k ? *k : vault::Key16{};
}

TEST_F(JoinServiceTest, SignUpSignOutSignInChangeThePasswordAndRecover) {
    const std::string email = "Ana@Example.com";
    const std::string first_password = "tundra violet harbour 41";
    const std::string second_password = "quiet copper lantern 58";
    const std::string third_password = "amber falcon meadow 93";
    std::vector<std::string> passwords = {first_password, second_password, third_password};
    // Gathers each code with its prefix as the test meets it. The closing loops search for what is
    // listed here, so a code made by a new step must be added too.
    std::vector<std::pair<vault::Key16, std::string_view>> codes;
    ::testing::internal::CaptureStderr();

    // Sign up from an empty data folder.
    Computer& a = computer();
    testing_support::write_file(a.dir.path() / "keep", "");
    std::filesystem::create_directories(a.data());
    // This file belongs to the computer and not to the account: it must be the one entry left
    // after sign out.
    testing_support::write_file(a.data() / "settings.json", "{}");
    auto made = sign_up(a, email, first_password);
    ASSERT_TRUE(made) << made.error().diagnostic();
    EXPECT_EQ(mode_of(a.data()), 0700u);
    EXPECT_EQ(mode_of(a.data() / "device.json"), 0600u);
    EXPECT_EQ(mode_of(a.data() / "vault.sqlite"), 0600u);
    // Read the codes now, because the opened vault is moved into the computer's holder before sign
    // out.
    const CodeItems first = code_items(*made);
    {
        auto items = vault::db::list_items(*made, vault::db::ItemFilter::All);
        ASSERT_TRUE(items);
        // Together with the two size checks below, this shows that a new vault holds one C1 item,
        // one R1 item and nothing else.
        EXPECT_EQ(items->size(), 2u);
    }
    ASSERT_EQ(first.c1.size(), 1u);
    ASSERT_EQ(first.r1.size(), 1u);
    const auto account_key = read_account_key(*a.state);
    ASSERT_TRUE(account_key);
    EXPECT_TRUE(key_from(first.c1[0], "C1") == *account_key);
    {
        auto sealed = open_device_secret(*a.state, DeviceSecret::SealedRecoveryCode);
        ASSERT_TRUE(sealed);
        // The sealed secret opens to the typed text of the code, the same string as the R1 item,
        // and not to its 16 raw bytes.
        EXPECT_EQ(std::string(sealed->begin(), sealed->end()), first.r1[0]);
    }
    const vault::RecoveryCode first_recovery = key_from(first.r1[0], "R1");
    codes.push_back({*account_key, "C1"});
    codes.push_back({first_recovery, "R1"});
    // The session of the creation answer serves the first authorised call.
    EXPECT_TRUE(a.state->sessions.entry);

    // Sign out: this computer removed through the authorised wrapper, then the local copy erased.
    a.vault.install(std::move(*made));
    // Clears the request log so that the counts below cover sign out alone. One DELETE and no new
    // session show that it worked with the session sign up had left.
    standin->reset_requests();
    ASSERT_TRUE(join::sign_out(*a.state, a.vault));
    EXPECT_EQ(count("DELETE", "v1/devices/"), 1u);
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 0u);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(a.data())) left.push_back(e.path().filename());
    // Comparing the whole listing also catches a leftover file that nobody thought to name.
    EXPECT_EQ(left, std::vector<std::string>{"settings.json"});

    // Sign in on a second empty folder.
    Computer& b = computer();
    // The address carries a leading space and a trailing newline, which sign in has to tolerate.
    // The account key is the copy read before sign out erased the first computer's data.
    auto signed_in =
        join::sign_in(*b.state, " " + email + "\n", vault::SecretString(first_password), *account_key);
    ASSERT_TRUE(signed_in) << signed_in.error().diagnostic();
    EXPECT_TRUE(std::filesystem::exists(b.data() / "device.json"));
    b.vault.install(std::move(*signed_in));

    // Change the password there; the new one signs in on a third folder, the old one no longer.
    auto changed = profile::change_master_password(*b.state, b.vault, vault::SecretString(first_password),
                                                   vault::SecretString(second_password));
    ASSERT_TRUE(changed) << changed.error().diagnostic();
    Computer& c = computer();
    // The account key from sign up still works here: a password change leaves it alone, while the
    // recovery further down replaces it.
    EXPECT_TRUE(join::sign_in(*c.state, email, vault::SecretString(second_password), *account_key));
    Computer& d = computer();
    auto old = join::sign_in(*d.state, email, vault::SecretString(first_password), *account_key);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error(), CallError::of_code("invalid_credentials"));
    // A refused sign in must leave neither the device file nor a vault behind.
    EXPECT_FALSE(std::filesystem::exists(d.data() / "device.json"));
    EXPECT_FALSE(std::filesystem::exists(d.data() / "vault.sqlite"));

    // Recover on a fresh folder with the recovery code and no wait.
    standin->set_recovery_delay(0);
    Computer& e = computer();
    ASSERT_TRUE(join::send_recovery_code_email(*e.state->service.client, email, true));
    const auto mailed = standin->mail_code(email, "recovery");
    ASSERT_TRUE(mailed);
    // The start holds a pointer to the recovery code, so that code must outlive it; here it is a
    // local of the whole test.
    join::RecoveryStart start{email, *mailed, &first_recovery, std::nullopt};
    auto started = join::start_recovery(*e.state, start);
    ASSERT_TRUE(started) << started.error().diagnostic();
    const std::string line = read_file(e.data() / "recovery.json");
    // The file is one line with no newline, not even at its end. The next checks pin the order of
    // its fields and the address in the spelling the user typed.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 0);
    EXPECT_TRUE(line.starts_with("{\"email\":\"Ana@Example.com\",\"startedAt\":\"")) << line;
    EXPECT_NE(line.find("\",\"availableAt\":\""), std::string::npos);
    EXPECT_EQ(mode_of(e.data() / "recovery.json"), 0600u);

    // The log is cleared again so that the two challenges counted below belong to finishing the
    // recovery.
    standin->reset_requests();
    auto recovered =
        join::finish_recovery(*e.state, vault::SecretString(third_password), first_recovery, true);
    ASSERT_TRUE(recovered) << recovered.error().diagnostic();
    EXPECT_EQ(count("POST", "v1/auth/challenges"), 2u);
    EXPECT_FALSE(std::filesystem::exists(e.data() / "recovery.json"));
    const CodeItems after = code_items(*recovered);
    ASSERT_EQ(after.c1.size(), 1u);
    ASSERT_EQ(after.r1.size(), 1u);
    const vault::AccountKey new_key = key_from(after.c1[0], "C1");
    const vault::RecoveryCode new_recovery = key_from(after.r1[0], "R1");
    EXPECT_TRUE(new_key == *read_account_key(*e.state));
    // Recovery issues a new account key and a new recovery code, so neither may equal the one from
    // sign up.
    EXPECT_FALSE(new_key == *account_key);
    EXPECT_FALSE(new_recovery == first_recovery);
    codes.push_back({new_key, "C1"});
    codes.push_back({new_recovery, "R1"});

    Computer& f = computer();
    // The new password with the old account key is refused with the same error code as a wrong
    // password.
    auto stale = join::sign_in(*f.state, email, vault::SecretString(third_password), *account_key);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), CallError::of_code("invalid_credentials"));
    Computer& g = computer();
    EXPECT_TRUE(join::sign_in(*g.state, email, vault::SecretString(third_password), new_key));

    // Secrets never leave: not in standard error, the service's log or any file written here.
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    std::string service_log = standin->console();
    for (const auto& r : standin->requests()) {
        service_log += r.target + "\n" + r.body + "\n";
        for (const auto& [k, v] : r.headers) service_log += k + ": " + v + "\n";
    }
    std::string files;
    // Covers the folders of all the computers used, including the one signed out and those where
    // sign in was refused.
    for (const auto& computer_ptr : computers) files += all_files(computer_ptr->dir.path());
    std::vector<std::string> secrets = passwords;
    for (const auto& [key, prefix] : codes) {
        // Four codes in eight spellings plus three passwords give 35 strings, each looked for in
        // all three texts.
        for (auto& s : spellings(key, prefix)) secrets.push_back(std::move(s));
    }
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret);
        EXPECT_EQ(stderr_text.find(secret), std::string::npos);
        EXPECT_EQ(service_log.find(secret), std::string::npos);
        EXPECT_EQ(files.find(secret), std::string::npos);
    }
    // The crash filter takes the typed forms of a code out of a report.
    for (const auto& [key, prefix] : codes) {
        const auto forms = spellings(key, prefix);
        // The span only views the list, so the list is kept in a named local for the length of the
        // loop.
        for (const auto& s : std::span(forms).first(4)) {
            SCOPED_TRACE(s);
            EXPECT_EQ(crash::scrub_text("failed with " + s + " here", std::nullopt).find(s),
                      std::string::npos);
        }
    }
}

// Runs inside the private session that JoinKeyring.SignUpAndOpenASession starts.
TEST(JoinKeyringInner, SignUpAndOpenASession) {
    // The outer test sets this variable for its child process. In a plain run of the whole binary
    // it is absent, and the test skips rather than use the keyring of whoever runs it.
    if (std::getenv("KESTRAVA_INNER_KEYRING") == nullptr)
        GTEST_SKIP() << "run by JoinKeyring.SignUpAndOpenASession";
    auto started = standin::StandIn::start();
    ASSERT_TRUE(started) << started.error();
    auto& service = **started;
    testing_support::TempFolder dir;
    // These are the platform's real key providers, where the other tests use doubles, hence the
    // need for a private session.
    platform::SystemKeyProviders keys;
    auto client = sync::ServiceClient::create(service.url(), "test");
    ASSERT_TRUE(client);
    ServiceSetup setup;
    setup.client = *client;
    setup.new_kdf = vault::kMinServiceKdfParams;
    auto state =
        std::make_shared<AccountState>(dir.path() / "data", settings::PasswordEvery{}, keys.enclave_keys,
                                       keys.device_keys, nullptr, std::move(setup));
    const std::string email = "ana@example.com";
    ASSERT_EQ(service.call("POST", "v1/auth/email-codes", {{"email", email}, {"locale", "en"}}).status, 204);
    auto opened = join::create_account(*state, vault::SecretString("tundra violet harbour 41"), email,
                                       *service.mail_code(email), true);
    ASSERT_TRUE(opened) << opened.error().diagnostic();
    // Dropping the session left by sign up forces the next call to open one with the stored keys.
    // The log is cleared in between, so exactly one session request must show.
    forget_service_session(*state);
    service.reset_requests();
    auto session = obtain_service_session(*state);
    ASSERT_TRUE(session) << session.error().diagnostic();
    std::size_t opened_sessions = 0;
    for (const auto& r : service.requests())
        opened_sessions += r.target.find("v1/auth/sessions") != std::string::npos;
    EXPECT_EQ(opened_sessions, 1u);
    ASSERT_TRUE(join::erase_local_account(*state));
}

TEST(JoinKeyring, SignUpAndOpenASession) {
    // The shell returns zero only when both programs are found; otherwise the test skips.
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") !=
        0) {
        GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
    }
    // mkdtemp writes the final name over the X characters, so this must be a writable array, and
    // it is copied only after the call.
    char pattern[] = "/tmp/kestrava-join-keyring-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    // Resolved here, in the test process, because inside the shell command the same link would
    // name another program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // Home, data and runtime folders all point into the temporary folder, which keeps the user's
    // own keyring out of it. Status 77 means the keyring did not start. The exec replaces the
    // shell, so the inner test's own exit status is what comes back.
    const std::string command =
        "cd " + home + " && HOME=" + home + " XDG_DATA_HOME=" + home + "/data XDG_RUNTIME_DIR=" + home +
        " KESTRAVA_INNER_KEYRING=1 dbus-run-session -- sh -c '"
        ". \"" KESTRAVA_KEYRING_SH
        "\" && printf pw | keyring_start >/dev/null 2>&1 || exit 77; "
        "exec \"" +
        self + "\" --gtest_filter=JoinKeyringInner.SignUpAndOpenASession' >" + home + "/log 2>&1";
    const int status = std::system(command.c_str());
    // The log lies inside the folder removed on the next line, so it must be read first.
    const std::string log = read_file(home + "/log");
    testing_support::remove_session_folder(home);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "could not start a Secret Service: " << log;
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    // An exit status of zero is not enough: a skipped test, or a filter that matches nothing, also
    // exits with zero but reports 0 tests passed.
    EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::account
