// The Activity tab's widget: sentences drawn as text whatever they hold, the controls reaching
// the loader, the menus opening and closing, and the screenshots for docs/.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "screenshot_sheet.hpp"
#include "settings_view/space_activity.hpp"
#include "space_activity_fixture.hpp"

namespace kestrava::settings_view {
namespace {

using namespace settings::activity::testing;
using namespace std::chrono;
namespace act = settings::activity;

// Both spans are escaped before any markup is added, so the one tag in the result is the wrapper
// round the emphasised span. The colour passed in ends up in that wrapper, while the plain span
// gets no styling of its own.
TEST(ActivityMarkup, SpansAreEscapedAndEmphasisMarked) {
    const std::vector<act::ActivitySpan> spans{{"<img src=x> & ", false}, {"<b>Ana</b>", true}};
    EXPECT_EQ(activity_sentence_markup(spans, QColor("#102030")),
              "&lt;img src=x&gt; &amp; <span style=\"font-weight:500; "
              "color:#102030;\">&lt;b&gt;Ana&lt;/b&gt;</span>");
}

// 15:00 UTC, which is 12:00 in the view's zone of three hours behind. Events up to 5 hours back
// therefore fall on the 18th, and those 20 to 23 hours back on the 17th.
const sys_seconds kNow = sys_days{year{2026} / 12 / 18} + hours{15};

// Details are raw JSON text, so the default "null" is the JSON null and not a missing string.
// Passing nullopt as the actor makes an event nobody performed.
space_calls::ActivityEvent at_time(std::string action, sys_seconds when,
                                   std::optional<sync::ActivityTarget> target = {},
                                   std::string details = "null", std::optional<sync::IdBytes> actor = kAna,
                                   std::optional<std::string> title = {}) {
    auto e =
        activity_event(std::move(action), std::move(target), std::move(details), actor, std::move(title));
    e.at = when;
    return e;
}

class ActivityWidget : public ::testing::Test {
  protected:
    // The hooks capture the fixture, so the view must not outlive it. Nothing is answered by
    // itself: a request waits in arrivals until the test calls its entry with a page.
    std::unique_ptr<SpaceActivityView> make() {
        act::ActivityHooks hooks{[] { return true; },
                                 [this](act::ActivityRequest r, act::ActivityArrival a) {
                                     sent.push_back(std::move(r));
                                     arrivals.push_back(std::move(a));
                                 },
                                 {}};
        // A fixed clock and a fixed offset keep the days and times the same on any machine.
        auto view = std::make_unique<SpaceActivityView>(
            std::move(hooks), [] { return kNow; },
            settings::LocalZone{[](sys_seconds) { return seconds{-3 * 3600}; }});
        view->resize(620, 640);
        view->setStyleSheet(QString("QWidget#space-activity { background: %1; }").arg("#1b1d22"));
        // A QWidget subclass does not paint a stylesheet background without this attribute.
        view->setAttribute(Qt::WA_StyledBackground);
        view->show_space(activity_id(0xa0), acme());
        return view;
    }
    // Six events, newest first, three on each local day. Between them they cover a group grant, a
    // rule, an invitation, a group member, an event with no actor, and someone named by the log's
    // own details.
    space_calls::ActivityPageRead two_days() {
        // The quotes are part of the value because it is spliced into raw JSON below.
        const std::string finance = "\"" + id_string(kFinance) + "\"";
        space_calls::ActivityPageRead page;
        page.events = {
            at_time("item.shared", kNow - minutes(30), item_target(kWifi),
                    R"({"granteeType":"group","granteeId":)" + finance + "}", kAna, "Wi-Fi"),
            at_time("policy.changed", kNow - hours(2), {}, R"({"policy":"confirmMembers","enabled":true})"),
            at_time("invitation.created", kNow - hours(5), {}, R"({"email":"cy@example.com"})", kBea),
            at_time("group.member_added", kNow - hours(20), user_target(kBea),
                    R"({"group":)" + finance + "}"),
            at_time("space.key_rotated", kNow - hours(22), {}, "null", std::nullopt),
            at_time("member.left", kNow - hours(23), {},
                    R"({"actorEmail":"dan@example.com","actorName":"Dan Melo"})", activity_id(0x77)),
        };
        page.next = "c1";
        return page;
    }
    // Run this before looking widgets up: findChild sees what exists at that moment, and the wait
    // gives posted work time to build or remove widgets.
    void settle(QWidget& w) {
        w.show();
        QApplication::processEvents();
        QTest::qWait(20);
    }
    // Filled together in the load hook, so sent[i] and arrivals[i] belong to the same request.
    std::vector<act::ActivityRequest> sent;
    std::vector<act::ActivityArrival> arrivals;
};

TEST_F(ActivityWidget, ControlsReachTheLoaderAndMenusCloseOnAPressOutside) {
    auto view = make();
    view->open_tab();
    settle(*view);
    EXPECT_NE(view->findChild<QWidget*>("activity-loading"), nullptr);
    // An ASSERT, because arrivals[0] is called next and would be out of range without a request.
    ASSERT_EQ(arrivals.size(), 1u);
    auto page = two_days();
    // An action the view has no sentence for is shown by its raw name, which must be escaped as
    // well.
    page.events.push_back(at_time("<b>new.kind</b>", kNow - hours(1)));
    arrivals[0](std::move(page));
    settle(*view);
    EXPECT_EQ(view->findChild<QWidget*>("activity-loading"), nullptr);
    bool escaped = false;
    for (auto* l : view->findChildren<QLabel*>("activity-sentence"))
        if (l->text() == "&lt;b&gt;new.kind&lt;/b&gt;") escaped = true;
    EXPECT_TRUE(escaped);

    auto* kind = view->findChild<QPushButton*>("activity-kind");
    ASSERT_NE(kind, nullptr);
    QTest::mouseClick(kind, Qt::LeftButton);
    settle(*view);
    auto* menu = view->findChild<QFrame*>("activity-kind-menu");
    ASSERT_NE(menu, nullptr);
    const auto entries = menu->findChildren<QPushButton*>();
    ASSERT_EQ(entries.size(), 8u);
    // Entry 5 is labelled "Rules" but sends the category "policy"; the order of the entries
    // matters to this index.
    QTest::mouseClick(entries[5], Qt::LeftButton);
    settle(*view);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].category, "policy");
    EXPECT_EQ(view->open_menu(), SpaceActivityView::Menu::None);
    EXPECT_EQ(kind->text(), "Rules");

    QTest::mouseClick(view->findChild<QPushButton*>("activity-actor"), Qt::LeftButton);
    settle(*view);
    EXPECT_EQ(view->open_menu(), SpaceActivityView::Menu::Actor);
    // The view is 620 by 640, so this point is near its bottom right corner, away from the open
    // menu.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(600, 600));
    settle(*view);
    EXPECT_EQ(view->open_menu(), SpaceActivityView::Menu::None);
    EXPECT_EQ(view->findChild<QFrame*>("activity-actor-menu"), nullptr);
    // Opening the actor menu and closing it without a choice sends no request.
    EXPECT_EQ(sent.size(), 2u);
}

// Someone who left wears their initials as the log named them; only an actor nobody names
// wears "?", and the service's own events its key.
TEST_F(ActivityWidget, SomeoneWhoLeftWearsTheirInitials) {
    auto view = make();
    view->open_tab();
    auto page = two_days();
    // Five minutes older than the last event, so it stays at the end. Its details name no actor,
    // which leads to the "?".
    page.events.push_back(
        at_time("space.renamed", kNow - hours(23) - minutes(5), {}, R"({"name":"Acme"})", activity_id(0x66)));
    arrivals.at(0)(std::move(page));
    settle(*view);
    std::vector<QString> shown;
    for (auto* avatar : view->findChildren<QWidget*>("activity-avatar"))
        shown.push_back(avatar->property("avatarText").toString());
    // In event order: Ana, Ana, Bea, Ana, the service with empty text, Dan Melo as "DM", then the
    // unnamed actor.
    EXPECT_EQ(shown, (std::vector<QString>{"A", "A", "B", "A", "", "DM", "?"}));
}

// The tab's body with the margin a page gives it.
bool save_activity_shot(QWidget& w, const QString& path) {
    const QImage shot = w.grab().toImage();
    QImage sheet(shot.width() + 48, shot.height() + 48, QImage::Format_ARGB32);
    // A new QImage starts with undefined pixels, so the margin has to be filled before the shot is
    // drawn over it.
    sheet.fill(QColor("#1b1d22"));
    QPainter p(&sheet);
    p.drawImage(24, 24, shot);
    p.end();
    return sheet.save(path);
}

// Writes three images when the folder is given and is skipped otherwise, so an ordinary run leaves
// no files behind.
TEST_F(ActivityWidget, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    const QString dir = QString::fromUtf8(docs);
    auto view = make();
    view->open_tab();
    arrivals.at(0)(two_days());
    settle(*view);
    ASSERT_TRUE(save_activity_shot(*view, dir + "/space-activity.png"));
    view->toggle_menu(SpaceActivityView::Menu::Kind);
    settle(*view);
    ASSERT_TRUE(save_activity_shot(*view, dir + "/space-activity-filter.png"));
    // The last of the eight entries. Choosing it sends a second request, which the empty page
    // below answers to bring up the empty state.
    view->choose_kind_entry(7);
    arrivals.at(1)(space_calls::ActivityPageRead{});
    settle(*view);
    view->resize(620, 200);
    settle(*view);
    ASSERT_TRUE(save_activity_shot(*view, dir + "/space-activity-empty.png"));
}

}  // namespace
}  // namespace kestrava::settings_view
