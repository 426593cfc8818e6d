// Update checks in the running application's globals: a signed release served over HTTPS is
// installed into a temporary bundle tree, the phases move as the menus see them, and the watch
// loop checks and restarts on an injected clock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "kestrava/standin/https_fixture.hpp"
#include "update_test_support.hpp"
#include "updates/updates.hpp"

namespace kestrava::startup {
// GoogleTest finds PrintTo through the argument's type, so it has to stay in the namespace
// UpdatePhase belongs to. A failed comparison then reads as Ready("0.9.1") instead of raw bytes.
void PrintTo(const UpdatePhase& p, std::ostream* out) {
    *out << kestrava::updates::phase_name(p.kind) << "(\"" << p.version << "\")";
}
}  // namespace kestrava::startup

namespace kestrava::updates {
namespace {

namespace fs = std::filesystem;
using sync::updates::testing::make_tar_gz;
using sync::updates::testing::release_tree;
using sync::updates::testing::TestSigner;
using K = UpdatePhaseKind;

// Both the server's host name and the key its answers are filed under; the URLs built below must
// spell the same address.
constexpr const char* kHost = "127.0.0.1";
// Has to equal the path of `stable_folder` in services() plus the document's name, or the check
// gets no answer from serve_feed.
constexpr const char* kFeedPath = "/v1/releases/desktop/latest.json";
// The version in this name is signed along with the archive, which is what lets a test offer the
// same archive under a wrong version.
constexpr const char* kArchiveName = "Kestrava_0.9.1_linux-x86_64.tar.gz";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The stream is a temporary, so the file is flushed and closed by the time the function returns
// and can be read back at once.
void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Runs the updater against a local HTTPS server and a throwaway bundle tree. Everything the
// updater would ask of the application is answered by the fields at the end of this class, so a
// test steers it by assigning them and reads back what it did from `seen_`, `events_`, `spawned_`,
// `quits_` and `log_`.
class UpdateChecks : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::HttpsFixtureServer::start({.hosts = {kHost}, .root = {}});
        ASSERT_TRUE(started.has_value()) << started.error();
        server_ = std::move(*started);
        // The process id keeps test processes running side by side apart. Tests within one process
        // share the folder, so remains of an earlier one are removed before the tree is built.
        root_ = fs::temp_directory_path() / ("kestrava-updates-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        bundle_ = root_ / "opt" / "kestrava";
        write_file(bundle_ / "kestrava.bundle", "");
        // This text is the marker for an untouched bundle: a test compares the file with "old
        // build" or "new build 0.9.1" to tell whether an install took place.
        write_file(bundle_ / "bin" / "kestrava", "old build");
        archive_ = make_tar_gz(release_tree("new build 0.9.1"));
        server_->answer(kHost, std::string("/") + kArchiveName,
                        {.status = 200, .headers = {}, .body = archive_});
        // Needs the running server, because the feed's URL contains its port, and the finished
        // archive, because the signature covers its bytes.
        serve_feed("0.9.1", signer_.feed_signature(archive_, kArchiveName));
        // Keeps one entry for each change notice of the updates global, so a skipped or repeated
        // phase shows up in `seen_`. Other globals' notices are filtered out by name, and the
        // presence test guards the read when the global is not there.
        QObject::connect(&globals_, &globals::Globals::changed, &globals_, [this](const QString& name) {
            if (name.toStdString() == Updates::kGlobalName && globals_.has<Updates>()) {
                seen_.push_back(globals_.get<Updates>().phase);
            }
        });
    }
    void TearDown() override {
        // Jobs still in the pool may be using the bundle tree and this fixture's fields, so they
        // have to end before the folder is deleted.
        pool_.waitForDone();
        fs::remove_all(root_);
    }

    // Replaces the feed's answer and may be called again before each check. Just the version and
    // signature vary; the URL keeps pointing at the 0.9.1 archive whatever version is claimed.
    void serve_feed(const std::string& version, const std::string& signature) {
        const std::string url = "https://127.0.0.1:" + std::to_string(server_->port()) + "/" + kArchiveName;
        nlohmann::json doc = {{"version", version},
                              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
        server_->answer(kHost, kFeedPath, {.status = 200, .headers = {}, .body = doc.dump()});
    }

    // The callbacks capture the fixture and read its fields when called, so changing `automatic_`,
    // `vault_open_` or `now_` after create() takes effect without building the updater again.
    UpdateServices services() {
        const std::string base = "https://127.0.0.1:" + std::to_string(server_->port()) + "/";
        UpdateServices s;
        s.feed = {.http = {.user_agent = "Kestrava/0.9.0",
                           .timeout = std::chrono::seconds(30),
                           .extra_ca = server_->ca_file()},
                  .stable_folder = base + "v1/releases/desktop/",
                  .beta_folder = base + "v1/releases/desktop-beta/",
                  .running_version = "0.9.0"};
        s.download = {.http = {.user_agent = "Kestrava/0.9.0",
                               .timeout = std::chrono::seconds(30),
                               .extra_ca = server_->ca_file()},
                      .public_key = signer_.public_setting(),
                      .max_bytes = sync::updates::kMaxArchiveBytes};
        s.platform = "linux-x86_64";
        s.automatic_updates = [this] { return automatic_; };
        s.beta_updates = [] { return false; };
        s.vault_open = [this] { return vault_open_; };
        s.any_window_visible = [this] { return window_visible_; };
        s.track_event = [this](std::string_view e) { events_.emplace_back(e); };
        s.quit = [this] { ++quits_; };
        // The arguments are recorded before the error is looked at, so a failed start counts in
        // `spawned_` too.
        s.spawn = [this](const std::vector<std::string>& args) -> std::expected<void, std::string> {
            spawned_.push_back(args);
            if (!spawn_error_.empty()) return std::unexpected(spawn_error_);
            return {};
        };
        s.now = [this] { return now_; };
        // The lock lets a line be written from a pool thread while the test's thread reads or
        // clears the list.
        s.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex_);
            log_.push_back(line);
        };
        s.pool = &pool_;
        // A fixed number, so that the restart command can be compared word for word.
        s.pid = 4242;
        return s;
    }

    void create(std::optional<fs::path> bundle) { create_updates(globals_, services(), std::move(bundle)); }
    UpdatePhase phase() const { return globals_.get<Updates>().phase; }
    // Runs the event loop until the phase leaves Checking and Installing.
    void wait_for_check() {
        // The 30-second limit keeps a stuck check from hanging the run. On expiry the function
        // returns with the phase still busy, and the caller's assertions on the phases fail.
        QElapsedTimer timer;
        timer.start();
        while ((phase().kind == K::Checking || phase().kind == K::Installing) && timer.elapsed() < 30'000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    // Returns a copy made under the lock, so the caller can examine it without holding the mutex.
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    globals::Globals globals_;
    QThreadPool pool_;
    std::unique_ptr<standin::HttpsFixtureServer> server_;
    TestSigner signer_;
    std::string archive_;
    fs::path root_;
    fs::path bundle_;
    std::vector<UpdatePhase> seen_;
    std::vector<std::string> events_;
    std::vector<std::vector<std::string>> spawned_;
    // Empty means that `spawn` succeeds; other text is returned as its error.
    std::string spawn_error_;
    int quits_ = 0;
    bool automatic_ = true;
    bool vault_open_ = false;
    bool window_visible_ = false;
    // Time moves only when a test assigns it, which is why the start of a check can be compared
    // for equality.
    UpdateClock::time_point now_{std::chrono::hours(5)};
    std::mutex log_mutex_;
    std::vector<std::string> log_;
};

TEST_F(UpdateChecks, ManualCheckInstallsTheSignedRelease) {
    create(bundle_);
    EXPECT_EQ(phase(), (UpdatePhase{K::Idle, ""}));
    // Drops whatever creating the global recorded, so the list compared below starts with the
    // check itself.
    seen_.clear();
    start_update_check(globals_);
    // The phase has to be Checking as soon as the call returns, before the event loop has run.
    EXPECT_EQ(phase().kind, K::Checking);
    EXPECT_EQ(globals_.get<Updates>().check_started, now_);
    wait_for_check();
    EXPECT_EQ(seen_,
              (std::vector<UpdatePhase>{{K::Checking, ""}, {K::Installing, "0.9.1"}, {K::Ready, "0.9.1"}}));
    EXPECT_EQ(read_file(bundle_ / "bin" / "kestrava"), "new build 0.9.1");
    EXPECT_EQ(events_, std::vector<std::string>{"update_installed"});
    EXPECT_TRUE(log().empty());
    // Installing must leave no unpacking folder or copy of the old build next to the bundle.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(root_ / "opt"))
        beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"kestrava"});

    // Ready is final: no second check, and its start time stays.
    now_ += std::chrono::hours(1);
    start_update_check(globals_);
    EXPECT_EQ(phase(), (UpdatePhase{K::Ready, "0.9.1"}));
    // The clock was moved on by an hour, so an accepted second check would have stored `now_`
    // itself; the first start time is one hour earlier.
    EXPECT_EQ(globals_.get<Updates>().check_started, now_ - std::chrono::hours(1));
}

TEST_F(UpdateChecks, FailedOrEmptyChecksEndWithOneLine) {
    // Has its own key, while the updater is given the public key of `signer_`.
    const TestSigner stranger;
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::vector<UpdatePhase> seen;
        std::string line;  // the start of the one line written; empty for none
    };
    // The first feed offers the running version, so its unusable signature "x" never matters. The
    // last two reach Installing before they are refused. In the final case the signature does fit
    // the archive, but the signed name says 0.9.1 and the feed says 0.9.2: an old release cannot
    // be passed off as a newer one.
    const Case kCases[] = {
        {"nothing newer", [&] { serve_feed("0.9.0", "x"); }, {{K::Checking, ""}, {K::UpToDate, ""}}, ""},
        {"feed missing",
         [&] { server_->answer(kHost, kFeedPath, {.status = 404, .headers = {}, .body = ""}); },
         {{K::Checking, ""}, {K::Failed, ""}},
         "kestrava: update check failed: HTTP status 404"},
        {"signed by another key",
         [&] { serve_feed("0.9.1", stranger.feed_signature(archive_, kArchiveName)); },
         {{K::Checking, ""}, {K::Installing, "0.9.1"}, {K::Failed, ""}},
         "kestrava: update failed: the update's signature doesn't match: signed by key "},
        {"older archive under a newer version",
         [&] { serve_feed("0.9.2", signer_.feed_signature(archive_, kArchiveName)); },
         {{K::Checking, ""}, {K::Installing, "0.9.2"}, {K::Failed, ""}},
         "kestrava: update failed: the update is signed as Kestrava_0.9.1_linux-x86_64.tar.gz, not as "
         "version 0.9.2"},
    };
    // One updater serves all the cases, so each later check starts from UpToDate or Failed. The
    // clock stands still throughout, which also shows that a check asked for by hand does not wait
    // for the six-hour interval.
    create(bundle_);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        c.serve();
        seen_.clear();
        {
            std::lock_guard lock(log_mutex_);
            log_.clear();
        }
        start_update_check(globals_);
        wait_for_check();
        EXPECT_EQ(seen_, c.seen);
        const auto lines = log();
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            // Just the beginning is compared, since a line may go on with details such as the
            // signing key.
            EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
        }
        EXPECT_EQ(read_file(bundle_ / "bin" / "kestrava"), "old build");
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(UpdateChecks, WithoutABundleNothingIsChecked) {
    create(std::nullopt);
    EXPECT_EQ(phase().kind, K::Unsupported);
    start_update_check(globals_);
    // Seven hours is past both the wait after start-up and the interval between checks, so the
    // timing cannot be what holds the check back.
    now_ += std::chrono::hours(7);
    // The second argument is when the application started, here the clock's value before the jump.
    wake_for_updates(globals_, now_ - std::chrono::hours(7));
    restart_to_update(globals_);
    EXPECT_EQ(phase().kind, K::Unsupported);
    EXPECT_FALSE(globals_.get<Updates>().check_started.has_value());
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_TRUE(spawned_.empty());
}

TEST_F(UpdateChecks, WatchLoopChecksFromTheSecondWakeUpAndRestartsWhenLockedAndHidden) {
    create(bundle_);
    const auto t0 = now_;
    // The first automatic check is due 90 seconds after the start, so the wake-up at 60 seconds
    // does nothing.
    now_ = t0 + std::chrono::seconds(60);
    wake_for_updates(globals_, t0);
    EXPECT_EQ(phase().kind, K::Idle);
    automatic_ = false;
    // A check is due by now, but the switch is off: the phase stays Idle and the server sees no
    // request.
    now_ = t0 + std::chrono::seconds(120);
    wake_for_updates(globals_, t0);
    EXPECT_EQ(phase().kind, K::Idle);
    EXPECT_TRUE(server_->requests().empty());
    automatic_ = true;
    // Same clock as the wake-up before; the switch alone makes the difference.
    wake_for_updates(globals_, t0);
    EXPECT_EQ(phase().kind, K::Checking);
    wait_for_check();
    ASSERT_EQ(phase(), (UpdatePhase{K::Ready, "0.9.1"}));

    // A Ready update restarts only with the vault locked and no window shown, even with
    // automatic updates off; a failed start keeps the app running and is tried again.
    automatic_ = false;
    // `spawned` and `quits` are running totals over the whole table, not counts for one wake-up.
    struct Wake {
        bool vault_open;
        bool window_visible;
        std::string spawn_error;
        std::size_t spawned;
        int quits;
    };
    // An open vault or a shown window blocks the start altogether. The third wake-up tries and
    // fails, giving one spawn and no quit; the fourth tries again and succeeds, giving two spawns
    // and one quit.
    const Wake kWakes[] = {
        {true, false, "", 0, 0},
        {false, true, "", 0, 0},
        {false, false, "No such file or directory", 1, 0},
        {false, false, "", 2, 1},
    };
    for (const auto& w : kWakes) {
        SCOPED_TRACE(std::to_string(w.spawned) + (w.vault_open ? " open" : "") +
                     (w.window_visible ? " shown" : ""));
        vault_open_ = w.vault_open;
        window_visible_ = w.window_visible;
        spawn_error_ = w.spawn_error;
        now_ += std::chrono::seconds(60);
        wake_for_updates(globals_, t0);
        EXPECT_EQ(spawned_.size(), w.spawned);
        EXPECT_EQ(quits_, w.quits);
        // Ready holds after the successful start as well, because `quit` merely counts here and
        // the process lives on.
        EXPECT_EQ(phase().kind, K::Ready);
    }
    EXPECT_EQ(log(), std::vector<std::string>{
                         "kestrava: could not restart into the update: No such file or directory"});
    // The shell gets "sh" as $0 and 4242 as $1. It polls until that process has gone, so the old
    // application has exited before the new one starts; `shift` then drops the number and `exec`
    // runs the rest, the bundle's program with --start-hidden.
    const std::vector<std::string> hidden{
        "/bin/sh",
        "-c",
        "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; shift; exec \"$@\"",
        "sh",
        "4242",
        (bundle_ / "bin" / "kestrava").string(),
        "--start-hidden"};
    EXPECT_EQ(spawned_.back(), hidden);
}

TEST_F(UpdateChecks, RestartActsOnlyWhenReady) {
    create(bundle_);
    restart_to_update(globals_);
    EXPECT_TRUE(spawned_.empty());
    start_update_check(globals_);
    // The check has begun but the event loop has not run since, so this request arrives in
    // Checking and must be ignored.
    restart_to_update(globals_);
    EXPECT_TRUE(spawned_.empty());
    wait_for_check();
    ASSERT_EQ(phase().kind, K::Ready);
    restart_to_update(globals_);
    ASSERT_EQ(spawned_.size(), 1u);
    // The program's path is the last argument, so a restart the user asks for does not pass
    // --start-hidden, unlike the one from the watch loop.
    EXPECT_EQ(spawned_[0].back(), (bundle_ / "bin" / "kestrava").string());
    EXPECT_EQ(quits_, 1);
}

}  // namespace
}  // namespace kestrava::updates
