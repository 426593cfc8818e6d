// The local HTTPS server with fixture sites and site-fetch clients routed to it: names of the
// reserved .test domain go to 127.0.0.1 (or ::1) and nowhere else, so no request leaves this
// computer.
#pragma once

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <memory>
#include <string>
#include <vector>

#include "kestrava/standin/https_fixture.hpp"
#include "site_fetch/scan_site_icons.hpp"
#include "site_fetch/site_client.hpp"

namespace kestrava::testing_support {

inline constexpr const char* kFixtureHosts[] = {"icons.test", "www.icons.test", "cdn.icons.test",
                                                "lumen.test"};

// A 64-pixel square of one colour as PNG bytes, for a fixture site's icon.
inline std::string square_png(QColor colour) {
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes.toStdString();
}

class SiteServerFixture : public ::testing::Test {
  public:
    void SetUp() override {
        auto started =
            standin::HttpsFixtureServer::start({{std::begin(kFixtureHosts), std::end(kFixtureHosts)}, {}});
        ASSERT_TRUE(started.has_value()) << started.error();
        server = std::move(*started);
        client = make_client(site_fetch::AddressPolicy::PublicAndLoopback);
        ASSERT_TRUE(client);
    }

    // A client with the fixture hosts on 127.0.0.1 plus `extra` routes.
    std::shared_ptr<site_fetch::SiteHttpClient> make_client(site_fetch::AddressPolicy policy,
                                                            std::vector<site_fetch::FixedRoute> extra = {},
                                                            site_fetch::SiteFetchLimits limits = {}) {
        site_fetch::SiteClientOptions options;
        options.app_version = "1.2.3";
        options.policy = policy;
        options.ca_file = server->ca_file();
        options.limits = limits;
        for (const char* host : kFixtureHosts) options.routes.push_back({host, "127.0.0.1", server->port()});
        for (auto& r : extra) options.routes.push_back(std::move(r));
        return site_fetch::SiteHttpClient::create(std::move(options));
    }

    void page(const std::string& host, std::string html,
              std::optional<std::string> type = "text/html; charset=utf-8", const std::string& path = "/") {
        standin::FixtureAnswer a;
        if (type) a.headers.emplace_back("content-type", *type);
        a.body = std::move(html);
        server->answer(host, path, std::move(a));
    }
    // An icon the fake acceptor takes: its body starts with "ok".
    void good_icon(const std::string& host, const std::string& path, std::string body = "ok") {
        standin::FixtureAnswer a;
        a.headers.emplace_back("content-type", "image/png");
        a.body = std::move(body);
        server->answer(host, path, std::move(a));
    }

    // "host/path" of each request, in order.
    std::vector<std::string> requested() const {
        std::vector<std::string> out;
        for (const auto& r : server->requests()) out.push_back(r.host + r.target);
        return out;
    }

    std::optional<site_fetch::ScannedIcon> scan(const std::string& site) {
        return site_fetch::scan_site_icons(
            site, *client, [](std::span<const std::uint8_t> body, const std::optional<std::string>&) {
                return body.size() >= 2 && body[0] == 'o' && body[1] == 'k';
            });
    }

    std::unique_ptr<standin::HttpsFixtureServer> server;
    std::shared_ptr<site_fetch::SiteHttpClient> client;
};

}  // namespace kestrava::testing_support
