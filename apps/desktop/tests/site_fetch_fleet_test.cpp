// Sixteen fetches at a time on one client: over a fleet of sites on the local HTTPS server, with
// answers delayed at random and connections dropped or cut, every site's icon comes back, each
// served once, the pages asked for once; and over sites whose names the system's resolver cannot
// look up (offline, or no such name), each name is looked up once and the lookups stay on the
// client's few threads. Also built under ThreadSanitizer (the tsan preset).
#include "site_fetch_fleet.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "icons/fetch_site_icon.hpp"

namespace {

// The system resolver as this program sees it: names under offline.test fail as they do without
// a network, names under nowhere.test have no address; each of those lookups notes its thread.
// Every other name goes to the real resolver.
std::mutex system_lookups_mutex;
std::set<pid_t> system_lookup_threads;
std::map<std::string, int> system_lookups;

}  // namespace

// Read in place: the names this program's other tests look up are items' sites, which no
// unwiped copy may keep (the core-dump test looks for them).
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    const std::string_view name = node != nullptr ? node : "";
    const bool offline = name.ends_with(".offline.test"), nowhere = name.ends_with(".nowhere.test");
    if (offline || nowhere) {
        std::lock_guard lock(system_lookups_mutex);
        system_lookup_threads.insert(gettid());
        ++system_lookups[std::string(name)];
        return offline ? EAI_AGAIN : EAI_NONAME;
    }
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

namespace kestrava::icons {
namespace {

using namespace std::chrono_literals;

TEST(SiteFetchFleet, SixteenAtATimeOverDelaysAndDropsGiveEverySiteItsIconOnce) {
    const std::size_t kSites = testing_support::fleet_size();
    testing_support::Fleet fleet;
    auto server = testing_support::serve_fleet(fleet);
    ASSERT_TRUE(server.has_value()) << server.error();

    std::mutex lookups_mutex;
    std::set<std::thread::id> lookup_threads;
    std::map<std::string, int> lookups;
    auto client = site_fetch::SiteHttpClient::create(testing_support::fleet_client_options(
        **server, [&](const std::string& host) -> site_fetch::LookupResult {
            std::lock_guard lock(lookups_mutex);
            lookup_threads.insert(std::this_thread::get_id());
            ++lookups[host];
            return std::vector<std::string>{"127.0.0.1"};
        }));
    ASSERT_TRUE(client);

    std::atomic<std::size_t> next{0};
    std::mutex results_mutex;
    std::map<std::size_t, SiteFetch> results;
    std::vector<std::thread> workers;
    for (int w = 0; w < 16; ++w) {
        workers.emplace_back([&] {
            for (std::size_t n = next++; n < kSites; n = next++) {
                auto fetched = fetch_site_icon(fleet.site(n), *client, std::chrono::system_clock::now());
                std::lock_guard lock(results_mutex);
                results.emplace(n, std::move(fetched));
            }
        });
    }
    for (auto& t : workers) t.join();

    ASSERT_EQ(results.size(), kSites);
    std::size_t missing = 0;
    for (std::size_t n = 0; n < kSites; ++n) {
        const SiteFetch& r = results[n];
        const bool ok = r.icon && r.icon->site == fleet.site(n) && r.icon->tile == 2 && !r.offline &&
                        fleet.served(n) == 1 && fleet.asked(fleet.site(n) + "/") == 1;
        if (!ok && ++missing <= 5) ADD_FAILURE() << fleet.site(n) << " served " << fleet.served(n);
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(lookups.size(), kSites);
    EXPECT_LE(lookup_threads.size(), 4u);
    EXPECT_LE(fleet.most_in_flight(), 16);
}

TEST(SiteFetchFleet, SitesWhoseNamesFailEverywhereAreLookedUpOnceEachOnTheClientsFewThreads) {
    struct Case {
        const char* domain;
        bool offline;
    };
    const Case cases[] = {{"offline.test", true}, {"nowhere.test", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        {
            std::lock_guard lock(system_lookups_mutex);
            system_lookup_threads.clear();
            system_lookups.clear();
        }
        site_fetch::SiteClientOptions o;
        o.app_version = "9.9.9";
        auto client = site_fetch::SiteHttpClient::create(std::move(o));
        ASSERT_TRUE(client);
        const std::size_t sites = 4 * testing_support::fleet_size();
        std::atomic<std::size_t> next{0}, wrong{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < 16; ++w) {
            workers.emplace_back([&] {
                for (std::size_t n = next++; n < sites; n = next++) {
                    const auto r = fetch_site_icon("s" + std::to_string(n) + "." + c.domain, *client,
                                                   std::chrono::system_clock::now());
                    if (r.icon || r.offline != c.offline) ++wrong;
                }
            });
        }
        for (auto& t : workers) t.join();
        EXPECT_EQ(wrong.load(), 0u);
        std::lock_guard lock(system_lookups_mutex);
        // Every site's later requests met the failure kept from its first; no lookup had a
        // thread of its own.
        EXPECT_EQ(system_lookups.size(), sites);
        for (const auto& [name, n] : system_lookups) ASSERT_EQ(n, 1) << name;
        EXPECT_LE(system_lookup_threads.size(), 4u);
    }
}

}  // namespace
}  // namespace kestrava::icons
