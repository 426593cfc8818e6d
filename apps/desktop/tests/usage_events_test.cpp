// Usage events: the document of each kind, the switch and the cell, what reaches the stand-in's
// request log (exact bytes, headers, nothing while off), an unreachable service, and the
// installation identifier kept in the settings.
#include <gtest/gtest.h>

#include <QThreadPool>
#include <mutex>
#include <thread>

#include "account_server_fixture.hpp"
#include "i18n/translations.hpp"
#include "kestrava/standin/harness.hpp"
#include "settings/prefs.hpp"
#include "settings/stores.hpp"
#include "temp_folder.hpp"
#include "usage/usage_sender.hpp"
#include "usage/usage_start.hpp"

namespace kestrava::usage {
namespace {

using account::testing::wait_until;

constexpr sync::IdBytes kId = {0x6f, 0x1c, 0x2a, 0x4e, 0x93, 0x0b, 0x4d, 0x21,
                               0x8a, 0x55, 0x10, 0xee, 0x7c, 0x02, 0x9f, 0x31};
// The same sixteen bytes as `kId` in the 8-4-4-4-12 form; change the two together.
constexpr const char* kIdText = "6f1c2a4e-930b-4d21-8a55-10ee7c029f31";

// Restores the interface locale a test changed.
struct LocaleGuard {
    // Read when the guard is constructed and put back by the destructor, so the locale is restored
    // even when a failed ASSERT leaves the test early.
    std::string before = i18n::current_locale();
    ~LocaleGuard() { i18n::set_current_locale(before); }
};

using Props = std::vector<std::pair<std::string, std::string>>;

// The order counts: the lists are compared as vectors, so a property in another position fails
// just like a missing one.
Props common(std::string locale = "en") {
    return {{"app_version", "0.9.0"},
            {"channel", "stable"},
            {"os", "linux"},
            {"arch", "x86_64"},
            {"locale", locale}};
}

TEST(UsageDocument, EachKindCarriesTheCommonPropertiesThenOnlyItsOwn) {
    struct Case {
        const char* name;
        UsageEvent event;
        const char* event_name;
        Props own;
    };
    // Item kinds are passed as numbers and sent as names: 1 is secure_note, 2 credit_card, 6 wifi.
    // The case built by hand sets the flag on SignedIn, where it must add no "method". Import
    // counts leave only as ranges, so 3 becomes "1-10".
    const Case cases[] = {
        {"app opened", UsageEvent::plain(EventKind::AppOpened), "app_opened", {}},
        {"signed up", UsageEvent::plain(EventKind::SignedUp), "signed_up", {}},
        {"signed in", UsageEvent::plain(EventKind::SignedIn), "signed_in", {}},
        {"recovered", UsageEvent::plain(EventKind::AccountRecovered), "account_recovered", {}},
        {"onboarding", UsageEvent::plain(EventKind::OnboardingFinished), "onboarding_finished", {}},
        {"unlocked by fingerprint", UsageEvent::unlocked(true), "unlocked", {{"method", "biometric"}}},
        {"unlocked by password", UsageEvent::unlocked(false), "unlocked", {{"method", "password"}}},
        {"a flag on a kind without method", UsageEvent{EventKind::SignedIn, true}, "signed_in", {}},
        {"item created", UsageEvent::item_created(2), "item_created", {{"kind", "credit_card"}}},
        {"wifi item", UsageEvent::item_created(6), "item_created", {{"kind", "wifi"}}},
        {"password generated", UsageEvent::plain(EventKind::PasswordGenerated), "password_generated", {}},
        {"imported",
         UsageEvent::imported(ImportFrom::OnePassword, 3),
         "imported",
         {{"from", "1password"}, {"items", "1-10"}}},
        {"own backup",
         UsageEvent::imported(ImportFrom::Kestrava, 0),
         "imported",
         {{"from", "kestrava"}, {"items", "0"}}},
        {"exported csv", UsageEvent::exported(true), "exported", {{"format", "csv"}}},
        {"exported backup", UsageEvent::exported(false), "exported", {{"format", "encrypted"}}},
        {"paired", UsageEvent::plain(EventKind::ExtensionPaired), "extension_paired", {}},
        {"filled", UsageEvent::extension_filled(1), "extension_filled", {{"kind", "secure_note"}}},
        {"backup invited", UsageEvent::plain(EventKind::BackupInvited), "backup_invited", {}},
        {"update installed", UsageEvent::plain(EventKind::UpdateInstalled), "update_installed", {}},
    };
    const CommonFacts facts{kId, "0.9.0", "x86_64", "en"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto doc = usage_document(facts, c.event);
        EXPECT_EQ(doc.install_id, kId);
        EXPECT_EQ(doc.event, c.event_name);
        Props expected = common();
        // Comparing the whole list also catches a property too many, such as an exact count sent
        // beside its range.
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        EXPECT_EQ(doc.properties, expected);
    }
}

TEST(UsageDocument, ItemCountBuckets) {
    struct Case {
        std::uint64_t count;
        const char* bucket;
    };
    // Takes both sides of each boundary: 10 and 11, 100 and 101, 1000 and 1001. Zero has a bucket
    // of its own, and the largest 64-bit count must still land in the last one.
    for (const Case c :
         {Case{0, "0"}, Case{1, "1-10"}, Case{10, "1-10"}, Case{11, "11-100"}, Case{100, "11-100"},
          Case{101, "101-1000"}, Case{1000, "101-1000"}, Case{1001, "1000+"}, Case{UINT64_MAX, "1000+"}}) {
        SCOPED_TRACE(c.count);
        const auto doc = usage_document(CommonFacts{kId, "0.9.0", "x86_64", "en"},
                                        UsageEvent::imported(ImportFrom::Csv, c.count));
        // "items" is expected at the end because an event's own properties follow the common ones,
        // with "from" before it.
        EXPECT_EQ(doc.properties.back(), (std::pair<std::string, std::string>{"items", c.bucket}));
    }
}

// A sender that keeps what it was given.
struct Captured {
    std::mutex lock;
    std::vector<std::string> bodies;
    // The returned function holds a pointer to this object, so a Captured has to outlive each
    // client that uses its sender.
    UsageSender sender() {
        return [this](sync::JsonObject doc) {
            std::lock_guard g(lock);
            // Copied into a string of its own, since the view refers to a temporary that is gone
            // after this statement.
            bodies.push_back(std::string(sync::write_json(doc).view()));
        };
    }
    std::size_t size() {
        std::lock_guard g(lock);
        return bodies.size();
    }
};

TEST(TrackEvent, RecordsOnlyWhileTheSwitchIsOnAndTheCellIsSet) {
    LocaleGuard guard;
    i18n::set_current_locale("en");
    Captured captured;
    std::atomic<bool> enabled{true};
    UsageClientCell cell;
    track_event_in(enabled, cell, UsageEvent::plain(EventKind::SignedIn));
    EXPECT_EQ(captured.size(), 0u) << "an empty cell records nothing";

    ASSERT_TRUE(cell.set(UsageClient{captured.sender(), kId, "0.9.0", "x86_64"}));
    // The cell takes a client once. A second one is refused and the first stays in use, which the
    // FAIL inside this sender would reveal if it were ever called.
    EXPECT_FALSE(cell.set(
        UsageClient{[](sync::JsonObject) { FAIL() << "a second client is never used"; }, {}, "", ""}));
    track_event_in(enabled, cell, UsageEvent::plain(EventKind::SignedIn));
    enabled = false;  // switched off while running
    // Dropped, not held back: after the switch is on again the total is two, signed_in and
    // unlocked.
    track_event_in(enabled, cell, UsageEvent::plain(EventKind::SignedUp));
    enabled = true;  // and on again, with the same identifier
    // The locale is read for each event, while version and architecture come from the client, so
    // the second body carries pt-BR without a new client.
    i18n::set_current_locale("pt-BR");
    track_event_in(enabled, cell, UsageEvent::unlocked(true));
    ASSERT_EQ(captured.size(), 2u);
    EXPECT_NE(captured.bodies[0].find(R"("event":"signed_in")"), std::string::npos);
    // Compares the complete text, so the order of the keys is fixed here too.
    EXPECT_EQ(captured.bodies[1],
              std::string(R"({"install_id":")") + kIdText +
                  R"(","event":"unlocked","properties":{"app_version":"0.9.0","channel":"stable",)"
                  R"("os":"linux","arch":"x86_64","locale":"pt-BR","method":"biometric"}})");
}

TEST(TrackEvent, SafeFromManyThreadsAtOnce) {
    Captured captured;
    std::atomic<bool> enabled{true};
    UsageClientCell cell;
    std::vector<std::thread> threads;
    // Readers race the one writer of the cell: each sees it empty or whole.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) track_event_in(enabled, cell, UsageEvent::item_created(0));
        });
    }
    // Set while the threads are running. Events recorded before this moment are lost, so how many
    // of the 800 arrive differs from run to run.
    ASSERT_TRUE(cell.set(UsageClient{captured.sender(), kId, "0.9.0", "x86_64"}));
    for (auto& t : threads) t.join();
    // Sent after the cell is certainly filled, which makes at least one body a sure expectation
    // even if all the threads finished early.
    track_event_in(enabled, cell, UsageEvent::item_created(0));
    EXPECT_GE(captured.size(), 1u);
    // Taken after the call to size(), which locks the same mutex; that mutex is not recursive, so
    // the other order would deadlock.
    std::lock_guard g(captured.lock);
    for (const auto& body : captured.bodies) EXPECT_NE(body.find(kIdText), std::string::npos);
}

class UsageAgainstStandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::StandIn::start();
        ASSERT_TRUE(started) << started.error();
        standin = std::move(*started);
    }
    // A failed ASSERT in here returns from this helper only, not from the test that called it.
    void fill(UsageClientCell& cell, const std::string& url) {
        ASSERT_TRUE(
            cell.set(UsageClient{make_usage_sender(make_usage_http_client(url)), kId, "0.9.0", "x86_64"}));
    }
    std::vector<standin::LoggedRequest> events() const {
        std::vector<standin::LoggedRequest> out;
        // The target is accepted with or without its leading slash.
        for (auto& r : standin->requests())
            if (r.method == "POST" && (r.target == "/v1/events" || r.target == "v1/events")) out.push_back(r);
        return out;
    }
    // Header names are compared without regard to case, as HTTP requires. The marker for a missing
    // header differs from an empty value, so a test can tell that none was sent.
    static std::string header(const standin::LoggedRequest& r, std::string_view name) {
        for (const auto& [k, v] : r.headers)
            if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                           [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
                return v;
        return "<absent>";
    }

    std::unique_ptr<standin::StandIn> standin;
    LocaleGuard guard;
};

TEST_F(UsageAgainstStandIn, TheDocumentArrivesExactlyWithoutCredentials) {
    i18n::set_current_locale("en");
    UsageClientCell cell;
    fill(cell, standin->url());
    std::atomic<bool> enabled{true};
    track_event_in(enabled, cell, UsageEvent::imported(ImportFrom::Csv, 11));
    // Sending happens in the background, so the request has to be awaited before it can be read.
    ASSERT_TRUE(wait_until([&] { return events().size() == 1; }));
    const auto r = events().front();
    EXPECT_EQ(r.body, std::string(R"({"install_id":")") + kIdText +
                          R"(","event":"imported","properties":{"app_version":"0.9.0","channel":"stable",)"
                          R"("os":"linux","arch":"x86_64","locale":"en","from":"csv","items":"11-100"}})");
    // Usage events must not carry the account's credentials.
    EXPECT_EQ(header(r, "authorization"), "<absent>");
    EXPECT_EQ(header(r, "user-agent"), "Kestrava/0.0.0");
    EXPECT_EQ(header(r, "content-type"), "application/json");
}

TEST_F(UsageAgainstStandIn, NothingGoesOutWhileOffAndTheNextOnGoesAlone) {
    i18n::set_current_locale("pt-BR");
    UsageClientCell cell;
    fill(cell, standin->url());
    std::atomic<bool> enabled{false};
    track_event_in(enabled, cell, UsageEvent::plain(EventKind::SignedUp));
    track_event_in(enabled, cell, UsageEvent::exported(true));
    enabled = true;
    track_event_in(enabled, cell, UsageEvent::plain(EventKind::PasswordGenerated));
    ASSERT_TRUE(wait_until([&] { return !events().empty(); }));
    // Waits for sends still under way after the first arrival. Without it a wrongly sent earlier
    // event could turn up after the count of one had been taken.
    settings::stores::api_pool().waitForDone(10000);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find(R"("event":"password_generated")"), std::string::npos);
    EXPECT_NE(sent[0].body.find(R"("locale":"pt-BR"})"), std::string::npos);
}

TEST_F(UsageAgainstStandIn, AnUnreachableServiceChangesNothingAndLogsNothing) {
    // Taken while the server is up, then used after it has stopped, so the address is well formed
    // but nobody answers there.
    const std::string url = standin->url();
    standin->stop();
    UsageClientCell cell;
    fill(cell, url);
    std::atomic<bool> enabled{true};
    ::testing::internal::CaptureStderr();
    track_event_in(enabled, cell, UsageEvent::plain(EventKind::SignedIn));
    track_event_in(enabled, cell, UsageEvent::unlocked(false));
    // Both sends have to finish failing before the captured output is read, or a late message
    // would be missed.
    EXPECT_TRUE(settings::stores::api_pool().waitForDone(15000));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(UsageAgainstStandIn, StartUpRecordsAppOpenedOnlyWithTheSwitchOnAndAnIdentifier) {
    struct Case {
        const char* name;
        std::optional<settings::InstallId> id;
        bool enabled;
        bool sent;
    };
    const Case cases[] = {
        {"on", kId, true, true},
        {"off", kId, false, false},
        {"identifier not saved", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin->reset_requests();
        UsageClientCell cell;
        // Starts as the opposite of the wanted value, so the check below proves that start-up
        // wrote the switch.
        std::atomic<bool> enabled{!c.enabled};
        // The result tells whether there was an identifier, not whether an event went out: the
        // "off" case returns true and sends nothing.
        EXPECT_EQ(
            start_usage_events(UsageStart{standin->url(), c.id, c.enabled, "0.9.0", "x86_64"}, enabled, cell),
            c.id.has_value());
        EXPECT_EQ(enabled.load(), c.enabled);
        // Also needed where nothing is expected, since an empty log means something only once the
        // pool has finished.
        EXPECT_TRUE(settings::stores::api_pool().waitForDone(10000));
        const auto sent = events();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_NE(sent[0].body.find(R"("event":"app_opened")"), std::string::npos);
        }
    }
}

TEST(InstallId, MadeOnceSavedAndKept) {
    testing_support::TempFolder dir;
    const auto path = dir.path() / "settings.json";
    // Counts how often random bytes are asked for; the second run must take the saved identifier
    // and leave this at one.
    int draws = 0;
    const auto random = [&](std::array<std::uint8_t, 16>& bytes) {
        ++draws;
        bytes.fill(0xFF);
    };
    const auto first = install_id_for_run(path, random);
    ASSERT_TRUE(first);
    // All bits set show which ones are fixed: the seventh byte goes from ff to 4f for UUID version
    // 4, and the ninth from ff to bf for its variant.
    EXPECT_EQ(settings::uuid_text(*first), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(settings::load_settings(path).installId, first);
    const auto again = install_id_for_run(path, random);
    EXPECT_EQ(again, first);
    EXPECT_EQ(draws, 1);

    // All bits clear show the other half: the same two bytes become 40 and 80, and the rest stay
    // as drawn.
    EXPECT_EQ(settings::uuid_text(make_install_id({})), "00000000-0000-4000-8000-000000000000");
}

TEST(InstallId, AFailedSaveGivesNoneAndSaysSo) {
    testing_support::TempFolder dir;
    // A plain file where the settings path needs a folder makes the save fail whatever rights the
    // test runs with.
    testing_support::write_file(dir.path() / "file", "x");
    ::testing::internal::CaptureStderr();
    const auto id = install_id_for_run(dir.path() / "file" / "settings.json", [](auto& b) { b.fill(1); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(id);
    // Finding the text at position 0 makes this a test of the beginning; the system's reason may
    // follow it.
    EXPECT_EQ(err.rfind("kestrava: could not save the settings: ", 0), 0u) << err;
}

}  // namespace
}  // namespace kestrava::usage
