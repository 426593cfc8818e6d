// Kept joins and a signed-out computer through the real `kestrava` on Xvfb, with the real Secret
// Service of a private session bus, against the stand-in run as a process. A join is cut short
// by killing a process of this program that holds the request the stand-in keeps waiting, as a
// person's program would be killed; the starts after it are the real program's, driven with
// xdotool and watched through its windows, its files, its standard error and the service.
//
// KeptJoinsOnDisplay runs each KeptJoinsInSession test once more inside such a session (the
// keyring unlocked, Xvfb, HOME and the XDG folders of its own); KeptJoinStep is the process a
// test starts and kills.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "account/account_state.hpp"
#include "app_process.hpp"
#include "join/complete_recovery.hpp"
#include "join/create_account.hpp"
#include "join/pending_join.hpp"
#include "join/sign_in.hpp"
#include "join/start_recovery.hpp"
#include "join/stored_recovery.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/platform/system_keys.hpp"
#include "kestrava/testing/time_scale.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "locked/password_unlock.hpp"
#include "temp_folder.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::account::kept_joins {
namespace {

constexpr const char* kInSession = "KESTRAVA_KEPT_JOINS_IN_SESSION";
constexpr const char* kStep = "KESTRAVA_KEPT_JOIN_STEP";

bool in_session() {
    return qEnvironmentVariableIsSet(kInSession);
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The program's account state over `data` as the application builds it: keys in the session's
// Secret Service. Key derivations at the service's minimum, so that the steps stay quick.
struct SessionProgram {
    platform::SystemKeyProviders keys;
    std::shared_ptr<AccountState> state;
    SessionProgram(const std::filesystem::path& data, const std::string& url) {
        ServiceSetup setup;
        setup.client = sync::ServiceClient::create(url, "test").value();
        setup.new_kdf = vault::kMinServiceKdfParams;
        state = std::make_shared<AccountState>(data, settings::PasswordEvery{}, keys.enclave_keys,
                                               keys.device_keys, nullptr, std::move(setup));
    }
};

// The steps a test starts as a process of their own and kills while the stand-in holds their
// request. They run only when started so.
TEST(KeptJoinStep, SignUp) {
    if (env_text(kStep) != "sign-up") GTEST_SKIP() << "a step of KeptJoinsInSession";
    SessionProgram program(env_text("KESTRAVA_STEP_DATA"), env_text("KESTRAVA_STEP_URL"));
    (void)join::create_account(*program.state, vault::SecretString(env_text("KESTRAVA_STEP_PASSWORD")),
                               env_text("KESTRAVA_STEP_EMAIL"), env_text("KESTRAVA_STEP_CODE"), true);
}

TEST(KeptJoinStep, CompleteRecovery) {
    if (env_text(kStep) != "recovery") GTEST_SKIP() << "a step of KeptJoinsInSession";
    SessionProgram program(env_text("KESTRAVA_STEP_DATA"), env_text("KESTRAVA_STEP_URL"));
    const auto code = vault::parse_key_code(vault::kRecoveryCodePrefix, env_text("KESTRAVA_STEP_RECOVERY"));
    ASSERT_TRUE(code);
    (void)join::finish_recovery(*program.state, vault::SecretString(env_text("KESTRAVA_STEP_PASSWORD")),
                                vault::RecoveryCode(*code), true);
}

// What a shell command printed.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::string hex_of(const vault::IdBytes& id) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (const auto b : id) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Runs the KeptJoinsInSession tests of `filter` in a private session bus with gnome-keyring
// unlocked and Xvfb, HOME and the XDG folders in a folder of their own, within `seconds`
// (scaled); what the run printed, ending in "rc=" and its status, or "skip" and why.
std::string run_in_session(const std::string& filter, int seconds) {
    testing_support::TempFolder dir;
    for (const char* sub : {"run", "config", "share", "cache"})
        std::filesystem::create_directories(dir / sub);
    std::filesystem::permissions(dir / "run", std::filesystem::perms(0700));
    const auto script = dir / "run.sh";
    std::ofstream(script) << R"SH(set -u
WAITS=$(awk -v s="${KESTRAVA_TEST_TIME_SCALE:-1}" 'BEGIN { n = int(s); if (n < s) n++; if (n < 1) n = 1; print n }')
cd "$DIR"
export HOME="$DIR" XDG_RUNTIME_DIR="$DIR/run" XDG_CONFIG_HOME="$DIR/config" XDG_DATA_HOME="$DIR/share" XDG_CACHE_HOME="$DIR/cache"
. "$KEYRING_SH"
echo -n keyring | keyring_start "$WAITS" >/dev/null 2>&1 || { echo "skip: the keyring did not start"; exit 0; }
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>display >xvfb.log 2>&1 &
XVFB=$!
for i in $(seq $((100 * WAITS))); do [ -s display ] && break; sleep 0.1; done
[ -s display ] || { echo "skip: Xvfb did not start"; exit 0; }
export DISPLAY=:$(cat display)
env "$FLAG=1" QT_QPA_PLATFORM=offscreen "$TESTS" --gtest_filter="$FILTER" 2>&1
echo "rc=$?"
kill $XVFB; wait $XVFB 2>/dev/null
)SH";
    const std::string command = "DIR='" + dir.path().string() + "' FLAG='" + kInSession + "' FILTER='" +
                                filter + "' TESTS='" + QCoreApplication::applicationFilePath().toStdString() +
                                "' KEYRING_SH='" KESTRAVA_KEYRING_SH "' timeout " +
                                std::to_string(int(seconds * testing_support::time_scale())) +
                                " dbus-run-session -- bash '" + script.string() + "' > '" +
                                (dir / "result").string() + "' 2>&1";
    (void)std::system(command.c_str());
    return testing_support::read_file(dir / "result");
}

bool have_session_tools() {
    for (const char* tool : {"Xvfb", "xdotool", "dbus-run-session", "gnome-keyring-daemon", "gdbus", "import",
                             "compare", "sqlite3"})
        if (!testing_support::have_tool(tool)) return false;
    return true;
}

// One KeptJoinsInSession test in its session: passed, not skipped.
void expect_passed_in_session(const std::string& test, int seconds) {
    if (in_session()) GTEST_SKIP() << "the run in the session itself";
    if (!have_session_tools())
        GTEST_SKIP() << "Xvfb, xdotool, D-Bus, gnome-keyring, ImageMagick or sqlite3 missing (scripts/deps "
                        "installs them)";
    const std::string log = run_in_session("KeptJoinsInSession." + test, seconds);
    if (log.starts_with("skip")) GTEST_SKIP() << log;
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    EXPECT_EQ(log.find("[  SKIPPED ]"), std::string::npos) << log;
}

class KeptJoinsInSession : public testing::JoinServiceTest {
  protected:
    void SetUp() override {
        if (!in_session()) GTEST_SKIP() << "runs inside KeptJoinsOnDisplay's session";
        JoinServiceTest::SetUp();
        std::filesystem::create_directories(data());
    }
    void TearDown() override {
        stop_app(SIGKILL);
        if (step_ > 0) {
            ::kill(step_, SIGKILL);
            ::waitpid(step_, nullptr, 0);
        }
        // A failure shows what each start of the program said.
        if (HasFailure())
            for (int n = 1; n <= starts_; ++n)
                ADD_FAILURE() << "start " << n << " said:\n" << testing_support::read_file(app_log(n));
    }

    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::filesystem::path app_log(int n) const { return dir_.path() / ("app" + std::to_string(n) + ".log"); }
    bool kept() const { return std::filesystem::exists(data() / "joining-account.json"); }
    // Installed once the local copy holds its account row: the file comes before the row.
    bool installed() const {
        return std::filesystem::exists(data() / "vault.sqlite") && !local_account("hex(id)").empty();
    }
    // A column of the local copy's account row, read as it is on disk; a read that meets the
    // program's write waits for it rather than coming back empty.
    std::string local_account(const char* column) const {
        const auto out =
            lines_of(output_of("sqlite3 -cmd '.timeout 30000' 'file:" + (data() / "vault.sqlite").string() +
                               "?mode=ro' 'select " + column + " from account' 2>/dev/null"));
        return out.empty() ? "" : out.front();
    }

    // The real program on the session's display, from the data folder; its output in a log of
    // each start.
    void start_app() {
        stop_app(SIGKILL);
        ++starts_;
        // The display's own libraries keep memory to the end.
        const std::string asan = "ASAN_OPTIONS=" + env_text("ASAN_OPTIONS") + ":detect_leaks=0";
        app_ = testing_support::start_program(
            KESTRAVA_APP_BINARY,
            {"KESTRAVA_APP_DATA_DIR=" + data().string(), "KESTRAVA_API_URL=" + standin->url(),
             "KESTRAVA_LANG=en", "QT_QPA_PLATFORM=xcb", asan},
            app_log(starts_));
        ASSERT_GT(app_, 0);
    }
    void stop_app(int signal) {
        if (app_ <= 0) return;
        ::kill(app_, signal);
        ::waitpid(app_, nullptr, 0);
        app_ = -1;
    }
    bool app_running() const { return app_ > 0 && ::waitpid(app_, nullptr, WNOHANG) == 0; }
    bool app_said(const std::string& text) const {
        return testing_support::read_file(app_log(starts_)).find(text) != std::string::npos;
    }

    std::vector<std::string> windows() const {
        return lines_of(output_of("xdotool search --all --onlyvisible --pid " + std::to_string(app_) +
                                  " --name . 2>/dev/null"));
    }
    static std::string size_of(const std::string& id) {
        const std::string out = output_of("xdotool getwindowgeometry " + id + " 2>/dev/null");
        const auto at = out.find("Geometry: ");
        if (at == std::string::npos) return "";
        return out.substr(at + 10, out.find('\n', at) - at - 10);
    }
    std::string shown() const {
        std::string out;
        for (const auto& id : windows()) out += size_of(id) + " ";
        return out;
    }
    // Waits until the program shows exactly one window of `size` and gives it the keyboard; its id.
    std::string await_window(const std::string& size,
                             std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::string id;
        const bool shown_once = testing_support::wait_until(
            [&] {
                const auto ids = windows();
                if (ids.size() == 1 && size_of(ids.front()) == size) id = ids.front();
                return !id.empty() || !app_running();
            },
            limit, {"a single " + size + " window", [&] { return shown(); }});
        EXPECT_TRUE(shown_once && !id.empty()) << "no single " << size << " window: " << shown();
        if (id.empty()) return id;
        (void)std::system(("xdotool windowfocus --sync " + id + " >/dev/null 2>&1").c_str());
        EXPECT_TRUE(testing_support::wait_until(
            [&] { return lines_of(output_of("xdotool getwindowfocus 2>/dev/null")) == std::vector{id}; },
            std::chrono::seconds(10), {"the keyboard on " + id, [] { return std::string(); }}));
        return id;
    }
    // The picture of window `id` now, under `name` in the test's folder.
    std::filesystem::path shot(const std::string& id, const std::string& name) const {
        const auto png = dir_.path() / (name + ".png");
        EXPECT_TRUE(testing_support::wait_until(
            [&] {
                return std::system(("timeout -k 2 10 import -window " + id + " '" + png.string() +
                                    "' >/dev/null 2>&1")
                                       .c_str()) == 0;
            },
            std::chrono::seconds(30), {"a picture of " + id, [] { return std::string(); }}));
        return png;
    }
    // Waits until window `id` looks otherwise than `before` (more than a thousand pixels: a page,
    // not a caret).
    void await_change(const std::string& id, const std::filesystem::path& before, const std::string& what) {
        const auto now = dir_.path() / "now.png";
        long apart = -1;
        EXPECT_TRUE(testing_support::wait_until(
            [&] {
                if (std::system(
                        ("timeout -k 2 10 import -window " + id + " '" + now.string() + "' >/dev/null 2>&1")
                            .c_str()) != 0)
                    return false;
                const std::string n = output_of("compare -metric AE -fuzz 10% '" + before.string() + "' '" +
                                                now.string() + "' null: 2>&1");
                apart = std::strtol(n.c_str(), nullptr, 10);
                return apart > 1000;
            },
            std::chrono::seconds(30), {what, [&] { return std::to_string(apart) + " pixels apart"; }}));
    }
    static void keys(const std::string& names) {
        (void)std::system(("xdotool key --delay 80 " + names).c_str());
    }
    // `text` holds no quote.
    static void type(const std::string& text) {
        (void)std::system(("xdotool type --delay 20 '" + text + "'").c_str());
    }

    // This program started again as the step `name`, with `env` on top; its pid.
    void start_step(const std::string& name, std::vector<std::string> env) {
        env.push_back(std::string(kStep) + "=" + name);
        env.push_back("GTEST_FILTER=KeptJoinStep.*");
        env.push_back("KESTRAVA_STEP_DATA=" + data().string());
        env.push_back("KESTRAVA_STEP_URL=" + standin->url());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        step_log_ = dir_.path() / ("step-" + name + ".log");
        step_ = testing_support::start_program(QCoreApplication::applicationFilePath().toStdString(), env,
                                               step_log_);
        ASSERT_GT(step_, 0);
    }
    // Kills the step once the stand-in holds its request to `path`, then lets the request go on.
    void kill_step_at(const std::string& path, const std::string& hold) {
        const bool sent =
            testing_support::wait_until([&] { return count("POST", path) == 1u; }, std::chrono::seconds(120));
        ::kill(step_, SIGKILL);
        int status = 0;
        ::waitpid(step_, &status, 0);
        step_ = -1;
        ASSERT_TRUE(sent) << "the step never reached " << path << ": "
                          << testing_support::read_file(step_log_);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the step ended before the kill: " << status;
        standin->release(hold);
    }
    void hold_next(const std::string& path, const std::string& hold) {
        standin::ScriptedAnswer held;
        held.method = "POST";
        held.path = path;
        held.hold = hold;
        standin->script(held);
    }
    void answer_next(const std::string& path, int status, const std::string& body,
                     standin::Headers headers = {}, int times = 1) {
        standin::ScriptedAnswer a;
        a.times = times;
        a.method = "POST";
        a.path = path;
        a.status = status;
        a.body = body;
        a.headers = std::move(headers);
        standin->script(a);
    }

    testing_support::TempFolder dir_;
    pid_t app_ = -1;
    pid_t step_ = -1;
    std::filesystem::path step_log_;
    int starts_ = 0;
};

const std::string kPassword = "tundra violet harbour 41";
const std::string kOtherPassword = "meadow copper lantern 77";

// A sign-up of Xavier cut short after the service took it, whose finishing then fails (the
// service failing), so that it is kept; Yara, whose account already exists, signs in on this
// computer and gives the kept sign-up up. The next start opens on Yara's lock screen, and her
// password opens her copy.
TEST_F(KeptJoinsInSession, AKeptSignUpOfAnotherAccountLeavesTheNextStartOnTheSignedInAccountsLock) {
    auto yara = standin->create_account("yara@example.com", kOtherPassword);
    ASSERT_TRUE(yara) << yara.error();
    const std::string xavier = "xavier@example.com";
    ASSERT_EQ(standin->call("POST", "v1/auth/email-codes", {{"email", xavier}, {"locale", "en"}}).status,
              204);
    const auto code = standin->mail_code(xavier);
    ASSERT_TRUE(code);
    hold_next("v1/account", "sign-up");
    standin->reset_requests();
    start_step("sign-up", {"KESTRAVA_STEP_EMAIL=" + xavier, "KESTRAVA_STEP_CODE=" + *code,
                           "KESTRAVA_STEP_PASSWORD=" + kPassword});
    kill_step_at("v1/account", "sign-up");
    ASSERT_TRUE(testing_support::wait_until([&] {
        return standin->call("POST", "v1/auth/prelogin", {{"email", xavier}}).status == 200;
    })) << "the service did not take Xavier's account";
    ASSERT_TRUE(kept());
    ASSERT_FALSE(installed());

    // Its finishing fails: the service fails the device's session and asks for an hour.
    answer_next("v1/auth/challenges", 503, "{\"error\":\"service_unavailable\"}", {{"Retry-After", "3600"}});
    start_app();
    std::string win = await_window("848x672");
    ASSERT_FALSE(win.empty());
    ASSERT_TRUE(
        testing_support::wait_until([&] { return app_said("could not finish joining the account"); }));
    EXPECT_TRUE(kept());
    EXPECT_FALSE(installed());

    // "Sign in" under the sign-up form, after the e-mail field (Continue waits for an e-mail);
    // Yara's e-mail, account key and password.
    const auto before = shot(win, "sign-up");
    keys("Tab Return");
    await_change(win, before, "the sign-in form");
    const auto form = shot(win, "sign-in");
    type("yara@example.com");
    keys("Tab");
    type(std::string(vault::format_secret_key(yara->account_key, vault::kAccountKeyPrefix).view()));
    keys("Tab");
    type(kOtherPassword);
    keys("Return");
    // The kept sign-up's codes, shown once more, and the choice to give it up.
    await_change(win, form, "the kept sign-up's codes");
    EXPECT_TRUE(kept()) << "given up before the choice";
    keys("Return");
    ASSERT_TRUE(testing_support::wait_until([&] { return installed(); }, std::chrono::seconds(120)))
        << shown();
    EXPECT_TRUE(testing_support::wait_until([&] { return !kept(); })) << "the given-up sign-up stayed";
    EXPECT_EQ(local_account("hex(id)"), hex_of(yara->id));

    // The next start: Yara's lock screen, not the sign-up or sign-in window.
    stop_app(SIGTERM);
    start_app();
    win = await_window("560x72");
    ASSERT_FALSE(win.empty());
    type(kOtherPassword);
    keys("Return");
    EXPECT_FALSE(await_window("800x540").empty());
    EXPECT_FALSE(kept());
    EXPECT_EQ(local_account("email"), "yara@example.com");
    EXPECT_EQ(count("POST", "v1/account"), 1u) << "Xavier's sign-up was sent again";
}

// The account's two codes as its own items hold them.
struct CodeItems {
    std::optional<vault::AccountKey> key;
    std::optional<vault::RecoveryCode> recovery;
};

CodeItems code_items_in(vault::db::OpenVault& opened) {
    CodeItems out;
    auto items = vault::db::list_items(opened, vault::db::ItemFilter::All);
    EXPECT_TRUE(items);
    if (!items) return out;
    for (const auto& item : *items) {
        const auto* code = std::get_if<vault::AccountCode>(&item.content);
        if (code == nullptr) continue;
        if (auto k = vault::parse_key_code(vault::kAccountKeyPrefix, code->code.view())) out.key = *k;
        if (auto r = vault::parse_key_code(vault::kRecoveryCodePrefix, code->code.view())) out.recovery = *r;
    }
    return out;
}

// A recovery on this computer cut short after the service completed it. At the next start the
// service answers the device's first request with one rate limit and an hour's wait: the window
// waits and the recovery stays kept, nothing installed. The start after that ends signed in to
// the same account, completed once; the copy holds the codes the kept recovery made, and those
// open the account (the account key signs in elsewhere, the recovery code starts a recovery)
// where the old recovery code no longer does.
TEST_F(KeptJoinsInSession, ARecoveryCutShortThenRateLimitedEndsSignedInWithItsNewCodes) {
    auto rita = standin->create_account("rita@example.com", kPassword);
    ASSERT_TRUE(rita) << rita.error();
    standin->set_recovery_delay(0);
    {
        SessionProgram program(data(), standin->url());
        ASSERT_TRUE(join::send_recovery_code_email(*program.state->service.client, rita->email, true));
        const join::RecoveryStart started{rita->email, *standin->mail_code(rita->email, "recovery"),
                                          &rita->recovery_code, std::nullopt};
        ASSERT_TRUE(join::start_recovery(*program.state, started));
    }
    const auto before = standin->call("POST", "v1/auth/prelogin", {{"email", rita->email}}).body;
    hold_next("v1/account/recovery/complete", "recovery");
    standin->reset_requests();
    start_step(
        "recovery",
        {"KESTRAVA_STEP_PASSWORD=" + kOtherPassword,
         "KESTRAVA_STEP_RECOVERY=" +
             std::string(vault::format_secret_key(rita->recovery_code, vault::kRecoveryCodePrefix).view())});
    kill_step_at("v1/account/recovery/complete", "recovery");
    ASSERT_TRUE(testing_support::wait_until([&] {
        const auto answer = standin->call("POST", "v1/auth/prelogin", {{"email", rita->email}});
        return answer.status == 200 && answer.body != before;
    })) << "the service did not complete the recovery";
    ASSERT_TRUE(kept());
    ASSERT_FALSE(installed());
    std::optional<join::PendingJoin> made;
    {
        SessionProgram program(data(), standin->url());
        made = join::kept_pending_join(program.state->device_secrets);
    }
    ASSERT_TRUE(made);
    ASSERT_EQ(made->kind, join::PendingJoin::Kind::Recovery);

    answer_next("v1/auth/challenges", 429, "{\"error\":\"rate_limited\"}", {{"Retry-After", "3600"}});
    start_app();
    ASSERT_FALSE(await_window("848x672").empty());
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return app_said("could not finish joining the account: Server(rate_limited)"); }));
    EXPECT_TRUE(kept()) << "the only copy of the recovered account's keys went with one rate limit";
    EXPECT_FALSE(installed());
    stop_app(SIGTERM);

    start_app();
    ASSERT_TRUE(
        testing_support::wait_until([&] { return installed() && !kept(); }, std::chrono::seconds(120)))
        << shown();
    EXPECT_FALSE(await_window("800x540").empty());
    EXPECT_FALSE(join::load_recovery(data()));
    EXPECT_EQ(local_account("hex(id)"), hex_of(rita->id));
    EXPECT_EQ(count("POST", "v1/account/recovery/complete"), 1u) << "completed once";
    stop_app(SIGTERM);

    {
        SessionProgram program(data(), standin->url());
        auto opened = locked::open_with_password(*program.state, vault::SecretString(kOtherPassword));
        ASSERT_TRUE(opened) << opened.error().diagnostic();
        const CodeItems codes = code_items_in(*opened);
        ASSERT_TRUE(codes.key && codes.recovery);
        EXPECT_TRUE(*codes.key == made->account_key);
        EXPECT_TRUE(*codes.recovery == made->recovery_code);
    }
    EXPECT_FALSE(made->account_key == rita->account_key);
    Computer& elsewhere = computer();
    auto signed_in =
        join::sign_in(*elsewhere.state, rita->email, vault::SecretString(kOtherPassword), made->account_key);
    EXPECT_TRUE(signed_in) << signed_in.error().diagnostic();
    const auto recovery_starts = [&](const vault::RecoveryCode& code) {
        Computer& c = computer();
        EXPECT_TRUE(join::send_recovery_code_email(*c.state->service.client, rita->email, true));
        const join::RecoveryStart s{rita->email, standin->mail_code(rita->email, "recovery").value_or(""),
                                    &code, std::nullopt};
        return join::start_recovery(*c.state, s).has_value();
    };
    EXPECT_FALSE(recovery_starts(rita->recovery_code)) << "the old recovery code still works";
    EXPECT_TRUE(recovery_starts(made->recovery_code));
}

// At one start the service answers this computer's device sessions 401 "device_revoked": it is
// signed out and syncs nothing. The next start asks the service again and gets no answer: it
// stays signed out (its notice shot for docs/ with KESTRAVA_DOCS_DIR). The start after that asks
// again, the service knows the device: the mark is lifted, the program says so, syncing resumes.
TEST_F(KeptJoinsInSession, OneDeviceRevokedThenALiveAnswerLiftsTheSignedOutState) {
    const std::string email = "sofia@example.com";
    {
        SessionProgram program(data(), standin->url());
        ASSERT_EQ(standin->call("POST", "v1/auth/email-codes", {{"email", email}, {"locale", "en"}}).status,
                  204);
        auto opened = join::create_account(*program.state, vault::SecretString(kPassword), email,
                                           standin->mail_code(email).value_or(""), true);
        ASSERT_TRUE(opened) << opened.error().diagnostic();
    }
    const auto signed_out = [&] { return std::filesystem::exists(data() / "signed-out.json"); };
    // The start's two device sessions, the sync's and the signals listener's, asked at once:
    // whichever comes first, the sync's is told.
    answer_next("v1/auth/sessions", 401, "{\"error\":\"device_revoked\"}", {}, 2);
    standin->reset_requests();
    start_app();
    ASSERT_FALSE(await_window("560x72").empty());
    type(kPassword);
    keys("Return");
    ASSERT_FALSE(await_window("800x540").empty());
    ASSERT_TRUE(testing_support::wait_until(signed_out)) << ::testing::PrintToString(log());
    EXPECT_FALSE(app_said("signed in again"));
    EXPECT_EQ(count("GET", "v1/sync"), 0u) << "synced while signed out";

    // The next start asks again and gets no answer it can read (the service failing): still
    // signed out, its notice drawn over the list after the restart, nothing synced.
    stop_app(SIGTERM);
    EXPECT_TRUE(signed_out());
    answer_next("v1/auth/challenges", 503, "{\"error\":\"service_unavailable\"}");
    standin->reset_requests();
    start_app();
    ASSERT_FALSE(await_window("560x72").empty());
    type(kPassword);
    keys("Return");
    std::string win = await_window("800x540");
    ASSERT_FALSE(win.empty());
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return app_said("could not ask whether this device is still registered"); }));
    EXPECT_TRUE(signed_out());
    EXPECT_EQ(testing_support::read_file(data() / "signed-out.json").find("confirmed"), std::string::npos)
        << "kept for good without a second answer";
    EXPECT_EQ(count("GET", "v1/sync"), 0u) << "synced while signed out";
    const auto docs = env_text("KESTRAVA_DOCS_DIR");
    if (!docs.empty())
        std::filesystem::copy_file(shot(win, "signed-out"),
                                   std::filesystem::path(docs) / "command-signed-out.png",
                                   std::filesystem::copy_options::overwrite_existing);

    stop_app(SIGTERM);
    standin->reset_requests();
    start_app();
    ASSERT_FALSE(await_window("560x72").empty());
    type(kPassword);
    keys("Return");
    ASSERT_FALSE(await_window("800x540").empty());
    ASSERT_TRUE(testing_support::wait_until([&] { return !signed_out(); }));
    EXPECT_TRUE(testing_support::wait_until([&] { return app_said("signed in again"); }));
    EXPECT_TRUE(testing_support::wait_until([&] { return count("GET", "v1/sync") > 0u; })) << "no sync after";
}

TEST(KeptJoinsOnDisplay, AKeptSignUpOfAnotherAccountLeavesTheNextStartOnTheSignedInAccountsLock) {
    expect_passed_in_session("AKeptSignUpOfAnotherAccountLeavesTheNextStartOnTheSignedInAccountsLock", 400);
}

TEST(KeptJoinsOnDisplay, ARecoveryCutShortThenRateLimitedEndsSignedInWithItsNewCodes) {
    expect_passed_in_session("ARecoveryCutShortThenRateLimitedEndsSignedInWithItsNewCodes", 400);
}

TEST(KeptJoinsOnDisplay, OneDeviceRevokedThenALiveAnswerLiftsTheSignedOutState) {
    expect_passed_in_session("OneDeviceRevokedThenALiveAnswerLiftsTheSignedOutState", 400);
}

}  // namespace
}  // namespace kestrava::account::kept_joins
