// The pictures of the extension's entries: a login's site icon as the cache or the item holds
// it, an identity's avatar as a 128 × 128 JPEG cut from its middle, and both reaching answers
// read from a real vault.
#include <gtest/gtest.h>

#include "../../vault-core/tests/db_test_support.hpp"
#include "kestrava/bridge/dispatch.hpp"
#include "kestrava/bridge/item_values.hpp"
#include "kestrava/pixels/image_decode.hpp"
#include "kestrava/pixels/png_encode.hpp"
#include "kestrava/vault/db/icon_rows.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/encoding/base64.hpp"
#include "kestrava/vault/item/titles.hpp"

namespace kestrava::bridge {
namespace {

using vault::Item;
using vault::SecretString;

vault::SiteIcon cached_icon(std::string site, std::string media_type, std::vector<std::uint8_t> data) {
    vault::SiteIcon i;
    i.site = std::move(site);
    i.media_type = std::move(media_type);
    i.data = std::move(data);
    return i;
}

Item login_with_sites(std::vector<std::string> urls) {
    vault::Login login;
    for (auto& u : urls) login.urls.push_back(SecretString(u));
    return vault::new_item(std::move(login), 1'700'000'000'000);
}

TEST(BridgeIcons, ALoginShowsItsSitesIconAsStored) {
    const SiteIcons cached = {{"a.example", cached_icon("a.example", "image/x-icon", {0, 1, 2, 250})},
                              {"b.example:8443", cached_icon("b.example:8443", "image/png", {9})}};
    Item own_for_other_site = login_with_sites({"https://a.example/login"});
    own_for_other_site.site_icon = cached_icon("old.example", "image/png", {7, 7});
    Item own_for_its_site = login_with_sites({"a.example"});
    own_for_its_site.site_icon = cached_icon("a.example", "image/svg+xml", {'<', 's'});
    struct Case {
        const char* name;
        Item item;
        std::optional<std::string> icon;
    };
    const Case cases[] = {
        {"cached icon of the first site",
         login_with_sites({"", "https://A.example/x", "https://b.example:8443"}),
         "data:image/x-icon;base64,AAEC+g=="},
        {"a port belongs to the site", login_with_sites({"https://b.example:8443/"}),
         "data:image/png;base64,CQ=="},
        {"http gets none although cached", login_with_sites({"http://a.example"}), std::nullopt},
        {"no website", login_with_sites({}), std::nullopt},
        {"nothing cached", login_with_sites({"https://c.example"}), std::nullopt},
        {"the item's own icon of another site is passed over", own_for_other_site,
         "data:image/x-icon;base64,AAEC+g=="},
        {"the item's own icon of its site wins", own_for_its_site, "data:image/svg+xml;base64,PHM="},
        {"a note has none", vault::new_item(vault::SecureNote{}, 1), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(site_icon_data_url(c.item, cached), c.icon);
        EXPECT_EQ(build_item_summary(c.item, cached).icon, c.icon);
        // As the listing builds it, with the host of the websites it has read already.
        const auto* login = std::get_if<vault::Login>(&c.item.content);
        const auto host = login ? vault::first_site_host(login->urls) : std::nullopt;
        EXPECT_EQ(build_item_summary(c.item, cached, host).icon, c.icon);
    }
}

// Titles are lowered for sorting and searching, ASCII ones without ICU: both ways must agree
// with the root locale's mapping, at the edges of the letters too.
TEST(BridgeIcons, TitlesMapCaseAsTheRootLocaleDoes) {
    const struct {
        const char* text;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"MiXeD-Case_123 @[`{", "mixed-case_123 @[`{", "MIXED-CASE_123 @[`{"},
        {"Site 99 \xC3\x84\xC3\x96", "site 99 \xC3\xA4\xC3\xB6", "SITE 99 \xC3\x84\xC3\x96"},
        {"stra\u00DFe", "stra\u00DFe", "STRASSE"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unicode_lower(c.text), c.lower);
        EXPECT_EQ(unicode_upper(c.text), c.upper);
    }
}

// A picture of three bands of colour, side by side (`across`) or one above the other.
std::vector<std::uint8_t> three_bands(int width, int height, bool across, std::uint8_t alpha = 255) {
    pixels::RgbaImage img(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int band = across ? x * 3 / width : y * 3 / height;
            auto* p = img.pixel(x, y);
            p[0] = band == 0 ? 255 : 0;
            p[1] = band == 1 ? 255 : 0;
            p[2] = band == 2 ? 255 : 0;
            p[3] = alpha;
        }
    return *pixels::encode_png(img);
}

// The JPEG of a data URL, decoded, with its frame header's sampling factors.
struct Jpeg {
    pixels::RgbaImage image;
    std::vector<int> sampling;
};
std::optional<Jpeg> jpeg_of(const std::optional<std::string>& url) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (!url || url->rfind(prefix, 0) != 0) return std::nullopt;
    auto bytes = vault::base64_decode(url->substr(prefix.size()));
    if (!bytes) return std::nullopt;
    const std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
    auto image = pixels::decode_image(data);
    if (!image) return std::nullopt;
    Jpeg out{std::move(*image), {}};
    for (std::size_t at = 2; at + 4 < data.size() && data[at] == 0xFF;) {
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (data[at + 1] == 0xC0) {
            for (int c = 0; c < data[at + 9]; ++c) out.sampling.push_back(data[at + 11 + 3 * c]);
            break;
        }
        at += 2 + length;
    }
    return out;
}

vault::Identity with_avatar(std::vector<std::uint8_t> bytes, std::string media_type = "image/png") {
    vault::Identity id;
    id.avatar = vault::Avatar{SecretString(media_type), vault::SecretBytes(bytes.begin(), bytes.end())};
    return id;
}

TEST(BridgeIcons, AnAvatarFillsTheSquareAndKeepsItsMiddle) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> avatar;
        int x, y;  // a point of the square well inside the middle band
    };
    // 300 × 100 is scaled to 384 × 128 and columns 128 to 255 are kept: the green band; 100 × 300
    // becomes 128 × 384 and keeps the middle rows. Transparency is dropped on the way.
    const Case cases[] = {
        {"wide", three_bands(300, 100, true), 64, 64},
        {"tall", three_bands(100, 300, false), 64, 64},
        {"half transparent", three_bands(300, 100, true, 128), 64, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpeg = jpeg_of(avatar_icon_data_url(with_avatar(c.avatar)));
        ASSERT_TRUE(jpeg);
        EXPECT_EQ(jpeg->image.width, 128);
        EXPECT_EQ(jpeg->image.height, 128);
        EXPECT_EQ(jpeg->sampling, (std::vector<int>{0x11, 0x11, 0x11}));
        // The kept band is green from edge to edge, apart from the filter's fringe.
        for (int at : {8, 64, 119}) {
            const auto* p = c.name[0] == 't' ? jpeg->image.pixel(c.x, at) : jpeg->image.pixel(at, c.y);
            EXPECT_LT(p[0], 40) << at;
            EXPECT_GT(p[1], 215) << at;
            EXPECT_LT(p[2], 40) << at;
            EXPECT_EQ(p[3], 255);
        }
    }
    EXPECT_FALSE(avatar_icon_data_url(vault::Identity{}));
    EXPECT_FALSE(avatar_icon_data_url(with_avatar({'G', 'I', 'F', '8', '9', 'a'}, "image/gif")));

    // A list entry and the whole item both carry the small JPEG, never the stored picture.
    Item person =
        vault::new_item(vault::Boxed<vault::Identity>(with_avatar(three_bands(1200, 900, true))), 1);
    const auto summary = build_item_summary(person, {});
    ASSERT_TRUE(jpeg_of(summary.icon));
    EXPECT_EQ(jpeg_of(summary.icon)->image.width, 128);
    const auto whole = build_bridge_item(person, {});
    EXPECT_EQ(whole.avatar, summary.icon);
    EXPECT_FALSE(whole.icon);
}

class BridgeIconsInTheVault : public vault::db::testing::LockedVaultTest {
  protected:
    void SetUp() override {
        LockedVaultTest::SetUp();
        vault::db::testing::unlock_with_cache_key(vault(), 0x42);
    }
};

TEST_F(BridgeIconsInTheVault, AnswersReadTheCachedIconsOnce) {
    Item mail = login_with_sites({"https://mail.example/in"});
    mail.title = SecretString("Mail");
    ASSERT_TRUE(vault::db::save_item(vault(), mail).has_value());
    ASSERT_TRUE(
        vault::db::store_site_icon(vault(), cached_icon("mail.example", "image/png", {1, 2, 3})).has_value());
    auto shared = std::make_shared<vault::db::SharedVault>();
    shared->install(std::move(*vault_));
    vault_.reset();
    DispatchContext context;
    context.vault = shared;
    context.has_local_vault = true;

    BridgeRequest search;
    search.kind = RequestKind::search;
    search.query = "mail";
    auto found = dispatch_bridge_request(context, search);
    const auto& items = std::get<payload::Items>(std::get<BridgePayload>(found.answer)).items;
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].icon, "data:image/png;base64,AQID");

    BridgeRequest one;
    one.kind = RequestKind::get_item;
    one.item = vault::item_id_text(mail.id);
    auto read = dispatch_bridge_request(context, one);
    EXPECT_EQ(std::get<payload::Item>(std::get<BridgePayload>(read.answer)).item.icon,
              "data:image/png;base64,AQID");

    BridgeRequest suggest;
    suggest.kind = RequestKind::suggest;
    suggest.url = "https://mail.example/login";
    auto offered = dispatch_bridge_request(context, suggest);
    const auto& logins = std::get<payload::Suggestions>(std::get<BridgePayload>(offered.answer)).logins;
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].icon, "data:image/png;base64,AQID");
}

}  // namespace
}  // namespace kestrava::bridge
