// libcurl's blocks are wiped before they are freed: a fetch of a site leaves its host name in
// no block that libcurl gives back. Its own suite, so that its process sets libcurl up first.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "site_fetch/curl_memory.hpp"
#include "site_fetch/fetch_site_url.hpp"
#include "site_fetch_fixture.hpp"

namespace kestrava::site_fetch {
namespace {

std::atomic<int> released{0};
std::atomic<int> released_with_host{0};
constexpr std::string_view kHost = "lumen.test";

// Runs after the wipe: the block is still allocated, so reading it is sound.
void watch_release(void* block) {
    ++released;
    const std::string_view bytes(static_cast<const char*>(block), malloc_usable_size(block));
    if (bytes.find(kHost) != std::string_view::npos) ++released_with_host;
    std::free(block);
}

class SiteFetchFreedBlocks : public testing_support::SiteServerFixture {
  public:
    void SetUp() override {
        started = start_curl_with_wiping_free(watch_release);
        SiteServerFixture::SetUp();
    }
    bool started = false;
};

TEST_F(SiteFetchFreedBlocks, NoFreedBlockHoldsTheSitesHost) {
    ASSERT_TRUE(started);
    page("lumen.test", "<html><link rel=icon href=/i.png></html>");
    released = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto got = fetch_site_url(*client, *parse_site_url("https://lumen.test/"));
        ASSERT_TRUE(got) << fetch_error_message(got.error());
        EXPECT_EQ(got->status(), 200);
        auto body = read_body_limited(*got, 1000);
        ASSERT_TRUE(body);
    }
    client.reset();  // the last handles go with the client
    if (released == 0) GTEST_SKIP() << "libcurl was set up before this test in this process";
    EXPECT_EQ(released_with_host.load(), 0) << "of " << released.load() << " blocks freed";
}

}  // namespace
}  // namespace kestrava::site_fetch
