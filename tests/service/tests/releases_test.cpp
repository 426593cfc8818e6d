// The release feed's HTTPS listener: its test authority in the state folder, the files a test
// sets for each channel and archive, and the ways a file can fail (404, 5xx, a stall, a wrong
// announced length), fetched with libcurl as the updater fetches them.
#include <curl/curl.h>

#include <fstream>

#include "fixture.hpp"

namespace kestrava::standin::testing {

namespace {

struct Fetched {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// One GET over a fresh connection, trusting only `ca` (none: the system's authorities).
Fetched fetch(const std::string& url, const std::filesystem::path& ca, long timeout_ms = 10000) {
    Fetched out;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t n, void* into) {
            static_cast<std::string*>(into)->append(data, size * n);
            return size * n;
        });
    out.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
    curl_easy_cleanup(curl);
    return out;
}

constexpr const char* kArchivePath = "files/Kestrava_0.9.1_linux-x86_64.tar.gz";

// One stand-in for the suite (a start costs more than all the tests); each test starts with no
// release files and an empty request log.
class ReleasesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto started = StandIn::start({.control = true, .state_dir = {}, .https = true});
        ASSERT_TRUE(started.has_value()) << started.error();
        standin_ = std::move(*started).release();
    }
    static void TearDownTestSuite() {
        delete standin_;
        standin_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(standin_, nullptr);
        s_ = standin_;
        for (const char* path : {"desktop/latest.json", "desktop-beta/latest.json", kArchivePath}) {
            s_->remove_release(path);
        }
        s_->reset_requests();
    }
    Fetched get(const std::string& path, long timeout_ms = 10000) const {
        return fetch(s_->https_url() + path, s_->https_ca_file(), timeout_ms);
    }
    static inline StandIn* standin_ = nullptr;
    StandIn* s_ = nullptr;
};

TEST_F(ReleasesTest, ServesBothChannelsAndArchivesUnderItsOwnAuthority) {
    EXPECT_TRUE(s_->https_url().starts_with("https://127.0.0.1:")) << s_->https_url();
    EXPECT_NE(s_->https_url(), s_->url());
    EXPECT_NE(s_->console().find("stand-in: releases on " + s_->https_url() + "\n"), std::string::npos);
    ASSERT_TRUE(std::filesystem::is_regular_file(s_->https_ca_file()));

    const std::string archive("\x1f\x8b\x08\x00 archive \0 bytes", 21);
    s_->set_release("desktop/latest.json", ReleaseFile::answer(R"({"version":"0.9.1"})"));
    s_->set_release("desktop-beta/latest.json", ReleaseFile::answer(R"({"version":"0.9.2-beta.1"})"));
    s_->set_release(kArchivePath, ReleaseFile::answer(archive));
    struct Case {
        const char* path;
        std::string body;
    };
    const Case cases[] = {{"v1/releases/desktop/latest.json", R"({"version":"0.9.1"})"},
                          {"v1/releases/desktop-beta/latest.json", R"({"version":"0.9.2-beta.1"})"},
                          {"v1/releases/files/Kestrava_0.9.1_linux-x86_64.tar.gz", archive}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Fetched f = get(c.path);
        ASSERT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
        EXPECT_EQ(f.status, 200);
        EXPECT_EQ(f.body, c.body);
    }

    // The certificate is checked for real: without the test authority the client refuses it.
    const Fetched untrusted = fetch(s_->https_url() + "v1/releases/desktop/latest.json", {});
    EXPECT_NE(untrusted.code, CURLE_OK);
    // The requests over HTTPS are in the request log, in order.
    const auto log = s_->requests();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].target, "v1/releases/desktop/latest.json");
    EXPECT_EQ(log[1].target, "v1/releases/desktop-beta/latest.json");
    EXPECT_EQ(log[0].method, "GET");
}

TEST_F(ReleasesTest, EachListenerServesOnlyItsOwnPaths) {
    s_->set_release("desktop/latest.json", ReleaseFile::answer("{}"));
    // The plain listener has no release feed; the HTTPS one has neither controls nor the API.
    EXPECT_EQ(s_->get("v1/releases/desktop/latest.json").status, 404);
    EXPECT_EQ(get("control/requests").status, 404);
    EXPECT_EQ(get("v1/auth/prelogin").status, 404);
    EXPECT_EQ(get("v1/releases/desktop/latest.json").status, 200);
}

TEST_F(ReleasesTest, FilesAnswerAsSet) {
    const std::string body = R"({"version":"1.0.0"})";
    struct Case {
        const char* name;
        std::optional<ReleaseFile> file;  // none: never set, or removed
        long status;
        std::string body;
        bool fails;  // the transfer itself fails
    };
    const Case cases[] = {
        {"unset", std::nullopt, 404, "", false},
        {"not found", ReleaseFile::answer("gone", 404), 404, "gone", false},
        {"server error", ReleaseFile::answer("busy", 503), 503, "busy", false},
        {"announced longer than sent", ReleaseFile::answer(body).announcing(body.size() + 10), 200, body,
         true},
        {"announced shorter than sent", ReleaseFile::answer(body).announcing(5), 200, body.substr(0, 5),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.file) {
            s_->set_release("desktop/latest.json", *c.file);
        } else {
            s_->remove_release("desktop/latest.json");
        }
        const Fetched f = get("v1/releases/desktop/latest.json");
        if (c.fails) {
            EXPECT_EQ(f.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(f.code);
        } else {
            EXPECT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
        }
        EXPECT_EQ(f.status, c.status);
        if (c.status == 404 && !c.file) {
            EXPECT_NE(f.body.find("not_found"), std::string::npos);
        } else {
            EXPECT_EQ(f.body, c.body);
        }
    }
}

TEST_F(ReleasesTest, StalledFileSendsNothingWhileOthersAreServed) {
    s_->set_release("desktop-beta/latest.json", ReleaseFile::answer("{}").stalled());
    s_->set_release("desktop/latest.json", ReleaseFile::answer("{}"));
    const Fetched stalled = get("v1/releases/desktop-beta/latest.json", 500);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(stalled.status, 0);
    EXPECT_EQ(get("v1/releases/desktop/latest.json").status, 200);
}

TEST_F(ReleasesTest, ControlRefusesMalformedFiles) {
    const char* bodies[] = {R"({})", R"({"path":"/desktop/latest.json"})", R"({"path":"a","status":99})",
                            R"({"path":"a","stall":1})", R"({"path":"a","body":"***"})"};
    for (const char* b : bodies) {
        SCOPED_TRACE(b);
        EXPECT_EQ(s_->request("POST", "control/releases", b).status, 400);
    }
}

TEST_F(ReleasesTest, RestartMakesAFreshAuthority) {
    std::ifstream first_in(s_->https_ca_file());
    const std::string first((std::istreambuf_iterator<char>(first_in)), {});
    ASSERT_TRUE(s_->restart().has_value());
    std::ifstream second_in(s_->https_ca_file());
    const std::string second((std::istreambuf_iterator<char>(second_in)), {});
    EXPECT_NE(first, second);
    // Files set before are gone with the program; the new authority is the one served.
    const Fetched f = get("v1/releases/desktop/latest.json");
    EXPECT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
    EXPECT_EQ(f.status, 404);
}

}  // namespace

}  // namespace kestrava::standin::testing
