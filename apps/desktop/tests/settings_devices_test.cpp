// The Devices section without widgets: platform names, icons, the system line, the last-seen
// text against a fixed clock and zone in both languages, the more-buttons' ids and which rows
// have one, and the open device menu.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "settings/dialogs/devices_page.hpp"

namespace kestrava::settings::dialogs {
namespace {

using namespace std::chrono;

// Only the platform and the name are set; other fields keep the model's defaults, so a test that
// needs an OS version, an id, an address or a last-seen time sets it on the returned copy.
profile::model::Device device_of(std::string platform, std::string name = "A device") {
    profile::model::Device d;
    d.platform = std::move(platform);
    d.name = std::move(name);
    return d;
}

// The zone answers a zero offset for whatever instant it is asked about, so the day in a last-seen
// text is the UTC day and doesn't change with the zone of the machine running the test.
const LocalZone kUtc{[](sys_seconds) { return seconds{0}; }};

// The current locale is shared by the whole process. Setting English on both sides of a test keeps
// a case that ends in "pt-BR" from changing the texts that a later test expects.
class DevicesPageTest : public ::testing::Test {
  protected:
    void SetUp() override { i18n::set_current_locale("en"); }
    void TearDown() override { i18n::set_current_locale("en"); }
};

TEST_F(DevicesPageTest, PlatformNamesAndIcons) {
    struct Name {
        const char* platform;
        const char* shown;
    };
    // An id that isn't in the table is shown as it came: "plan9" stays "plan9". "Linux" with a
    // capital gives the same text whether it is matched or passed through.
    for (const auto& n :
         {Name{"ios", "iOS"}, Name{"android", "Android"}, Name{"macos", "macOS"}, Name{"windows", "Windows"},
          Name{"linux", "Linux"}, Name{"plan9", "plan9"}, Name{"Linux", "Linux"}})
        EXPECT_EQ(platform_display_name(n.platform), n.shown) << n.platform;

    struct Icon {
        const char* platform;
        const char* name;
        std::string_view icon;
    };
    // The platform is looked at first, then the name. On ios "ipad" in any letter case gives the
    // tablet, while android ignores it and stays a smartphone. Elsewhere "Mac Studio", "iMac" or
    // "mac mini" gives the monitor, even on the unknown "plan9", and the rest fall to the laptop,
    // including a name such as "ana-desktop".
    const Icon icons[] = {
        {"ios", "IPAD mini", "icons/tablet.svg"},
        {"ios", "Ana's iPhone", "icons/smartphone.svg"},
        {"android", "Pixel iPad case", "icons/smartphone.svg"},
        {"macos", "Mac Studio", "icons/monitor.svg"},
        {"macos", "iMac at home", "icons/monitor.svg"},
        {"plan9", "the MAC MINI", "icons/monitor.svg"},
        {"macos", "MacBook Air", "icons/laptop.svg"},
        {"linux", "ana-desktop", "icons/laptop.svg"},
        {"macos", "MacBook Pro", "icons/laptop.svg"},
    };
    for (const auto& c : icons) EXPECT_EQ(device_icon(device_of(c.platform, c.name)), c.icon) << c.name;

    auto linux_box = device_of("linux");
    // With no OS version the line is the platform name alone, with no space left at its end.
    EXPECT_EQ(system_line(linux_box), "Linux");
    linux_box.os_version = "12";
    EXPECT_EQ(system_line(linux_box), "Linux 12");
}

TEST_F(DevicesPageTest, LastSeenReadsActiveNowForFiveMinutes) {
    // Noon keeps the cases a few minutes back on the same day: 300 s before 12:00 is 11:55, still
    // March 14.
    const sys_seconds now = sys_days(2026y / 3 / 14) + 12h;
    struct Case {
        const char* name;
        bool current;
        std::optional<sys_seconds> seen;
        const char* locale;
        const char* text;
    };
    // The five minutes are half open: at 299 s the device is active, at exactly 300 s it gets a
    // date. The current device is active whatever its time says, even with none. The year appears
    // only when it differs from that of `now`, so December 31, 2025 has it and March 14 doesn't.
    // Another device with no time gives an empty text.
    const Case cases[] = {
        {"this device, never seen", true, std::nullopt, "en", "Active now"},
        {"this device, long ago", true, now - days(400), "en", "Active now"},
        {"299 s ago", false, now - 299s, "en", "Active now"},
        {"300 s ago", false, now - 300s, "en", "Seen March 14"},
        {"300 s ago in Portuguese", false, now - 300s, "pt-BR", "Visto 14 de março"},
        {"last year", false, sys_days(2025y / 12 / 31) + 10h, "en", "Seen December 31, 2025"},
        {"unreadable time", false, std::nullopt, "en", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The locale is made current and also passed to the call, so both sources name the same
        // language.
        i18n::set_current_locale(c.locale);
        auto d = device_of("linux");
        d.current = c.current;
        d.last_seen = c.seen;
        EXPECT_EQ(last_seen_text(d, now, kUtc, c.locale), c.text);
    }
}

TEST_F(DevicesPageTest, RowsInServiceOrderWithAMoreButtonForOthers) {
    vault::IdBytes one{}, big{};
    one[15] = 0x01;
    for (std::size_t i = 0; i < 16; ++i) big[i] = std::uint8_t(i);
    EXPECT_EQ(device_more_id(one), "device-more1");
    // The number in the id is the last eight bytes read with the most significant first: 08 to 0f
    // here. Bytes 00 to 07 don't enter it, and in `one` the final 01 gives plain 1.
    EXPECT_EQ(device_more_id(big), "device-more" + std::to_string(0x08090a0b0c0d0e0fULL));

    auto here = device_of("linux", "ana-laptop");
    // An id of its own lets the later check open a menu for this very device, so that the closed
    // menu there comes from its being the current one and not from an id that matches nothing.
    here.id.fill(0xaa);
    here.current = true;
    here.os_version = "12";
    here.last_ip = "203.0.113.7";
    here.last_location = "Lisbon, Portugal";
    auto phone = device_of("ios", "Ana's iPhone");
    phone.id = one;
    const sys_seconds now = sys_days(2026y / 3 / 14) + 12h;
    const std::vector<profile::model::Device> list{here, phone};

    auto rows = device_rows(list, std::nullopt, now, kUtc, "en");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "ana-laptop");
    EXPECT_TRUE(rows[0].this_device);
    EXPECT_FALSE(rows[0].more_id);
    EXPECT_EQ(rows[0].system, "Linux 12");
    EXPECT_EQ(rows[0].ip_line, "203.0.113.7");
    EXPECT_EQ(rows[0].location_line, "Lisbon, Portugal");
    // more_id is an optional, so this comparison holds only when there is a value and it equals
    // the text.
    EXPECT_EQ(rows[1].more_id, "device-more1");
    EXPECT_EQ(rows[1].ip_line, "");
    EXPECT_FALSE(rows[1].menu_open);

    // An open menu is named by its kind and the device's id, not by the row's position.
    rows = device_rows(list, OpenMenu{kDeviceMenu, one}, now, kUtc, "en");
    EXPECT_TRUE(rows[1].menu_open);
    rows = device_rows(list, OpenMenu{kDeviceMenu, here.id}, now, kUtc, "en");
    EXPECT_FALSE(rows[0].menu_open);  // never a menu for this device
    EXPECT_FALSE(rows[1].menu_open);
    EXPECT_TRUE(device_rows({}, std::nullopt, now, kUtc, "en").empty());

    // A computer the service signed out can remove no device, even with a menu left open.
    rows = device_rows(list, OpenMenu{kDeviceMenu, one}, now, kUtc, "en", true);
    // The open menu names the phone, as it did where menu_open was true; the last argument alone
    // takes the button and the menu away, and the rows stay listed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].name, "Ana's iPhone");
    EXPECT_FALSE(rows[1].more_id);
    EXPECT_FALSE(rows[1].menu_open);
}

}  // namespace
}  // namespace kestrava::settings::dialogs
