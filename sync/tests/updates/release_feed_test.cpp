// The release feed read over HTTPS from the test fixture: which version is offered, which feed is
// refused and how the stable and beta channels combine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kestrava/standin/https_fixture.hpp"
#include "kestrava/sync/updates/release_feed.hpp"

namespace kestrava::sync::updates {
namespace {

using standin::FixtureAnswer;

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kStablePath = "/v1/releases/desktop/latest.json";
constexpr const char* kBetaPath = "/v1/releases/desktop-beta/latest.json";
constexpr const char* kPlatform = "linux-x86_64";

std::string feed(const std::string& version, const std::string& platform = kPlatform,
                 const std::string& url = "https://127.0.0.1/Kestrava.tar.gz") {
    nlohmann::json doc = {{"version", version},
                          {"platforms", {{platform, {{"url", url}, {"signature", "c2ln"}}}}}};
    return doc.dump();
}

FixtureAnswer json_answer(std::string body) {
    return FixtureAnswer{.status = 200, .headers = {{"content-type", "application/json"}}, .body = std::move(body)};
}

class ReleaseFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::HttpsFixtureServer::start({.hosts = {kHost}, .root = {}});
        ASSERT_TRUE(started.has_value()) << started.error();
        server_ = std::move(*started);
        const std::string base = "https://127.0.0.1:" + std::to_string(server_->port());
        source_ = FeedSource{.http = {.user_agent = "Kestrava/0.9.0", .timeout = std::chrono::seconds(30),
                                      .extra_ca = server_->ca_file()},
                             .stable_folder = base + "/v1/releases/desktop/",
                             .beta_folder = base + "/v1/releases/desktop-beta/",
                             .running_version = "0.9.0"};
    }

    FeedOutcome check(bool beta) {
        return check_release_feeds(source_, kPlatform, "latest.json", beta,
                                   [this](const std::string& line) { lines_.push_back(line); });
    }

    std::unique_ptr<standin::HttpsFixtureServer> server_;
    FeedSource source_;
    std::vector<std::string> lines_;
};

TEST_F(ReleaseFeed, JudgesOneChannel) {
    struct Case {
        const char* name;
        FixtureAnswer answer;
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
        {"plain http archive", json_answer(feed("0.9.1", kPlatform, "http://127.0.0.1/a.tar.gz")), std::nullopt,
         "the update isn't served over https"},
        {"capital HTTPS", json_answer(feed("0.9.1", kPlatform, "HTTPS://127.0.0.1/a.tar.gz")), std::nullopt,
         "the update isn't served over https"},
        {"not JSON", json_answer("<html>"), std::nullopt, "unreadable feed: "},
        {"version not a text", json_answer(R"({"version":1,"platforms":{}})"), std::nullopt,
         "unreadable feed: \"version\" is not a text"},
        {"artifact without signature", json_answer(R"({"version":"0.9.1","platforms":{"linux-x86_64":{"url":"https://a"}}})"),
         std::nullopt, "unreadable feed: missing \"signature\" of platform \"linux-x86_64\""},
        {"not found", FixtureAnswer{.status = 404, .headers = {}, .body = "gone"}, std::nullopt,
         "HTTP status 404 for https://"},
        {"server error", FixtureAnswer{.status = 503, .headers = {}, .body = "busy"}, std::nullopt,
         "HTTP status 503 for https://"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        server_->answer(kHost, kStablePath, c.answer);
        const FeedOutcome r = check(false);
        if (!c.failure.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().starts_with(c.failure)) << r.error();
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            ASSERT_EQ(r->has_value(), c.offered.has_value());
            if (c.offered) {
                EXPECT_EQ((*r)->version, *c.offered);
                EXPECT_EQ((*r)->url, "https://127.0.0.1/Kestrava.tar.gz");
                EXPECT_EQ((*r)->signature, "c2ln");
            }
        }
    }
}

TEST_F(ReleaseFeed, LaterMemberOfTheSamePlatformCounts) {
    server_->answer(kHost, kStablePath,
                    json_answer(R"({"version":"0.9.1","extra":true,"platforms":{)"
                                R"("linux-x86_64":{"url":"https://a/1","signature":"x"},)"
                                R"("linux-x86_64":{"url":"https://a/2","signature":"y"}}})"));
    const FeedOutcome r = check(false);
    ASSERT_TRUE(r.has_value() && r->has_value());
    EXPECT_EQ((*r)->url, "https://a/2");
    EXPECT_EQ((*r)->signature, "y");
}

TEST_F(ReleaseFeed, CombinesTheChannelsWithBetaOn) {
    struct Case {
        const char* name;
        FixtureAnswer stable;
        FixtureAnswer beta;
        std::optional<std::string> offered;
        std::string failure;
        std::string logged;
    };
    const FixtureAnswer missing{.status = 404, .headers = {}, .body = ""};
    const Case kCases[] = {
        {"beta newer", json_answer(feed("1.2.0")), json_answer(feed("1.3.0-beta.2")), "1.3.0-beta.2", "", ""},
        {"stable newer", json_answer(feed("1.3.0")), json_answer(feed("1.3.0-beta.2")), "1.3.0", "", ""},
        {"equal versions give stable", json_answer(feed("1.2.0", kPlatform, "https://stable/a")),
         json_answer(feed("1.2.0", kPlatform, "https://beta/a")), "1.2.0", "", ""},
        {"only beta newer", json_answer(feed("0.9.0")), json_answer(feed("0.9.1-beta.1")), "0.9.1-beta.1", "", ""},
        {"beta missing is only logged", json_answer(feed("1.2.0")), missing, "1.2.0", "",
         "kestrava: one update feed couldn't be read: HTTP status 404 for https://"},
        {"stable unreadable, beta answers", json_answer("{"), json_answer(feed("1.3.0-beta.2")), "1.3.0-beta.2", "",
         "kestrava: one update feed couldn't be read: unreadable feed: "},
        {"both fail: stable's failure, no line", json_answer(feed("1.0")), missing, std::nullopt,
         "unreadable version in the feed: ", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        server_->answer(kHost, kStablePath, c.stable);
        server_->answer(kHost, kBetaPath, c.beta);
        const FeedOutcome r = check(true);
        if (!c.failure.empty()) {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().starts_with(c.failure)) << r.error();
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            ASSERT_TRUE(r->has_value());
            EXPECT_EQ((*r)->version, *c.offered);
        }
        if (c.name == std::string("equal versions give stable")) {
            EXPECT_EQ((*r)->url, "https://stable/a");
        }
        if (c.logged.empty()) {
            EXPECT_TRUE(lines_.empty());
        } else {
            ASSERT_EQ(lines_.size(), 1u);
            EXPECT_TRUE(lines_[0].starts_with(c.logged)) << lines_[0];
        }
    }
}

TEST_F(ReleaseFeed, BetaOffNeverAsksTheBetaChannel) {
    server_->answer(kHost, kStablePath, json_answer(feed("0.9.0")));
    server_->answer(kHost, kBetaPath, json_answer(feed("2.0.0-beta.1")));
    const FeedOutcome r = check(false);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, kStablePath);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("user-agent"), "Kestrava/0.9.0");
}

TEST_F(ReleaseFeed, FollowsHttpsRedirectsOnlyAndAtMostFive) {
    const std::string base = "https://127.0.0.1:" + std::to_string(server_->port());
    server_->answer(kHost, "/feed/latest.json", json_answer(feed("0.9.1")));
    for (int i = 0; i < 6; ++i) {
        server_->redirect(kHost, "/hop" + std::to_string(i) + "/latest.json", 302,
                          base + (i == 0 ? "/feed/latest.json" : "/hop" + std::to_string(i - 1) + "/latest.json"));
    }
    server_->redirect(kHost, "/plain/latest.json", 302, "http://127.0.0.1:" + std::to_string(server_->port()) + "/feed/latest.json");
    struct Case {
        const char* folder;
        bool offered;
    };
    const Case kCases[] = {{"/hop4/", true}, {"/hop5/", false}, {"/plain/", false}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.folder);
        const FeedOutcome r = fetch_feed_manifest(source_, base + c.folder, "latest.json", kPlatform);
        EXPECT_EQ(r.has_value() && r->has_value(), c.offered);
    }
}

TEST_F(ReleaseFeed, StalledFeedTimesOut) {
    source_.http.timeout = std::chrono::seconds(1);
    server_->answer(kHost, kStablePath,
                    FixtureAnswer{.status = 200, .headers = {}, .body = feed("0.9.1"),
                                  .head_delay = std::chrono::milliseconds(4000)});
    const FeedOutcome r = check(false);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("request to https://127.0.0.1:")) << r.error();
}

}  // namespace
}  // namespace kestrava::sync::updates
