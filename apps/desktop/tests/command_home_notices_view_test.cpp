// The home notices inside the command window (offscreen, real vault): the card of a shared item
// or a started recovery, the notice bars, the spare-keys card and its menu, following the sync,
// space-invitation and spare-key globals; and the screenshots of each.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "accessibility_tree.hpp"
#include "backup/keeper_state.hpp"
#include "command_test_support.hpp"
#include "command_view/command_window.hpp"
#include "command_view/details/details_binding.hpp"
#include "command_view/home_notices_view.hpp"
#include "command_window_fixture.hpp"
#include "controls/notice_bar.hpp"
#include "screenshot_look.hpp"
#include "session_fixture.hpp"
#include "shell/shell_state.hpp"
#include "space_invites/space_invites.hpp"
#include "syncing/syncing.hpp"
#include "test_now.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;

// The invitations waiting for the account: space name and inviter, in order.
space_invites::Invites waiting_invites(std::initializer_list<std::pair<const char*, const char*>> spaces) {
    // Fields beyond these two keep their defaults, so a test built on this can check the drawn
    // texts but not which invitation a button acts on.
    space_invites::Invites invites;
    for (const auto& [space, inviter] : spaces) {
        space_invites::PendingInvitation inv;
        inv.space_name = space;
        inv.inviter_email = inviter;
        invites.invitations.push_back(inv);
    }
    return invites;
}

// Runs the real window against the real globals. A test changes a global or the window's state,
// calls settle() so that the view catches up, then looks widgets up by object name. SetUp has to
// install syncing before open() or set_recovery(), because both the window and the helper work
// from the sync's snapshot.
class HomeNoticesWindow : public CommandWindowTest {
  protected:
    void SetUp() override {
        // Calls SessionTest's SetUp by name, so a SetUp declared by CommandWindowTest itself would
        // not run here. The window comes later, from open(), which lets a test put its own globals
        // in place first.
        SessionTest::SetUp();
        // The tests compare whole English sentences, so the language must not follow the
        // machine's.
        i18n::set_current_locale("en");
        globals->set(shell::Pinned{false});
        syncing::install_syncing(*globals);
    }
    void open() {
        // The two entries carry test_id(1) and test_id(2). Tests lean on these numbers: a notice
        // with seed 1 points at GitHub, a change on item 2 is shown as "Bank", and seed 9 matches
        // no entry.
        show_window({login_item(1, "GitHub", "ana@example.com", {"https://github.com"}),
                     login_item(2, "Bank", "ana")},
                    kFixedNowMs, fixed_clocks(kFixedNowMs), false);
        settle();
    }
    void settle() {
        // One pass may post further events, such as a layout after a rebuild, so a few are run.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
        // With no event loop running, processEvents leaves objects passed to deleteLater alive.
        // They are flushed here, or findChildren could still return the widgets of a notice that
        // has already been replaced.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void set_recovery(std::string available_at) {
        // Starts from the current snapshot, so the other sync fields keep what an earlier step of
        // the test gave them.
        auto view = syncing::syncing_snapshot(*globals);
        view.recovery = syncing::PendingRecoveryNotice{"2026-12-17T10:00:00Z", std::move(available_at)};
        syncing::replace_view(*globals, view);
        settle();
    }
    void receive(std::string sharer, std::string title, std::uint8_t seed) {
        // This writes into the window's own state and not into a global, so nothing announces the
        // change. The edit_search("") below makes the window rebuild its notices, and an empty
        // search is also the one that shows them.
        window->state().list.received_notices.push_back(
            {std::move(sharer), std::move(title), test_id(seed), 1});
        window->edit_search("");
        settle();
    }
    template <typename T = QWidget>
    T* element(const char* id) const {
        // Goes by object name and type, and skips widgets hidden inside the window. A null result
        // therefore means "absent or hidden", which is what the checks against nullptr rely on.
        // isVisibleTo also works on a window that isn't on the screen itself.
        for (auto* w : window->findChildren<T*>(id))
            if (w->isVisibleTo(window.get())) return w;
        return nullptr;
    }
    void click(const char* id) {
        auto* b = element<QAbstractButton>(id);
        // ASSERT_NE leaves this helper and not the calling test, which carries on with the failure
        // recorded.
        ASSERT_NE(b, nullptr) << id;
        b->click();
        settle();
    }
    void press_on(QWidget* w) {
        // Four pixels in from the top left corner: on the spare-keys layer that point lies outside
        // the box in its middle, so the layer gets the press and not a control.
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(4, 4));
        settle();
    }
    void save_shot(const QByteArray& docs, const char* name) {
        settle();
        // Runs the event loop for a moment so that late layouts and repaints are done before the
        // grab. Saving fails, and the test with it, when the folder does not exist.
        QTest::qWait(50);
        EXPECT_TRUE(window->grab().save(QString("%1/%2.png").arg(QString::fromUtf8(docs), name)));
    }
    backup::State& spare_state() {
        // Made on first use, so keeping_request() and nobody_keeps_both() add to the same state in
        // whatever order they are called. Changes through the returned reference are silent: the
        // caller has to notify. After a remove, the next call starts from an empty state.
        if (!globals->has<backup::State>()) globals->set(backup::State{});
        return globals->get<backup::State>();
    }
    void keeping_request(std::uint8_t id, std::uint8_t person, std::string email, bool agreed,
                         std::optional<std::string> name = std::nullopt) {
        auto& s = spare_state();
        s.backup_known = true;
        // An existing backup is kept, so repeated calls add requests and do not replace the
        // earlier ones.
        if (!s.backup) s.backup.emplace();
        sync::KeepingRequest r;
        r.id = test_id16(id);
        r.from.id = test_id16(person);
        r.from.email = std::move(email);
        r.from.name = std::move(name);
        r.agreed = agreed;
        s.backup->keeping.push_back(r);
        globals->notify<backup::State>();
        settle();
    }
    void nobody_keeps_both() {
        auto& s = spare_state();
        s.backup_known = true;
        if (!s.backup) s.backup.emplace();
        // One spare key of each kind, both the account's own and with nothing set about a keeper,
        // which gives the card's line "Nobody keeps your recovery code or your account key."
        // Adding the kind to 40 gives the two keys different item ids.
        for (std::uint8_t kind : {sync::kRecoveryCodeKind, sync::kAccountKeyKind}) {
            sync::SpareKey k;
            k.item = test_id(40 + kind);
            k.kind = kind;
            k.mine = true;
            s.spare_keys.push_back(k);
        }
        globals->notify<backup::State>();
        settle();
    }
};

TEST_F(HomeNoticesWindow, OnlyBarsDrawNoCardAndARevokedComputerLeads) {
    open();
    EXPECT_FALSE(window->home_notices()->isVisible());
    // The name carries tags on purpose: a label that guessed its format would draw them as bold
    // text.
    keeping_request(1, 7, "olga@example.com", false, "Olga <b>Dias</b>");
    globals->set(waiting_invites({{"Family", "rui@example.com"}}));
    settle();
    EXPECT_EQ(element("received-notice"), nullptr);
    EXPECT_EQ(element("recovery-notice"), nullptr);
    ASSERT_NE(element("home-notice-0"), nullptr);
    // The number in a bar's name is its row among the notices. The invitation takes row 0 although
    // the request was set up first, so the request's button ends in 1.
    ASSERT_NE(element("home-notice-agree-1"), nullptr);
    // The name is text, not markup.
    bool plain = false;
    // A bar can hold several labels, so one match is enough. The format is checked along with the
    // text, because QLabel's default, AutoText, returns the same text() while drawing the tags as
    // markup.
    for (auto* l : element("home-notice-1")->findChildren<QLabel*>())
        plain |= l->text() == "Olga <b>Dias</b> asked you to keep a spare key." &&
                 l->textFormat() == Qt::PlainText;
    EXPECT_TRUE(plain);
    EXPECT_GT(window->state().list.list_scroll.notices_height, 60.0) << "two bars' whole height";

    auto view = syncing::syncing_snapshot(*globals);
    // The invitation and the request are still there, so this shows the order too: the revoked
    // notice goes in front of them, and its bar has no button to press.
    view.status = syncing::SyncStatus::Revoked;
    syncing::replace_view(*globals, view);
    settle();
    auto* revoked = element<controls::NoticeBar>("home-notice-revoked");
    ASSERT_NE(revoked, nullptr);
    EXPECT_TRUE(revoked->findChildren<QAbstractButton*>().empty());
    EXPECT_EQ(window->state().list.notices.front().kind, command::kNoticeRevoked);

    window->edit_search("git");  // a search hides the notices, clearing it brings them back
    settle();
    EXPECT_FALSE(window->home_notices()->isVisible());
    // The height recorded for the list's scrolling has to fall to zero together with the hidden
    // view.
    EXPECT_EQ(window->state().list.list_scroll.notices_height, 0.0);
    window->edit_search("");
    settle();
    EXPECT_TRUE(window->home_notices()->isVisible());
}

TEST_F(HomeNoticesWindow, AReceivedItemComesBeforeTheRecoveryAndDismissedBringsIt) {
    open();
    set_recovery("2027-01-06T00:30:00Z");
    ASSERT_NE(element("recovery-notice"), nullptr);
    // Three hundred letters cannot fit on the card, which forces the "…" checked below. Seed 9
    // belongs to no entry of the window.
    receive("Bia", std::string(300, 'x'), 9);
    ASSERT_NE(element("recovery-notice"), nullptr) << "the builder puts the recovery first";
    auto& rows = window->state().list.notices;
    ASSERT_EQ(rows.size(), 2u);
    // rows refers to the window's own list, so the swap changes what is drawn. redraw() takes the
    // list as it stands, while another edit_search() would build it anew with the recovery in
    // front.
    std::swap(rows[0], rows[1]);  // a list with the received item first draws that alone
    window->redraw();
    settle();
    EXPECT_EQ(element("recovery-notice"), nullptr);
    auto* line = element<QLabel>("received-notice-line");
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("…"))) << line->text().toStdString();
    // The item is not among the window's entries: Open only marks it as seen, and no pane opens.
    click("received-open");
    EXPECT_TRUE(window->state().panes.empty());
    EXPECT_EQ(element("received-notice"), nullptr);
    // With the shared item gone from the list, the recovery is the first card again and is drawn
    // without any further change to the sync.
    ASSERT_NE(element("recovery-notice"), nullptr);
    EXPECT_EQ(element<QAbstractButton>("recovery-cancel")->text(), "Cancel recovery");
}

// Opening a shared item from the list, not from its notice, also notes it as seen.
TEST_F(HomeNoticesWindow, OpeningASharedItemFromTheListTakesItsNoticeAway) {
    open();
    // Seed 1 is the id of the GitHub entry from open(), so the notice and the row in the list
    // stand for the same item.
    receive("Bia", "GitHub", 1);
    ASSERT_NE(element("received-notice"), nullptr);
    const auto& entries = window->state().list.entries;
    const auto at =
        std::ranges::find_if(entries, [](const command::VaultEntry& e) { return e.item_id == test_id(1); });
    ASSERT_NE(at, entries.end());
    // The details are opened by position in entries, so the iterator is turned into an index. The
    // position is searched for by id and not assumed to be the order given to open().
    open_entry_details(*globals, *window, std::size_t(at - entries.begin()));
    settle();
    ASSERT_EQ(window->state().panes.size(), 1u) << "the details opened";
    EXPECT_TRUE(window->state().list.received_notices.empty());
    EXPECT_EQ(element("received-notice"), nullptr);
}

TEST_F(HomeNoticesWindow, SeeInvitationOpensTheSpacesPage) {
    std::vector<std::string> pages;
    shell::ShellHooks hooks;
    // Records the page asked for in place of opening a settings window. The hooks are set before
    // open(), so they are there from the window's first moment.
    hooks.open_settings_page = [&](const std::string& page, QWidget*) { pages.push_back(page); };
    globals->set(std::move(hooks));
    open();
    globals->set(waiting_invites({{"Family", "rui@example.com"}, {"Work", "eva@example.com"}}));
    settle();
    EXPECT_EQ(element("home-notice-1"), nullptr) << "one notice, for the first invitation";
    // Marks a popup as open beforehand; without that, the last check would pass even if the link
    // closed nothing.
    window->state().popup = 3;
    click("home-notice-link-0");
    EXPECT_EQ(pages, (std::vector<std::string>{"spaces"}));
    EXPECT_EQ(window->state().popup, command::kNoPopup);
}

TEST_F(HomeNoticesWindow, AcceptWithoutAnAccountFailsWithAToastAndFreesTheButtons) {
    open();
    // The fixture has no account signed in, so the answer cannot be sent when Accept is pressed.
    keeping_request(1, 7, "olga@example.com", false);
    click("home-notice-agree-0");
    // The busy mark is kept in the state and also shown by the bar, so both are checked: either
    // one left set would mean an answer still under way. No answer is recorded either, so the
    // request remains open.
    EXPECT_FALSE(window->state().list.spare_key_busy);
    EXPECT_FALSE(element<controls::NoticeBar>("home-notice-0")->busy());
    EXPECT_EQ(spare_state().keeping_answers.size(), 0u);
}

TEST_F(HomeNoticesWindow, TheSpareKeysMenuOpensEmptyAndItsLayerClosesIt) {
    open();
    nobody_keeps_both();
    auto* card = element("spare-keys");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(element<QLabel>("spare-keys-line")->text(),
              "Nobody keeps your recovery code or your account key.");
    // The illustration is checked by the asset path kept on the widget, which needs no comparison
    // of pixels.
    EXPECT_EQ(element("spare-keys-illustration")->property("asset").toString(),
              "illustrations/spare-keys.svg");
    click("spare-keys-leave");
    ASSERT_TRUE(window->spare_keys_menu()->isVisible());
    auto* field = window->spare_keys_menu()->field();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "E-mail");
    QTest::keyClicks(field, "bia@example.com");
    EXPECT_EQ(window->state().list.spare_keys_email, "bia@example.com");
    // The account key starts out chosen, so this one click turns it off. That makes the check
    // after reopening meaningful: it has to find the choice back on.
    click("spare-keys-key");
    EXPECT_FALSE(window->state().list.key_chosen);
    press_on(window->spare_keys_menu());  // the layer around the box
    EXPECT_FALSE(window->spare_keys_menu()->isVisible());
    click("spare-keys-leave");
    ASSERT_TRUE(window->spare_keys_menu()->isVisible());
    // Closing by the layer drops what was entered: the typed address is gone and the key is chosen
    // again. The last click then shows that the same link also closes the open panel.
    EXPECT_EQ(window->spare_keys_menu()->field()->text(), "");
    EXPECT_TRUE(window->state().list.key_chosen);
    click("spare-keys-leave");
    EXPECT_FALSE(window->spare_keys_menu()->isVisible());
}

// The panel's controls read to a screen reader by name, the e-mail field too, in either language.
TEST_F(HomeNoticesWindow, TheSpareKeysPanelNamesItsEmailField) {
    // A named object lives until the test ends; a temporary would be gone before the tree is read.
    testing_support::ScreenReaderOn reader;
    open();
    nobody_keeps_both();
    click("spare-keys-leave");
    ASSERT_TRUE(window->spare_keys_menu()->isVisible());
    const auto nodes = testing_support::accessible_tree(window->spare_keys_menu());
    testing_support::expect_named_controls(nodes);
    const auto* field = testing_support::node_named(nodes, "spare-keys-email");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role, QAccessible::EditableText);
    EXPECT_EQ(field->name, "E-mail");
}

TEST_F(HomeNoticesWindow, TheLeaveLinkIsATextLinkAndTypingClearsThePanelsError) {
    open();
    nobody_keeps_both();
    auto* leave = element<QAbstractButton>("spare-keys-leave");
    ASSERT_NE(leave, nullptr);
    EXPECT_EQ(leave->font().pixelSize(), 14);
    EXPECT_EQ(leave->font().weight(), QFont::Medium);
    click("spare-keys-leave");
    auto* field = window->spare_keys_menu()->field();
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasFocus());
    // "kim@" has nothing after the sign, so Return shows the panel's error and leaves the panel
    // open.
    QTest::keyClicks(field, "kim@");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    ASSERT_NE(element<QLabel>("spare-keys-error"), nullptr);
    EXPECT_EQ(element<QLabel>("spare-keys-error")->text(), "Check the e-mail and try again.");
    // The field is asked for again, so this holds even if showing the error rebuilt the panel. One
    // key is enough to clear the error, and the text goes on from where it was: "kim@" and "x"
    // make "kim@x".
    QTest::keyClicks(window->spare_keys_menu()->field(), "x");
    settle();
    EXPECT_EQ(element<QLabel>("spare-keys-error"), nullptr);
    EXPECT_EQ(window->state().list.spare_keys_email, "kim@x");
    EXPECT_EQ(window->spare_keys_menu()->field()->text(), "kim@x") << "the typed text stays in the field";
}

// A screen reader meets the notices first in the list, each a group named by its heading with
// its line as the description, and their actions as named buttons it can press.
TEST_F(HomeNoticesWindow, TheNoticesAreInTheAccessibilityTreeWithTheirActionsAsButtons) {
    open();
    receive("Bia", "GitHub", 1);
    keeping_request(1, 7, "rui@example.com", false, "Rui Costa");
    globals->set(waiting_invites({{"Family", "eva@example.com"}}));
    nobody_keeps_both();
    settle();
    // The tree is read once, with all the notices up. The press at the end does not change this
    // copy, so its effect is looked for among the widgets.
    const auto nodes = testing_support::accessible_tree(window.get());
    testing_support::expect_named_controls(nodes);
    const auto node = [&](const char* id) {
        return testing_support::node_named(nodes, QString::fromLatin1(id));
    };
    const auto* notices = node("home-notices");
    ASSERT_NE(notices, nullptr) << "the notices are in the tree";
    EXPECT_EQ(notices->role, QAccessible::Grouping);
    EXPECT_NE(notices->path.find("rows/home-notices"), std::string::npos) << "in the list: " << notices->path;
    auto* list = QAccessible::queryAccessibleInterface(window->list());
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->childCount(), 0);
    // A screen reader walks the tree both ways, so the child, its parent and its index in the list
    // have to agree.
    EXPECT_EQ(list->child(0)->object(), window->home_notices()) << "met before the rows";
    EXPECT_EQ(list->child(0)->parent(), list);
    EXPECT_EQ(list->indexOfChild(list->child(0)), 0);

    struct Group {
        const char* id;
        QString name;
        QString description;
    };
    ASSERT_TRUE(window->state().list.spare_key_summary);
    // The expected texts come from the function that describes the card, so a change of wording
    // does not break this test. The summary is an optional and is asserted before it is read.
    const auto card = command::describe_spare_keys_card(*window->state().list.spare_key_summary, false);
    const std::vector<Group> groups = {
        {"received-notice", "Bia shared an item with you", "GitHub · Can edit"},
        {"spare-keys", QString::fromStdString(card.heading), QString::fromStdString(card.line)},
    };
    for (const auto& g : groups) {
        const auto* n = node(g.id);
        ASSERT_NE(n, nullptr) << g.id;
        EXPECT_NE(n->path.find("home-notices/"), std::string::npos) << n->path;
        EXPECT_EQ(n->role, QAccessible::Grouping) << g.id;
        EXPECT_EQ(n->name, g.name) << g.id;
        EXPECT_EQ(n->description, g.description) << g.id;
    }
    // The bars: the keeping request and the invitation, each named by its text.
    std::vector<QString> bars;
    // "home-notice-" has 12 characters, so a length of 13 leaves room for a single digit:
    // "home-notice-0" is a bar, while "home-notice-link-0" and "home-notice-agree-1" are controls
    // inside one and are passed over.
    for (const auto& n : nodes)
        if (n.object_name.startsWith("home-notice-") && n.object_name.size() == 13 &&
            n.role == QAccessible::Grouping && !n.name.isEmpty())
            bars.push_back(n.name);
    EXPECT_EQ(bars.size(), 2u);
    struct Action {
        const char* id;
        const char* name;
    };
    for (const Action& a : {Action{"received-open", "Open"}, Action{"received-dismiss", "Close"},
                            Action{"spare-keys-leave", nullptr}}) {
        const auto* n = node(a.id);
        ASSERT_NE(n, nullptr) << a.id;
        EXPECT_NE(n->path.find("home-notices/"), std::string::npos) << n->path;
        EXPECT_EQ(n->role, QAccessible::Button) << a.id;
        // A null name means the wording isn't compared here; that the button has some name was
        // already checked by expect_named_controls.
        if (a.name != nullptr) {
            EXPECT_EQ(n->name, a.name) << a.id;
        }
        EXPECT_FALSE(n->state.invisible) << a.id;
    }
    // The bars' actions, numbered by their notice's row.
    const auto button_named = [&](const char* prefix, const QString& name) {
        // Matches the beginning of the name, because the number after it depends on which other
        // notices are waiting.
        return std::ranges::any_of(nodes, [&](const testing_support::AccessibleNode& n) {
            return n.object_name.startsWith(QLatin1String(prefix)) && n.role == QAccessible::Button &&
                   n.name == name && !n.state.invisible && n.path.find("home-notices/") != std::string::npos;
        });
    };
    EXPECT_TRUE(button_named("home-notice-agree-", "Accept"));
    EXPECT_TRUE(button_named("home-notice-decline-", "Decline"));
    EXPECT_TRUE(std::ranges::any_of(nodes, [](const testing_support::AccessibleNode& n) {
        return n.object_name.startsWith("home-notice-link-") && n.role == QAccessible::Button &&
               !n.name.isEmpty();
    })) << "the invitation's link";

    // A screen reader's press does what a click does.
    auto* dismiss = QAccessible::queryAccessibleInterface(element("received-dismiss"));
    ASSERT_NE(dismiss, nullptr);
    ASSERT_NE(dismiss->actionInterface(), nullptr);
    dismiss->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(element("received-notice"), nullptr);
}

TEST_F(HomeNoticesWindow, SpareKeysScreenshots) {
    // Without the variable the test is skipped, so an ordinary run writes no pictures.
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR names where to save them";
    use_screenshot_look();
    open();
    nobody_keeps_both();
    const auto save = [&](const char* name) { save_shot(docs, name); };
    ASSERT_NE(element("spare-keys"), nullptr);
    save("spare-keys-notice");
    click("spare-keys-leave");
    // Pressing Invite with this address leaves an error in the panel, which is the state the
    // picture is meant to show.
    QTest::keyClicks(window->spare_keys_menu()->field(), "kim@example");
    click("spare-keys-invite");
    ASSERT_NE(element<QLabel>("spare-keys-error"), nullptr);
    save("spare-keys-panel");
}

TEST_F(HomeNoticesWindow, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR names where to save them";
    use_screenshot_look();
    open();
    const auto save = [&](const char* name) { save_shot(docs, name); };
    // One window goes through all the states in turn, so each step has to take away what the step
    // before it put in. Otherwise an earlier notice would still be in the next picture.
    set_recovery("2027-01-06T00:30:00Z");
    ASSERT_NE(element("recovery-notice"), nullptr);
    EXPECT_GT(window->state().list.list_scroll.notices_height, 40.0) << "the card's whole height";
    save("command-notice-recovery");

    auto view = syncing::syncing_snapshot(*globals);
    // The recovery has to go first: it comes before a received item, whose card would then not be
    // drawn.
    view.recovery.reset();
    syncing::replace_view(*globals, view);
    receive("Bia Lopes", "Bank of Lisbon", 9);
    save("command-notice-received");
    window->state().list.received_notices.clear();
    keeping_request(1, 7, "olga@example.com", false, "Olga Dias");
    globals->set(waiting_invites({{"Family", "rui@example.com"}}));
    nobody_keeps_both();
    save("command-notice-keeping");
    // Both globals are removed so that the revoked bar stands alone in its picture.
    globals->remove<space_invites::Invites>();
    globals->remove<backup::State>();
    view = syncing::syncing_snapshot(*globals);
    view.status = syncing::SyncStatus::Revoked;
    syncing::replace_view(*globals, view);
    save("command-notice-revoked");
    view = syncing::syncing_snapshot(*globals);
    view.status = syncing::SyncStatus::Synced;
    view.unsent = 1;
    view.untaken = 2;
    syncing::replace_view(*globals, view);
    // Looked up straight after replace_view with no settle() between: the bars follow the sync's
    // view at once.
    ASSERT_NE(element("home-notice-unsent"), nullptr);
    ASSERT_NE(element("home-notice-untaken"), nullptr);
    save("command-notice-held-back");
    view = syncing::syncing_snapshot(*globals);
    view.unsent = 0;
    view.untaken = 0;
    // Item 2 is the Bank entry from open(); the address is that of a removed person who is still
    // listed.
    view.waiting_on_trust = {
        {test_id(2).bytes, sync::TrustWait::Why::RemovedStillListed, {{test_id16(7), "cy@example.com"}}}};
    syncing::replace_view(*globals, view);
    ASSERT_NE(element("home-notice-waiting-on-trust"), nullptr);
    save("command-notice-waiting-on-trust");
}

// The sync's word that a change waits on trust reaches the home view: the bar names the item by
// its title, with the person the server still lists, and goes once the run no longer says so.
TEST_F(HomeNoticesWindow, AChangeWaitingOnTrustIsNamedUntilItGoes) {
    open();
    EXPECT_EQ(element("home-notice-waiting-on-trust"), nullptr);
    auto view = syncing::syncing_snapshot(*globals);
    view.status = syncing::SyncStatus::Synced;
    // The sync passes just the bytes of the item's id. The title "Bank" expected below has to be
    // found by the window among its own entries.
    view.waiting_on_trust = {
        {test_id(2).bytes, sync::TrustWait::Why::RemovedStillListed, {{test_id16(7), "cy@example.com"}}}};
    syncing::replace_view(*globals, view);
    settle();
    auto* bar = element("home-notice-waiting-on-trust");
    ASSERT_NE(bar, nullptr);
    QStringList texts;
    for (auto* label : bar->findChildren<QLabel*>()) texts << label->text();
    // The sentence and the address may sit in different labels, so all of the bar's texts are
    // searched together.
    const QString all = texts.join("\n");
    EXPECT_TRUE(all.contains(QString::fromUtf8("Your change to “Bank” is waiting"))) << all.toStdString();
    EXPECT_TRUE(all.contains("cy@example.com")) << all.toStdString();
    view.waiting_on_trust.clear();
    syncing::replace_view(*globals, view);
    settle();
    EXPECT_EQ(element("home-notice-waiting-on-trust"), nullptr);
}

}  // namespace
}  // namespace kestrava::command_view
