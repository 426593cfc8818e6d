// The site fetch client's own lookups and sessions against the local HTTPS server: names looked
// up on the client's few threads (libcurl never looks one up itself), one connection per site
// for its page and icons, what a session learns about the network, and a stop for quitting.
#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app_process.hpp"
#include "kestrava/standin/https_fixture.hpp"
#include "site_fetch/fetch_site_url.hpp"
#include "site_fetch/scan_site_icons.hpp"

namespace kestrava::site_fetch {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Names under fleet.test (every one of them in the server's certificate) looked up by a double
// that answers 127.0.0.1, or what the test set for a name; it notes each call and its thread.
class FleetServer : public ::testing::Test {
  protected:
    // The responder answers for every host under the wildcard, so a test can make up site names
    // freely. Each site has a page whose one link is /touch.png, and any other path gets a 404.
    void SetUp() override {
        standin::HttpsFixtureOptions o;
        o.hosts = {"*.fleet.test"};
        o.responder = [this](const standin::FixtureRequest& r) -> std::optional<standin::FixtureAnswer> {
            {
                std::lock_guard lock(mutex);
                // Returning no answer leaves the request to what the test registered through the
                // server's answer(), as the stop test does for its slow host.
                if (set_answers.contains(r.host)) return std::nullopt;
            }
            standin::FixtureAnswer a;
            if (r.target == "/") {
                a.headers = {{"content-type", "text/html"}};
                a.body = R"(<link rel="apple-touch-icon" href="/touch.png">)";
            } else if (r.target == "/touch.png") {
                a.headers = {{"content-type", "image/png"}};
                // The host in the body lets a test tell whose icon came back, and the leading "ok"
                // is what accept_ok() looks for.
                a.body = "ok " + r.host;
            } else {
                a.status = 404;
            }
            return a;
        };
        auto started = standin::HttpsFixtureServer::start(std::move(o));
        ASSERT_TRUE(started.has_value()) << started.error();
        server = std::move(*started);
    }

    // Lookups of every client made here are noted in the same fixture members, so the counts add
    // up over a whole test. gtest builds a new fixture for each test, which starts them from zero.
    std::shared_ptr<SiteHttpClient> client(SiteFetchLimits limits = {}) {
        SiteClientOptions o;
        o.app_version = "1.2.3";
        o.policy = AddressPolicy::PublicAndLoopback;
        o.ca_file = server->ca_file();
        o.limits = limits;
        // The sites' https addresses name no port, so connections have to be pointed at the one
        // the local server listens on.
        o.connect_port = server->port();
        o.lookup = [this](const std::string& host) -> LookupResult {
            // Lookups run on the client's threads while the responder takes the same mutex for its
            // own requests, so shared state is touched here only under the lock.
            std::lock_guard lock(mutex);
            ++calls[host];
            threads.insert(std::this_thread::get_id());
            auto it = answers.find(host);
            if (it != answers.end()) return it->second;
            return std::vector<std::string>{"127.0.0.1"};
        };
        return SiteHttpClient::create(std::move(o));
    }

    static IconAcceptor accept_ok() {
        // The size is checked first, so an empty or one-byte body is refused without reading past
        // its end.
        return [](std::span<const std::uint8_t> body, const std::optional<std::string>&) {
            return body.size() >= 2 && body[0] == 'o' && body[1] == 'k';
        };
    }

    std::set<std::string> set_answers;  // hosts answered by what the test set on the server
    std::unique_ptr<standin::HttpsFixtureServer> server;
    std::mutex mutex;
    std::map<std::string, int> calls;
    std::map<std::string, LookupResult> answers;
    std::set<std::thread::id> threads;
};

TEST_F(FleetServer, SitesFromManyThreadsAreLookedUpOnceEachOnTheClientsFewThreads) {
    auto c = client();
    ASSERT_TRUE(c);
    constexpr int kSites = 24;
    std::vector<std::thread> workers;
    std::atomic<int> found{0};
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&, w] {
            // Workers take every eighth site, so no site is fetched twice: worker 3 takes s3, s11
            // and s19.
            for (int i = w; i < kSites; i += 8) {
                const std::string site = "s" + std::to_string(i) + ".fleet.test";
                auto icon = scan_site_icons(site, *c, accept_ok());
                if (icon && std::string(icon->body.begin(), icon->body.end()) == "ok " + site) ++found;
            }
        });
    }
    for (auto& t : workers) t.join();
    EXPECT_EQ(found.load(), kSites);
    EXPECT_EQ(calls.size(), std::size_t(kSites));
    for (const auto& [host, n] : calls) EXPECT_EQ(n, 1) << host;
    EXPECT_LE(threads.size(), 4u);
    EXPECT_LE(c->resolver().threads_running(), 4u);
    // A site's page and its icon share one connection.
    EXPECT_EQ(server->connections(), std::size_t(kSites));
    // Two requests a site, 48 in all: the page, then the icon it names. An accepted icon ends the
    // scan, so a further guess at another path would break this count.
    EXPECT_EQ(server->requests().size(), std::size_t(2 * kSites));
}

TEST_F(FleetServer, NamesWithATrailingDotOrInUnicodeGetTheirAnswersToo) {
    // libcurl turns a name into its ASCII form through the locale, which Qt sets to a UTF-8 one
    // in every program of the application; this one may run without Qt.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    auto c = client();
    ASSERT_TRUE(c);
    struct Case {
        const char* site;
        const char* looked_up;
    };
    const Case cases[] = {
        {"dot.fleet.test.", "dot.fleet.test"},
        {"bücher.fleet.test", "xn--bcher-kva.fleet.test"},
        {"PLAIN.fleet.test", "plain.fleet.test"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.site);
        EXPECT_TRUE(scan_site_icons(k.site, *c, accept_ok()).has_value());
        // A name looked up in any other spelling would leave this entry at 0, since operator[]
        // creates missing ones.
        EXPECT_EQ(calls[k.looked_up], 1);
    }
}

TEST_F(FleetServer, ASessionTellsWhetherTheNetworkAnswered) {
    struct Case {
        const char* name;
        std::optional<LookupResult> answer;  // none: 127.0.0.1 with the server behind it
        std::optional<std::uint16_t> port;   // the connection's port instead of the server's
        bool down;
        bool reached;
        FetchError error;  // when it fails
    };
    // Down and reached are not opposites. "No such name" counts as reached, because a resolver
    // answered even though the fetch fails. With nothing listening both stay false: the lookup
    // worked, but no connection was made.
    const Case cases[] = {
        {"the server answers", std::nullopt, std::nullopt, false, true, FetchError::Transport},
        {"no resolver", std::unexpected(LookupFailure::Unreachable), std::nullopt, true, false,
         FetchError::Transport},
        {"no such name", std::unexpected(LookupFailure::NoSuchName), std::nullopt, false, true,
         FetchError::Transport},
        {"no answer in time", std::unexpected(LookupFailure::TimedOut), std::nullopt, true, false,
         FetchError::Deadline},
        {"nothing listens", std::nullopt, std::uint16_t{1}, false, false, FetchError::Transport},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The map outlives each case, so a case without an answer must erase the last one.
        // Otherwise "nothing listens" would still get TimedOut from the case before it.
        if (k.answer)
            answers["x.fleet.test"] = *k.answer;
        else
            answers.erase("x.fleet.test");
        SiteClientOptions o;
        o.app_version = "1";
        o.policy = AddressPolicy::PublicAndLoopback;
        o.ca_file = server->ca_file();
        o.connect_port = k.port.value_or(server->port());
        o.lookup = [&](const std::string& host) -> LookupResult {
            std::lock_guard lock(mutex);
            auto it = answers.find(host);
            if (it != answers.end()) return it->second;
            return std::vector<std::string>{"127.0.0.1"};
        };
        // A new client for each case keeps a lookup result held by the previous client from
        // answering for this one.
        auto c = SiteHttpClient::create(std::move(o));
        ASSERT_TRUE(c);
        SiteSession session(*c);
        auto page = fetch_site_url(session, *parse_site_url("https://x.fleet.test/"));
        // Reached alone does not mean a page came back: "no such name" sets it too, so the case
        // must also have no set answer.
        if (k.reached && !k.answer) {
            EXPECT_TRUE(page.has_value());
        } else {
            ASSERT_FALSE(page.has_value());
            EXPECT_EQ(page.error(), k.error);
        }
        EXPECT_EQ(session.network_down(), k.down);
        EXPECT_EQ(session.network_reached(), k.reached);
    }
}

TEST_F(FleetServer, StoppingTheClientEndsAFetchUnderWayAndRefusesNewOnes) {
    {
        // Done before the request is sent, or the responder would answer the slow host at once.
        std::lock_guard lock(mutex);
        set_answers.insert("slow.fleet.test");
    }
    standin::FixtureAnswer slow;
    slow.head_delay = 60s;
    server->answer("slow.fleet.test", "/", slow);
    SiteFetchLimits limits;
    // Both limits lie well beyond the 60 s head delay, so neither can end the fetch within the 10
    // s the test allows; only stop() can.
    limits.head_deadline = 120s;
    limits.request_timeout = 120s;
    auto c = client(limits);
    ASSERT_TRUE(c);
    std::mutex m;
    std::condition_variable cv;
    // The outer optional stays empty until the fetch returns, which sets "not finished" apart from
    // "finished with an error".
    std::optional<std::expected<SiteResponse, FetchError>> result;
    std::thread fetcher([&] {
        auto r = fetch_site_url(*c, *parse_site_url("https://slow.fleet.test/"));
        std::lock_guard lock(m);
        result.emplace(std::move(r));
        cv.notify_all();
    });
    // Stopping before the server has seen the request would test a refused fetch instead of one
    // under way.
    ASSERT_TRUE(testing_support::wait_until([&] { return !server->requests().empty(); }));
    c->stop();
    {
        std::unique_lock lock(m);
        EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return result.has_value(); }));
    }
    fetcher.join();
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error(), FetchError::Transport);
    auto refused = fetch_site_url(*c, *parse_site_url("https://other.fleet.test/"));
    ASSERT_FALSE(refused.has_value());
    // Still only the slow host's request: the refused fetch never got as far as the server.
    EXPECT_EQ(server->requests().size(), 1u);
}

}  // namespace
}  // namespace kestrava::site_fetch
