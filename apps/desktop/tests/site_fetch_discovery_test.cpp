// Site icon discovery against the local HTTPS server: which URLs are asked for, in which order
// and how often (the server's request log), redirects and deadlines, page types, the site's
// name and the icon body limit. The acceptor here takes bodies starting with "ok", so these
// tests see discovery alone; normalisation has its own.
#include <chrono>

#include "site_fetch/fetch_site_url.hpp"
#include "site_fetch_fixture.hpp"

namespace kestrava::testing_support {
namespace {

using namespace site_fetch;
using Paths = std::vector<std::string>;

// A lower score is a better candidate. SVG scores 0, a size of 128 or more scores its distance
// from 128 plus one, a smaller size scores 10000 plus what it lacks, and an icon with no usable
// size scores 20000.
TEST(IconCandidates, ScoreDeclaredSizesAndSvg) {
    const auto base = parse_site_url("https://icons.test/");
    ASSERT_TRUE(base);
    struct Case {
        const char* name;
        TagAttributes link;
        std::uint32_t score;
    };
    // The largest size in the list counts: for "16x16 32x32" it is 32, so the score is 10000 +
    // (128 - 32) = 10096. 192 gives 192 - 128 + 1 = 65, and 127 gives 10001, far behind the 1 of
    // an exact 128. SVG is known by its type or by the path's ending, which is compared without
    // regard to case and without the query; the type is compared as written.
    const Case cases[] = {
        {"16x16 32x32", {{"rel", "icon"}, {"href", "a.png"}, {"sizes", "16x16 32x32"}}, 10096},
        {"192x192", {{"rel", "icon"}, {"href", "a.png"}, {"sizes", "192x192"}}, 65},
        {"128x128", {{"rel", "icon"}, {"href", "a.png"}, {"sizes", "128x128"}}, 1},
        {"127x127", {{"rel", "icon"}, {"href", "a.png"}, {"sizes", "127x127"}}, 10001},
        {"any", {{"rel", "icon"}, {"href", "a.png"}, {"sizes", "any"}}, 20000},
        {"no sizes", {{"rel", "icon"}, {"href", "a.png"}}, 20000},
        {"svg type", {{"rel", "icon"}, {"href", "a.png"}, {"type", "image/svg+xml"}, {"sizes", "16x16"}}, 0},
        {".SVG path", {{"rel", "icon"}, {"href", "/logo.SVG?v=2"}}, 0},
        {"SVG type in capitals is not svg",
         {{"rel", "icon"}, {"href", "a.png"}, {"type", "image/SVG"}},
         20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = icon_candidates({c.link}, *base);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].score, c.score);
    }
    // Links that are no icons, or whose href is empty, not https or only spaces, are skipped.
    const std::vector<TagAttributes> skipped = {
        {{"rel", "mask-icon"}, {"href", "m.svg"}},
        {{"rel", "stylesheet"}, {"href", "s.css"}},
        {{"href", "n.png"}},
        {{"rel", "icon"}, {"href", "  "}},
        {{"rel", "icon"}, {"href", "http://icons.test/h.png"}},
        {{"rel", "icon"}},
    };
    EXPECT_TRUE(icon_candidates(skipped, *base).empty());
    // rel is split at spaces and compared without regard to case, so "Shortcut  ICON" contains the
    // word icon, while mask-icon above is a different word. The spaces around href are trimmed
    // before it is resolved against the base.
    const auto shortcut = icon_candidates({{{"rel", "Shortcut  ICON"}, {"href", " /f.ico "}}}, *base);
    ASSERT_EQ(shortcut.size(), 1u);
    EXPECT_EQ(shortcut[0].url, "https://icons.test/f.ico");
    EXPECT_FALSE(shortcut[0].touch);
}

// The order of kinds outweighs the score: the dark icon at 32 goes before the plain one, although
// that also comes at 64 and would score better. The media query is matched despite its capitals
// and extra spaces.
TEST_F(SiteServerFixture, TriesTouchThenDarkPlainLightAndCutsTheListAtFour) {
    page("icons.test", R"html(<html><head>
        <link rel="icon" href="/light.png" sizes="32x32" media="(prefers-color-scheme: light)">
        <link rel="icon" href="/plain.png" sizes="32x32">
        <link rel="icon" href="/dark.png" sizes="32x32" media="( PREFERS-COLOR-SCHEME : DARK )">
        <link rel="apple-touch-icon" href="/touch.png">
        <link rel="icon" href="/plain.png" sizes="64x64">
    </head></html>)html");
    EXPECT_FALSE(scan("icons.test"));
    // No icon has been set up on the server, so the scan runs through its whole list. /plain.png
    // is linked twice but asked for once. /favicon.ico keeps the fourth and last place, which
    // pushes /light.png out.
    EXPECT_EQ(requested(), (Paths{"icons.test/", "icons.test/touch.png", "icons.test/dark.png",
                                  "icons.test/plain.png", "icons.test/favicon.ico"}));
    for (const auto& r : server->requests()) EXPECT_EQ(r.header("user-agent"), "Kestrava/1.2.3");
}

// Without a linked touch icon, /apple-touch-icon.png is tried first, and /favicon.ico closes the
// list. A page that links /favicon.ico itself does not cause a second request for it.
TEST_F(SiteServerFixture, FetchListsAddTheFallbacks) {
    struct Case {
        const char* name;
        std::string html;
        Paths expected;
    };
    // In the row with five links the touch icon leads, then /d.svg with score 0 and /c.png at 48
    // with 10080. /b.png at 32 (10096) and /a.png at 16 (10112) fall off, as the last place
    // belongs to /favicon.ico.
    const Case cases[] = {
        {"one plain icon",
         R"(<link rel=icon href=/i.png>)",
         {"icons.test/", "icons.test/apple-touch-icon.png", "icons.test/i.png", "icons.test/favicon.ico"}},
        {"only /favicon.ico",
         R"(<link rel=icon href=/favicon.ico>)",
         {"icons.test/", "icons.test/apple-touch-icon.png", "icons.test/favicon.ico"}},
        {"five with a touch icon: the first three, then /favicon.ico",
         R"(<link rel=icon href=/a.png sizes=16x16><link rel=icon href=/b.png sizes=32x32><link rel=apple-touch-icon href=/t.png>
            <link rel=icon href=/c.png sizes=48x48><link rel=icon href=/d.svg>)",
         {"icons.test/", "icons.test/t.png", "icons.test/d.svg", "icons.test/c.png",
          "icons.test/favicon.ico"}},
        {"an icon on another host of the site",
         R"(<link rel=icon href="https://cdn.icons.test/x.png">)",
         {"icons.test/", "icons.test/apple-touch-icon.png", "cdn.icons.test/x.png",
          "icons.test/favicon.ico"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log has to be emptied for each case, because requested() is compared with the whole
        // expected list.
        server->clear_log();
        page("icons.test", c.html);
        EXPECT_FALSE(scan("icons.test"));
        EXPECT_EQ(requested(), c.expected);
    }
}

TEST_F(SiteServerFixture, TheFirstAcceptedIconEndsTheScan) {
    page(
        "icons.test",
        R"(<meta property="og:site_name" content="Icons"><link rel=apple-touch-icon href=/t.png><link rel=icon href=/i.png>)");
    good_icon("icons.test", "/i.png", "ok-i");
    good_icon("icons.test", "/favicon.ico", "ok-f");
    const auto found = scan("icons.test");
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(found->body.begin(), found->body.end()), "ok-i");
    EXPECT_EQ(found->content_type, "image/png");
    EXPECT_EQ(found->name, "Icons");
    // /t.png is asked for first and has no icon behind it, so the scan moves on to /i.png. That
    // one is accepted, and /favicon.ico is never requested although it would have been accepted
    // too.
    EXPECT_EQ(requested(), (Paths{"icons.test/", "icons.test/t.png", "icons.test/i.png"}));
}

// Each case starts at /start and walks /r1, /r2 and so on until a page answers. The number of
// logged requests shows whether a refused hop was stopped before it went out.
TEST_F(SiteServerFixture, FollowsUpToThreeRedirectsEachCheckedAgain) {
    struct Case {
        const char* name;
        int hops;  // redirects before the 200
        std::string first_location;
        std::optional<FetchError> error;
        // Counts the request for /start as well, so three redirects make four requests. With a
        // fourth redirect the count is also four: /r3 answers with a redirect, and /r4 is not
        // asked for.
        std::size_t requests;
    };
    const Case cases[] = {
        {"three redirects, then 200", 3, "/r1", std::nullopt, 4},
        {"a fourth redirect fails", 4, "/r1", FetchError::TooManyRedirects, 4},
        {"relative location followed on the same host", 1, "r1", std::nullopt, 2},
        {"https to http refused at the next hop", 1, "http://icons.test/r1", FetchError::NotAllowed, 1},
        {"location to a bare address refused", 1, "https://127.0.0.1/r1", FetchError::NotAllowed, 1},
        {"location with a control byte", 1, "/r\x01", FetchError::BadLocation, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clear_log();
        server->redirect("icons.test", "/start", 302, c.first_location);
        // Paths below hops redirect to the next one and the rest serve a page. With hops = 3, /r1
        // answers 301 to /r2, /r2 answers 307 to /r3, and /r3 is the page. All four are set again
        // for each case, which replaces what the case before left there.
        for (int i = 1; i <= 4; ++i) {
            const std::string path = "/r" + std::to_string(i);
            if (i < c.hops) {
                server->redirect("icons.test", path, i % 2 ? 301 : 307, "/r" + std::to_string(i + 1));
            } else {
                page("icons.test", "done " + path, "text/plain", path);
            }
        }
        auto got = fetch_site_url(*client, *parse_site_url("https://icons.test/start"));
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got) << fetch_error_message(got.error());
            EXPECT_EQ(got->status(), 200);
            // final_url is the address of the last hop and not the one first asked for.
            EXPECT_EQ(std::string_view(got->final_url().text),
                      "https://icons.test/r" + std::to_string(c.hops));
            auto body = read_body_limited(*got, 100);
            ASSERT_TRUE(body);
            EXPECT_TRUE(body->complete);
            EXPECT_EQ(std::string(body->bytes.begin(), body->bytes.end()),
                      "done /r" + std::to_string(c.hops));
        }
        EXPECT_EQ(server->requests().size(), c.requests);
    }
}

TEST_F(SiteServerFixture, StatusesOtherThan2xxFail) {
    struct Case {
        int status;
        FetchError error;
    };
    // 304 is handled as a redirect. It comes without a location header, so it fails as BadLocation
    // and not as Status.
    const Case cases[] = {{304, FetchError::BadLocation},
                          {404, FetchError::Status},
                          {500, FetchError::Status},
                          {403, FetchError::Status}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        standin::FixtureAnswer a;
        a.status = c.status;
        server->answer("icons.test", "/s", a);
        auto got = fetch_site_url(*client, *parse_site_url("https://icons.test/s"));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error);
    }
}

// Runs with the client's default limits. The server holds the head back for five seconds, so a
// client that simply waited would take longer than the upper bound below.
TEST_F(SiteServerFixture, AHeadAfterThreeSecondsFails) {
    standin::FixtureAnswer slow;
    slow.head_delay = std::chrono::milliseconds(5000);
    slow.body = "late";
    server->answer("icons.test", "/slow", slow);
    const auto start = std::chrono::steady_clock::now();
    auto got = fetch_site_url(*client, *parse_site_url("https://icons.test/slow"));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), FetchError::Deadline);
    // The lower bound leaves 100 ms of slack under three seconds for timer differences. The upper
    // bound leaves room for a busy machine but stays below the server's own delay.
    EXPECT_GE(took, std::chrono::milliseconds(2900));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
}

// The limits are shortened to keep the test quick. The head deadline is one budget for the whole
// chain of redirects, while the body is read under the request timeout and the low speed rule.
TEST_F(SiteServerFixture, TheDeadlineCoversEveryHopAndTheBodyHasItsOwnLimits) {
    SiteFetchLimits limits;
    limits.head_deadline = std::chrono::milliseconds(600);
    limits.request_timeout = std::chrono::milliseconds(1500);
    limits.low_speed_time = std::chrono::seconds(1);
    auto quick = make_client(AddressPolicy::PublicAndLoopback, {}, limits);
    // Three hops of 250 ms each: the third head comes after the deadline.
    for (int i = 1; i <= 3; ++i) {
        standin::FixtureAnswer hop;
        // Each hop alone is well within 600 ms, and two of them take 500 ms. The third would bring
        // the total to 750 ms, so a deadline that started afresh at each hop would let this fetch
        // succeed.
        hop.status = i < 3 ? 302 : 200;
        if (i < 3) hop.headers = {{"location", "/h" + std::to_string(i + 1)}};
        hop.head_delay = std::chrono::milliseconds(250);
        server->answer("icons.test", "/h" + std::to_string(i), hop);
    }
    auto late = fetch_site_url(*quick, *parse_site_url("https://icons.test/h1"));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), FetchError::Deadline);

    // A body that trickles without end: the head is in time, the body read gives up.
    struct Case {
        const char* name;
        std::size_t bytes;
        int every_ms;
    };
    // 64 bytes every 200 ms is about 320 bytes a second. 4096 bytes every 20 ms is about 200 kB a
    // second, which is not slow, so that body has to be ended by the total time.
    const Case cases[] = {{"below the speed floor", 64, 200}, {"fast enough but endless", 4096, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin::FixtureAnswer drip;
        drip.body = std::string(c.bytes, 'x');
        drip.trickle_bytes = c.bytes;
        drip.trickle_every = std::chrono::milliseconds(c.every_ms);
        drip.endless = true;
        server->answer("icons.test", "/drip", drip);
        auto got = fetch_site_url(*quick, *parse_site_url("https://icons.test/drip"));
        ASSERT_TRUE(got);
        const auto start = std::chrono::steady_clock::now();
        // The size limit is set far above what can arrive in the time allowed, so it cannot be
        // what ends the read.
        auto body = read_body_limited(*got, 64 * 1024 * 1024);
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error(), FetchError::Transport);
        // The clock starts after the head has arrived, so only the body read is measured. The
        // bound is twice the request timeout of 1500 ms.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    }
}

// A page of another type costs the scan only its links. /apple-touch-icon.png and /favicon.ico are
// still asked for in both kinds of case.
TEST_F(SiteServerFixture, OnlyHtmlPagesAreScannedAndTheFallbacksStillTried) {
    struct Case {
        const char* name;
        std::optional<std::string> type;
        bool scanned;
    };
    // A missing type is taken as HTML, and so is one with bytes outside visible ASCII. An empty
    // type is present but is not HTML, so that page is not scanned.
    const Case cases[] = {
        {"text/html in mixed case with a charset", "Text/HTML; Charset=UTF-8", true},
        {"xhtml", "application/xhtml+xml", true},
        {"no content type", std::nullopt, true},
        {"content type not visible ASCII counts as absent", "text/\xC3\xA9", true},
        {"application/json", "application/json", false},
        {"empty content type", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->clear_log();
        page("icons.test", R"(<link rel=icon href=/linked.png>)", c.type);
        EXPECT_FALSE(scan("icons.test"));
        Paths expected = {"icons.test/", "icons.test/apple-touch-icon.png"};
        // The linked icon goes between the two fallbacks, since the comparison covers the order as
        // well as the set of paths.
        if (c.scanned) expected.push_back("icons.test/linked.png");
        expected.push_back("icons.test/favicon.ico");
        EXPECT_EQ(requested(), expected);
    }
}

// The name is at most 40 characters long after its spaces are collapsed. A value that is too long
// or holds a control character is passed over, and the next kind of tag is tried.
TEST_F(SiteServerFixture, TheNameComesFromTheFirstUsableMetaTag) {
    const std::string forty_one(41, 'n');
    struct Case {
        const char* name;
        std::string metas;
        std::optional<std::string> expected;
    };
    // Only the first tag of each key is looked at: an og:site_name without content is not made up
    // for by a second one, and the search goes on to application-name. When a tag has both
    // property and name, property is its key, so the og:title row yields no name at all.
    const Case cases[] = {
        {"og:site_name spacing collapsed", R"(<meta property="og:site_name" content="  Lumen   Bank  ">)",
         "Lumen Bank"},
        {"41 characters fall back to application-name",
         R"(<meta property="og:site_name" content=")" + forty_one +
             R"("><meta name="application-name" content="App">)",
         "App"},
        {"40 characters are kept",
         R"(<meta property="og:site_name" content=")" + std::string(40, 'n') + "\">", std::string(40, 'n')},
        {"U+0007 refused",
         "<meta property=\"og:site_name\" content=\"Bell\x07\"><meta name=apple-mobile-web-app-title "
         "content=Title>",
         "Title"},
        {"a first empty og:site_name hides a later one",
         R"(<meta property="og:site_name"><meta property="og:site_name" content="Later"><meta name="application-name" content="App">)",
         "App"},
        {"a property with another meaning hides name",
         R"(<meta property="og:title" name="application-name" content="No">)", std::nullopt},
        {"key compared in lower case", R"(<META NAME="Application-Name" CONTENT="Upper">)", "Upper"},
        {"no name", R"(<meta name="description" content="x">)", std::nullopt},
    };
    // The name is handed back together with an accepted icon, so each scan needs one to succeed.
    // /favicon.ico serves for all the cases, as none of the pages links an icon.
    good_icon("lumen.test", "/favicon.ico");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page("lumen.test", c.metas);
        const auto found = scan("lumen.test");
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, c.expected);
    }
}

TEST_F(SiteServerFixture, AnIconBodyOfOneMebibyteIsUsedAndOneByteMoreSkipped) {
    page("icons.test", R"(<link rel=apple-touch-icon href=/big.png><link rel=icon href=/bigger.png>)");
    // The two bytes of "ok" count towards the limit, so exact is kIconBodyLimit bytes long, and
    // the added dot makes the other body one byte longer. Both start with "ok", which leaves size
    // as the only difference the scan can act on.
    std::string exact = "ok" + std::string(kIconBodyLimit - 2, '.');
    good_icon("icons.test", "/bigger.png", exact + ".");
    good_icon("icons.test", "/big.png", exact);
    // The touch icon comes first; with it refused the larger one is tried next and skipped.
    auto found = scan("icons.test");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->body.size(), kIconBodyLimit);

    server->clear_log();
    // Now the oversized icon is the only one linked. It is requested and dropped, and the scan
    // goes on to /favicon.ico instead of ending there.
    page("icons.test", R"(<link rel=apple-touch-icon href=/bigger.png>)");
    EXPECT_FALSE(scan("icons.test"));
    EXPECT_EQ(requested(), (Paths{"icons.test/", "icons.test/bigger.png", "icons.test/favicon.ico"}));
}

// An icon over its limit is thrown away, but a page over its limit is kept as far as it was read,
// and the links in that part are used.
TEST_F(SiteServerFixture, APageCutAtTwoMebibytesIsStillScanned) {
    // The padding alone is as long as the limit, so the cut falls inside the spaces. The first
    // link is read whole, and the second starts after the cut.
    std::string html = "<link rel=icon href=/early.png>" + std::string(kPageBodyLimit, ' ') +
                       "<link rel=icon href=/late.png>";
    page("icons.test", html);
    EXPECT_FALSE(scan("icons.test"));
    // /early.png is asked for and /late.png is not, which shows both that the page was scanned and
    // that it was cut.
    EXPECT_EQ(requested(), (Paths{"icons.test/", "icons.test/apple-touch-icon.png", "icons.test/early.png",
                                  "icons.test/favicon.ico"}));
}

}  // namespace
}  // namespace kestrava::testing_support
