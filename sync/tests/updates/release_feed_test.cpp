// The release feed read over HTTPS from the stand-in's release listener: which version is
// offered, which feed is refused and how the stable and beta channels combine. Redirects, which
// the stand-in does not make, are read from the in-process HTTPS fixture.
#include "kestrava/sync/updates/release_feed.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestrava/standin/harness.hpp"
#include "kestrava/standin/https_fixture.hpp"

namespace kestrava::sync::updates {
namespace {

using standin::ReleaseFile;

constexpr const char* kStablePath = "desktop/latest.json";
constexpr const char* kBetaPath = "desktop-beta/latest.json";
constexpr const char* kPlatform = "linux-x86_64";

// Builds a feed with exactly one platform. nlohmann reads each list of pairs that start with a
// string as an object, so a new member has to be added as such a pair.
std::string feed(const std::string& version, const std::string& platform = kPlatform,
                 const std::string& url = "https://127.0.0.1/Kestrava.tar.gz") {
    nlohmann::json doc = {{"version", version},
                          {"platforms", {{platform, {{"url", url}, {"signature", "c2ln"}}}}}};
    return doc.dump();
}

ReleaseFile json_answer(std::string body) {
    return ReleaseFile::answer(std::move(body));
}

// `base` has to end with a slash, because the folders are joined straight onto it. The running
// version is fixed at 0.9.0, and every version in the tables below is chosen relative to that.
FeedSource source_for(const std::string& base, const std::filesystem::path& ca) {
    return FeedSource{
        .http = {.user_agent = "Kestrava/0.9.0", .timeout = std::chrono::seconds(30), .extra_ca = ca},
        .stable_folder = base + "v1/releases/desktop/",
        .beta_folder = base + "v1/releases/desktop-beta/",
        .running_version = "0.9.0"};
}

// One stand-in for the suite; each test starts with both channels empty and a fresh request log.
class ReleaseFeed : public ::testing::Test {
  protected:
    // A fatal assertion here only leaves this function. `standin_` then stays null, which `SetUp`
    // checks before each test uses it.
    static void SetUpTestSuite() {
        auto started = standin::StandIn::start({.control = true, .state_dir = {}, .https = true});
        ASSERT_TRUE(started.has_value()) << started.error();
        // Ownership passes to the raw static pointer; `TearDownTestSuite` deletes it.
        standin_ = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete standin_;
        standin_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(standin_, nullptr);
        standin_->remove_release(kStablePath);
        standin_->remove_release(kBetaPath);
        // The log is shared by the suite, so it is emptied here for tests that count their own
        // requests.
        standin_->reset_requests();
        // Built anew for each test, so a shortened timeout does not carry over to the next one.
        source_ = source_for(standin_->https_url(), standin_->https_ca_file());
    }

    // Log lines are appended to `lines_` and not cleared here; a test that checks more than once
    // has to clear them itself.
    FeedOutcome check(bool beta) {
        return check_release_feeds(source_, kPlatform, "latest.json", beta,
                                   [this](const std::string& line) { lines_.push_back(line); });
    }

    static inline standin::StandIn* standin_ = nullptr;
    FeedSource source_;
    std::vector<std::string> lines_;
};

TEST_F(ReleaseFeed, JudgesOneChannel) {
    // Three results are told apart. A non-empty `failure` expects an error, an empty one with
    // `offered` expects that release, and an empty one without `offered` expects success with
    // nothing to install.
    struct Case {
        const char* name;
        ReleaseFile answer;
        std::optional<std::string> offered;  // the release's version, when one is offered
        std::string failure;                 // the failure text's start, when it fails
    };
    const Case kCases[] = {
        {"equal version, whatever the platforms", json_answer(feed("0.9.0", "other")), std::nullopt, ""},
        {"pre-release of the running version", json_answer(feed("0.9.0-rc.1")), std::nullopt, ""},
        {"older without our platform", json_answer(feed("0.8.0", "other", "http://x")), std::nullopt, ""},
        {"newer beta", json_answer(feed("0.9.1-beta.1")), "0.9.1-beta.1", ""},
        {"build identifiers break the tie", json_answer(feed("0.9.0+5")), "0.9.0+5", ""},
        {"two-part version", json_answer(feed("1.0")), std::nullopt, "unreadable version in the feed: "},
        {"newer without our platform", json_answer(feed("0.9.1", "darwin-aarch64")), std::nullopt,
         "the feed has no linux-x86_64 build"},
        {"plain http archive", json_answer(feed("0.9.1", kPlatform, "http://127.0.0.1/a.tar.gz")),
         std::nullopt, "the update isn't served over https"},
        {"capital HTTPS", json_answer(feed("0.9.1", kPlatform, "HTTPS://127.0.0.1/a.tar.gz")), std::nullopt,
         "the update isn't served over https"},
        {"not JSON", json_answer("<html>"), std::nullopt, "unreadable feed: "},
        {"version not a text", json_answer(R"({"version":1,"platforms":{}})"), std::nullopt,
         "unreadable feed: \"version\" is not a text"},
        {"artifact without signature",
         json_answer(R"({"version":"0.9.1","platforms":{"linux-x86_64":{"url":"https://a"}}})"), std::nullopt,
         "unreadable feed: missing \"signature\" of platform \"linux-x86_64\""},
        {"not found", ReleaseFile::answer("gone", 404), std::nullopt, "HTTP status 404 for https://"},
        {"server error", ReleaseFile::answer("busy", 503), std::nullopt, "HTTP status 503 for https://"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin_->set_release(kStablePath, c.answer);
        const FeedOutcome r = check(false);
        if (!c.failure.empty()) {
            ASSERT_FALSE(r.has_value());
            // Only the start is compared, since some messages go on with the parser's own words or
            // an address that contains the port.
            EXPECT_TRUE(r.error().starts_with(c.failure)) << r.error();
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            // Fatal on a mismatch, because the lines below dereference the inner optional.
            ASSERT_EQ(r->has_value(), c.offered.has_value());
            if (c.offered) {
                EXPECT_EQ((*r)->version, *c.offered);
                EXPECT_EQ((*r)->url, "https://127.0.0.1/Kestrava.tar.gz");
                EXPECT_EQ((*r)->signature, "c2ln");
                EXPECT_EQ((*r)->platform, "linux-x86_64") << "the build the check asked for";
            }
        }
    }
}

TEST_F(ReleaseFeed, LaterMemberOfTheSamePlatformCounts) {
    // Written as raw text because a nlohmann object cannot hold the same key twice. The unknown
    // member "extra" must not make the feed unreadable.
    standin_->set_release(kStablePath,
                          json_answer(R"({"version":"0.9.1","extra":true,"platforms":{)"
                                      R"("linux-x86_64":{"url":"https://a/1","signature":"x"},)"
                                      R"("linux-x86_64":{"url":"https://a/2","signature":"y"}}})"));
    const FeedOutcome r = check(false);
    // The outer value says the feed was read, the inner one that it offers a release; both are
    // needed before `(*r)->`.
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->url, "https://a/2");
    EXPECT_EQ((*r)->signature, "y");
}

TEST_F(ReleaseFeed, CombinesTheChannelsWithBetaOn) {
    struct Case {
        const char* name;
        ReleaseFile stable;
        ReleaseFile beta;
        std::optional<std::string> offered;
        std::string failure;
        std::string logged;
    };
    const ReleaseFile missing = ReleaseFile::answer("", 404);
    // With both feeds readable the higher version wins: 1.3.0 beats 1.3.0-beta.2, because a
    // release ranks above its own pre-releases, and a tie goes to stable. A stable feed at 0.9.0
    // offers nothing, which leaves 0.9.1-beta.1 from beta. If one feed fails, the other answers
    // and the failure becomes one log line. If both fail, stable's error is returned and nothing
    // is logged.
    const Case kCases[] = {
        {"beta newer", json_answer(feed("1.2.0")), json_answer(feed("1.3.0-beta.2")), "1.3.0-beta.2", "", ""},
        {"stable newer", json_answer(feed("1.3.0")), json_answer(feed("1.3.0-beta.2")), "1.3.0", "", ""},
        {"equal versions give stable", json_answer(feed("1.2.0", kPlatform, "https://stable/a")),
         json_answer(feed("1.2.0", kPlatform, "https://beta/a")), "1.2.0", "", ""},
        {"only beta newer", json_answer(feed("0.9.0")), json_answer(feed("0.9.1-beta.1")), "0.9.1-beta.1", "",
         ""},
        {"beta missing is only logged", json_answer(feed("1.2.0")), missing, "1.2.0", "",
         "kestrava: one update feed couldn't be read: HTTP status 404 for https://"},
        {"stable unreadable, beta answers", json_answer("{"), json_answer(feed("1.3.0-beta.2")),
         "1.3.0-beta.2", "", "kestrava: one update feed couldn't be read: unreadable feed: "},
        {"both fail: stable's failure, no line", json_answer(feed("1.0")), missing, std::nullopt,
         "unreadable version in the feed: ", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // All cases run on one fixture object, so lines from the case before would otherwise be
        // counted again.
        lines_.clear();
        standin_->set_release(kStablePath, c.stable);
        standin_->set_release(kBetaPath, c.beta);
        const FeedOutcome r = check(true);
        if (!c.failure.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().starts_with(c.failure)) << r.error();
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->version, *c.offered);
        }
        // Both feeds carry 1.2.0 here, so only the address shows which channel was taken. Wrapping
        // the literal in `std::string` compares the text, not two pointers.
        if (c.name == std::string("equal versions give stable")) {
            EXPECT_EQ((*r)->url, "https://stable/a");
        }
        if (c.logged.empty()) {
            EXPECT_TRUE(lines_.empty());
        } else {
            // Fatal, because the next line reads the first element.
            ASSERT_EQ(lines_.size(), 1u);
            EXPECT_TRUE(lines_[0].starts_with(c.logged)) << lines_[0];
        }
    }
}

TEST_F(ReleaseFeed, BetaOffNeverAsksTheBetaChannel) {
    standin_->set_release(kStablePath, json_answer(feed("0.9.0")));
    // This version would win if the channel were read, so a wrong request would show in the result
    // as well as in the log.
    standin_->set_release(kBetaPath, json_answer(feed("2.0.0-beta.1")));
    const FeedOutcome r = check(false);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    const auto requests = standin_->requests();
    // One request in total proves that the beta feed was not fetched and then ignored.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "v1/releases/desktop/latest.json");
    EXPECT_EQ(requests[0].method, "GET");
    std::string agent;
    for (const auto& [name, value] : requests[0].headers) {
        // Header names are case-insensitive in HTTP, so both common spellings are accepted.
        if (name == "user-agent" || name == "User-Agent") agent = value;
    }
    EXPECT_EQ(agent, "Kestrava/0.9.0");
}

TEST_F(ReleaseFeed, StalledOrShortFeedFails) {
    // The stalled case ends only when the timeout runs out; one second replaces the 30 of
    // `source_for`.
    source_.http.timeout = std::chrono::seconds(1);
    const std::string body = feed("0.9.1");
    struct Case {
        const char* name;
        ReleaseFile file;
        std::string failure;
    };
    // Announcing 100 bytes too many leaves the client short of the promised length, which is a
    // transport failure. Announcing half the size delivers a complete response whose JSON is cut
    // in the middle, so it fails in the parser instead.
    const Case kCases[] = {
        {"stalled", ReleaseFile::answer(body).stalled(), "request to https://127.0.0.1:"},
        {"announced longer than sent", ReleaseFile::answer(body).announcing(body.size() + 100),
         "request to https://127.0.0.1:"},
        {"announced shorter than sent", ReleaseFile::answer(body).announcing(body.size() / 2),
         "unreadable feed: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        standin_->set_release(kStablePath, c.file);
        const FeedOutcome r = check(false);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().starts_with(c.failure)) << r.error();
    }
}

TEST(ReleaseFeedRedirects, FollowsHttpsRedirectsOnlyAndAtMostFive) {
    auto started = standin::HttpsFixtureServer::start({.hosts = {"127.0.0.1"}, .root = {}});
    ASSERT_TRUE(started.has_value()) << started.error();
    // A reference into `started`, which therefore has to stay alive until the end of the test.
    auto& server = **started;
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
    const FeedSource source = source_for(base + "/", server.ca_file());
    server.answer(
        "127.0.0.1", "/feed/latest.json",
        standin::FixtureAnswer{
            .status = 200, .headers = {{"content-type", "application/json"}}, .body = feed("0.9.1")});
    // Builds a chain in which each hop points to the one below it and hop 0 points to the feed.
    // Starting at /hopN/ therefore takes N + 1 redirects.
    for (int i = 0; i < 6; ++i) {
        server.redirect(
            "127.0.0.1", "/hop" + std::to_string(i) + "/latest.json", 302,
            base + (i == 0 ? "/feed/latest.json" : "/hop" + std::to_string(i - 1) + "/latest.json"));
    }
    // The same host and feed path, but over plain http, so the scheme is what the redirect changes
    // for the worse.
    server.redirect("127.0.0.1", "/plain/latest.json", 302,
                    "http://127.0.0.1:" + std::to_string(server.port()) + "/feed/latest.json");
    struct Case {
        const char* folder;
        bool offered;
    };
    // /hop4/ needs five redirects and is followed; /hop5/ needs six and is refused.
    const Case kCases[] = {{"/hop4/", true}, {"/hop5/", false}, {"/plain/", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.folder);
        // Reads one folder directly, without the channel logic of `check_release_feeds`; the
        // channel folders in `source` play no part in the address.
        const FeedOutcome r = fetch_feed_manifest(source, base + c.folder, "latest.json", kPlatform);
        // A failed fetch and a feed with nothing to offer both count as false here. As the feed
        // holds 0.9.1 against a running 0.9.0, reaching it yields an offer.
        EXPECT_EQ(r.has_value() && r->has_value(), c.offered);
    }
}

}  // namespace
}  // namespace kestrava::sync::updates
