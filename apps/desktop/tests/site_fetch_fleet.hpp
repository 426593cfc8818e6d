// A fleet of sites for the local HTTPS server: every name under fleet.test, answers delayed at
// random, some connections dropped or cut, each site's icon served whole exactly once.
#pragma once

#include <QColor>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "kestrava/standin/https_fixture.hpp"
#include "site_fetch/site_client.hpp"
#include "site_fetch_fixture.hpp"

namespace kestrava::testing_support {

// Sites in a fleet test: a few hundred for the test runs; KESTRAVA_FLEET_SITES sets a longer run
// (2,000 for the full check).
inline std::size_t fleet_size() {
    const char* v = std::getenv("KESTRAVA_FLEET_SITES");
    const long n = v != nullptr ? std::strtol(v, nullptr, 10) : 0;
    return n > 0 ? std::size_t(n) : 300;
}

// Site n of the fleet: its page names /i.png, also served as /favicon.ico; one site in five
// drops the page's connection, one in seven cuts its touch icon short, one in eleven drops it;
// the others have none. Each site's icon is served whole exactly once, whichever address gives it.
class Fleet {
  public:
    // The answer after a random wait of up to 12 ms, which counts as the request in flight.
    std::optional<standin::FixtureAnswer> answer(const standin::FixtureRequest& r) {
        const std::size_t n = site_number(r.host);
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(mutex_);
            delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 12)(random_));
            ++asked_[r.host + r.target];
            most_ = std::max(most_, ++in_flight_);
        }
        std::this_thread::sleep_for(delay);  // the site's own slowness, not a wait for the test
        {
            std::lock_guard lock(mutex_);
            --in_flight_;
        }
        standin::FixtureAnswer a;
        if (r.target == "/") {
            a.drop = n % 5 == 0;
            a.headers = {{"content-type", "text/html; charset=utf-8"}};
            a.body = R"(<html><head><link rel="icon" sizes="64x64" href="/i.png"></head></html>)";
            return a;
        }
        const bool touch = r.target == "/apple-touch-icon.png";
        if (touch && n % 7 == 0) {
            a.headers = {{"content-type", "image/png"}};
            a.body = icon(n);
            a.cut_after = 20;
            return a;
        }
        if (touch && n % 11 == 0) {
            a.drop = true;
            return a;
        }
        if (r.target == "/i.png" || r.target == "/favicon.ico") {
            a.headers = {{"content-type", "image/png"}};
            a.body = icon(n);
            std::lock_guard lock(mutex_);
            ++served_[n];
            return a;
        }
        a.status = 404;
        return a;
    }

    std::string site(std::size_t n) const { return "site" + std::to_string(n) + ".fleet.test"; }
    int asked(const std::string& what) {
        std::lock_guard lock(mutex_);
        return asked_[what];
    }
    int served(std::size_t n) {
        std::lock_guard lock(mutex_);
        return served_[n];
    }
    // The most requests in flight at one time.
    int most_in_flight() {
        std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    static std::size_t site_number(const std::string& host) {
        return std::strtoul(host.c_str() + 4, nullptr, 10);  // "site<n>.fleet.test"
    }
    std::string icon(std::size_t n) {
        std::lock_guard lock(mutex_);
        auto it = icons_.find(n);
        if (it == icons_.end())
            it = icons_.emplace(n, square_png(QColor::fromHsv(int(n % 360), 200, 80 + int(n % 150)))).first;
        return it->second;
    }

    std::mutex mutex_;
    std::mt19937 random_{20240611};
    std::map<std::string, int> asked_;
    std::map<std::size_t, int> served_;
    std::map<std::size_t, std::string> icons_;
    int in_flight_ = 0;
    int most_ = 0;
};

// The local HTTPS server answering every name under fleet.test with `fleet`'s answers.
inline std::expected<std::unique_ptr<standin::HttpsFixtureServer>, std::string> serve_fleet(Fleet& fleet) {
    standin::HttpsFixtureOptions o;
    o.hosts = {"*.fleet.test"};
    o.responder = [&fleet](const standin::FixtureRequest& r) { return fleet.answer(r); };
    return standin::HttpsFixtureServer::start(std::move(o));
}

// A client of `server` that looks every name up as 127.0.0.1, through `lookup` when given.
inline site_fetch::SiteClientOptions fleet_client_options(const standin::HttpsFixtureServer& server,
                                                          site_fetch::LookupFunction lookup = {}) {
    site_fetch::SiteClientOptions o;
    o.app_version = "9.9.9";
    o.policy = site_fetch::AddressPolicy::PublicAndLoopback;
    o.ca_file = server.ca_file();
    o.connect_port = server.port();
    o.lookup = lookup ? std::move(lookup) : [](const std::string&) -> site_fetch::LookupResult {
        return std::vector<std::string>{"127.0.0.1"};
    };
    return o;
}

}  // namespace kestrava::testing_support
