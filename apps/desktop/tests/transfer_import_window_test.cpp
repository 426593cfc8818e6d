// The import window on a real session: a CSV and a backup through to the done page, the lock
// closing the window, and the screenshots for docs/ when KESTRAVA_DOCS_DIR is set.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include "accessibility_tree.hpp"
#include "controls/kind_icon.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "icons/icon_globals.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "qt_waits.hpp"
#include "screenshot_sheet.hpp"
#include "session_fixture.hpp"
#include "temp_folder.hpp"
#include "transfer/open_windows.hpp"
#include "transfer_import_support.hpp"
#include "transfer_view/import_window.hpp"
#include "window/active_window.hpp"
#include "window/net_wm_state.hpp"
#include "window_keys_support.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::transfer_view {
namespace {

using testing_support::csv_of;
using testing_support::write_bytes;

// The file dialog starts in the home's Downloads folder when there is one, as the export's
// does, else in the home folder.
TEST(ImportFileDialog, StartsInDownloadsWhenTheHomeHasOne) {
    // Both cases differ only in whether Downloads exists under the temporary home, and the
    // expected start folder follows from that flag.
    struct Case {
        const char* name;
        bool downloads;
    };
    const Case cases[] = {{"a Downloads folder", true}, {"none", false}};
    // HOME is shared by the whole process, so its value is kept here and put back after the loop
    // for the tests that run later.
    const QByteArray home_before = qgetenv("HOME");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempFolder home;
        if (c.downloads) std::filesystem::create_directories(home / "Downloads");
        // HOME must point at the temporary folder before the chooser is called, since the start
        // folder is derived from it.
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        // Declared after the temporary home, so the window and the dialog it parents are destroyed
        // first.
        QWidget window;
        window.show();
        // The call returns with the dialog still open, which is why it can be looked up as a child
        // of the window passed in. The callback ignores its answer because the start folder is all
        // that is checked.
        file_dialog_chooser()(&window, [](std::optional<std::filesystem::path>) {});
        auto* dialog = window.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        const auto want = c.downloads ? home / "Downloads" : home.path();
        EXPECT_EQ(std::filesystem::path(dialog->directory().absolutePath().toStdString()), want);
        dialog->reject();
    }
    qputenv("HOME", home_before);
}

// Fixture for tests that drive the window by clicking buttons found by object name, waiting for a
// step in its state and then reading labels or the vault. The items are adopted before a test body
// runs, so an import has a destination vault.
class ImportWindowTest : public testing_support::SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        // The tests compare against English literals such as "Import 27 items", so the locale is
        // fixed before a window builds its texts.
        i18n::set_current_locale("en");
        session::adopt_account_items(*globals, make_vault(), {1'700'000'000'000, std::chrono::seconds(2000)});
    }

    // Builds a shown window whose chooser opens no dialog: it calls done with the given file at
    // once, so a click on "choose-file" goes straight on to reading. The path is captured by value
    // because the chooser outlives this call and can be used again, as after a Cancel.
    std::unique_ptr<ImportWindow> make_window(std::filesystem::path file) {
        auto window = std::make_unique<ImportWindow>(
            *globals, QPointer<QWidget>(),
            [file](QWidget*, std::function<void(std::optional<std::filesystem::path>)> done) { done(file); });
        // The unique_ptr owns the window. With delete-on-close left on, closing it would free it a
        // second time, and a test could not ask isVisible() afterwards.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        return window;
    }

    // Searches the whole widget tree, hidden buttons included, and gives null when no button has
    // the name. Tests also use the null to check that a page has dropped a button, so look it up
    // again after a step changes instead of keeping the pointer.
    static QPushButton* button(QWidget& window, const char* id) {
        for (auto* b : window.findChildren<QPushButton*>())
            if (b->objectName() == id) return b;
        return nullptr;
    }

    // The text must match in full and the label must really be on show; isVisible() is false too
    // when a parent is hidden.
    bool shows_text(QWidget& window, const QString& text) {
        for (auto* l : window.findChildren<QLabel*>())
            if (l->isVisible() && l->text() == text) return true;
        return false;
    }

    // Step is one of the alternatives of the window's step variant. Events run while waiting, so
    // work finished elsewhere can reach the window; false after 20 seconds means the step was
    // never seen.
    template <typename Step>
    bool wait_for_step(ImportWindow& window) {
        return testing_support::wait_with_events(
            [&] { return std::holds_alternative<Step>(window.state().step); },
            std::chrono::milliseconds(20000));
    }

    // Reads the vault itself instead of trusting the window's counts. A failed read gives an empty
    // list, so a size check fails instead of the test crashing.
    std::vector<vault::Item> live() {
        auto items = current().vault->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        return items ? *items : std::vector<vault::Item>{};
    }
};

TEST_F(ImportWindowTest, CsvThroughPreviewAndWriteToDone) {
    const auto file = folder.path() / "passwords.csv";
    const std::string one = "Mail,https://mail.example,ana,pw\n";
    // 26 rows plus the same row twice makes 28 rows but 27 distinct items, the number expected on
    // the button and in the vault. The added rows have no header of their own and rely on the one
    // csv_of writes.
    write_bytes(file, csv_of(26) + one + one);
    auto window = make_window(file);
    // Lets pending events run so the page is settled before its buttons are looked up.
    QTest::qWait(20);
    ASSERT_NE(button(*window, "choose-file"), nullptr);
    button(*window, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    QTest::qWait(20);
    // The file repeats a row; nothing of it was in the keyring.
    EXPECT_TRUE(shows_text(*window, "1 item repeats an earlier one in this file and will be imported once."));
    EXPECT_FALSE(shows_text(*window, QString::fromStdString(i18n::tr("importWindow.duplicatesOne"))));
    ASSERT_NE(button(*window, "import"), nullptr);
    EXPECT_EQ(button(*window, "import")->text(), "Import 27 items");
    button(*window, "import")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepDone>(*window));
    EXPECT_EQ(live().size(), 27u);
    // Both counters must be back at zero once the import is done; one left raised would report a
    // run that has already ended.
    EXPECT_EQ(globals->get<transfer::OpenWindows>().import_runs, 0u);
    EXPECT_EQ(globals->get<session::ImportsRunning>().count, 0u);
    QTest::qWait(20);
    ASSERT_NE(button(*window, "delete-export"), nullptr);
    // One press is enough here because this file has no column left over. With such a column the
    // first press only asks for confirmation, as a later test checks.
    button(*window, "delete-export")->click();
    // The file is not expected to be gone when click() returns, so the test polls for it while
    // events run.
    EXPECT_TRUE(testing_support::wait_with_events([&] { return !std::filesystem::exists(file); },
                                                  std::chrono::seconds(5), {"the export file to go"}));
    EXPECT_EQ(button(*window, "delete-export"), nullptr);
}

// The preview's rows carry their kind's icon; while the items are written and while their icons
// are fetched, the destination shows beside the progress and the bar says what it follows.
TEST_F(ImportWindowTest, ThePreviewShowsKindsAndTheProgressWhereAndWhat) {
    const auto file = folder.path() / "passwords.csv";
    write_bytes(file, csv_of(3));
    auto window = make_window(file);
    button(*window, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    // Rows are found by object name, one for each kind of item and not one for each item: three
    // logins give a single row.
    const auto rows = window->findChildren<QWidget*>("import-kind-row");
    ASSERT_EQ(rows.size(), 1) << "logins only";
    EXPECT_NE(rows[0]->findChild<controls::KindIconWidget*>(), nullptr) << "the kind's icon";

    // Set before the import starts so that the window stays in the icon step once the items are
    // written. Without progress to follow, that step could pass before the test sees it; clearing
    // the value further down lets the window reach done.
    globals->set(icons::IconProgress{icons::IconProgressPair{1, 3}});
    button(*window, "import")->click();
    // The bar is looked up on each call because its page may be rebuilt between steps. A missing
    // bar gives an empty string, which fails the comparison without touching a null pointer.
    const auto bar_label = [&] {
        auto* bar = window->findChild<QProgressBar*>("import-progress");
        return bar != nullptr ? bar->accessibleName() : QString();
    };
    const auto into = [&] {
        auto* label = window->findChild<QLabel*>("import-into");
        return label != nullptr ? label->text() : QString();
    };
    // Checked with no wait in between: the click itself enters this step, and no event has run
    // that could move the window on.
    ASSERT_TRUE(std::holds_alternative<transfer::StepImporting>(window->state().step));
    EXPECT_EQ(bar_label(), "Importing…");
    EXPECT_EQ(into(), "into Personal");
    ASSERT_TRUE(wait_for_step<transfer::StepIcons>(*window));
    EXPECT_EQ(bar_label(), "Downloading the sites' icons");
    EXPECT_EQ(into(), "into Personal");
    EXPECT_TRUE(shows_text(*window, "Icons: 1 of 3 sites"));
    globals->set(icons::IconProgress{});
    ASSERT_TRUE(wait_for_step<transfer::StepDone>(*window));
}

TEST_F(ImportWindowTest, KeysComeThroughTheTransferWindowContext) {
    // Installed before the first press and kept for the whole test, since the presses below are
    // resolved through the key bindings.
    testing_support::InstalledKeys keys(*globals);
    const auto press = testing_support::press_key;

    // The file is never written; this window is closed from its first page and the path is not
    // used.
    auto first = make_window(folder.path() / "none.csv");
    EXPECT_EQ(first->property("kestrava.keyContext").toString(), "TransferWindow");
    press(*first, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(first->isVisible()) << "escape closes the window on the first page";

    // While the panel is open escape does nothing, a second press opens no second panel, and
    // Ctrl+W still closes.
    int panels = 0;
    // This chooser counts its calls and never calls done, which leaves the window busy as if a
    // panel were still open.
    auto second = std::make_unique<ImportWindow>(
        *globals, QPointer<QWidget>(),
        [&panels](QWidget*, std::function<void(std::optional<std::filesystem::path>)>) { ++panels; });
    second->setAttribute(Qt::WA_DeleteOnClose, false);
    second->show();
    button(*second, "choose-file")->click();
    ASSERT_TRUE(second->state().busy);
    // Events run before the second click so the window has taken in its busy state; the count
    // staying at 1 shows that the click was ignored.
    QApplication::processEvents();
    button(*second, "choose-file")->click();
    EXPECT_EQ(panels, 1);
    press(*second, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(second->isVisible());
    press(*second, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(second->isVisible());
}

// Without a pointer: every step opens with its default button focused, Return presses a focused
// button (Cancel as well), Tab moves between the buttons, and Return on the window itself
// presses the default one.
TEST_F(ImportWindowTest, TheKeysAloneChooseImportAndFinish) {
    const auto file = folder.path() / "passwords.csv";
    write_bytes(file, csv_of(13));
    auto window = make_window(file);
    window->activateWindow();
    // Qt reports no focus widget while no window of the application is active, and the key helper
    // below sends to that widget, so activation must come first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const auto focused = [] {
        const QWidget* f = QApplication::focusWidget();
        return f != nullptr ? f->objectName() : QString();
    };
    // The target is looked up at each press, so a key goes wherever the previous one left the
    // focus. Events then run so that the new page and its focus are in place before the next
    // check.
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), k, mods);
        QApplication::processEvents();
    };
    EXPECT_EQ(focused(), "choose-file");
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "cancel") << "Tab reaches the other button";
    // With two buttons on the page, the second Tab wraps round to the first.
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), "choose-file");
    key(Qt::Key_Return);
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    QApplication::processEvents();
    EXPECT_EQ(focused(), "import");
    EXPECT_EQ(button(*window, "import")->text(), "Import 13 items");
    // Cancel takes its own Return: back to the first step, its default focused again.
    key(Qt::Key_Backtab);
    ASSERT_EQ(focused(), "cancel");
    key(Qt::Key_Return);
    // Cancel on the preview goes back one step and leaves the window open; it does not close it.
    ASSERT_TRUE(std::holds_alternative<transfer::StepChoose>(window->state().step));
    EXPECT_EQ(focused(), "choose-file");
    // Space presses a focused button as Return does. The chooser hands over the same file again,
    // so the preview comes back.
    key(Qt::Key_Space);
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    // Moves the focus off the buttons, so the Return that follows is handled by the window and not
    // by a button that happens to have the focus.
    window->setFocus();
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(wait_for_step<transfer::StepDone>(*window));
    // 13 and not 26: the preview that was cancelled wrote nothing to the vault.
    EXPECT_EQ(live().size(), 13u);
    QApplication::processEvents();
    EXPECT_EQ(focused(), "finish");
    key(Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ImportWindowTest, LockingClosesTheWindow) {
    // Made with plain new and never deleted here, because the lock is expected to get rid of the
    // window.
    auto* window = new ImportWindow(*globals, QPointer<QWidget>());
    // A QPointer turns null when its object is destroyed, so this tests deletion, which is
    // stronger than the window being hidden.
    QPointer<ImportWindow> alive(window);
    window->show();
    session::lock_session(*globals);
    EXPECT_TRUE(
        testing_support::wait_with_events([&] { return alive.isNull(); }, std::chrono::milliseconds(5000)));
}

TEST_F(ImportWindowTest, HandedFileOpensTheWindowOrGoesToTheOpenOne) {
    const auto first = folder.path() / "first.csv";
    const auto second = folder.path() / "second.csv";
    write_bytes(first, csv_of(3));
    write_bytes(second, csv_of(5));
    // Counts visible windows only, since a closed one can stay in the top-level list until its
    // deletion is carried out.
    const auto import_windows = [] {
        std::vector<ImportWindow*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* i = qobject_cast<ImportWindow*>(w); i != nullptr && i->isVisible()) out.push_back(i);
        return out;
    };
    hand_file_to_import_window(*globals, first);
    auto windows = import_windows();
    ASSERT_EQ(windows.size(), 1u);
    // The test does not own this window, which deletes itself when closed; the QPointer lets the
    // end of the test see that happen.
    QPointer<ImportWindow> window(windows.front());
    // The preview arrives without a press on "choose-file": the handed file is read straight away.
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    EXPECT_EQ(button(*window, "import")->text(), "Import 3 items");

    // The open window takes the next file: no second window.
    hand_file_to_import_window(*globals, second);
    EXPECT_EQ(import_windows().size(), 1u);
    // Waits for the button's text and not for the step. The window is already on the preview of
    // the first file, so a wait for that step could return at once with "Import 3 items" still
    // showing. The null check covers the time when no import button exists.
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] {
            return button(*window, "import") != nullptr &&
                   button(*window, "import")->text() == "Import 5 items";
        },
        std::chrono::milliseconds(20000)));
    window->close();
    EXPECT_TRUE(
        testing_support::wait_with_events([&] { return window.isNull(); }, std::chrono::milliseconds(5000)));
}

// A CSV whose column no role takes: the preview names it, and the done page deletes the file only
// on a second, confirming press.
TEST_F(ImportWindowTest, KeptColumnsAreShownAndTheFileIsDeletedOnlyOnceConfirmed) {
    const auto file = folder.path() / "keepass.csv";
    write_bytes(file, "Group,Title,Username,Password\nWork,Mail,ana,pw\n");
    auto window = make_window(file);
    button(*window, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    // Group is the one column of the header with no role, so the singular text is expected,
    // followed by the column's name.
    EXPECT_TRUE(
        shows_text(*window, QString::fromStdString(i18n::tr("importWindow.keptColumnsOne") + " Group")));
    button(*window, "import")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepDone>(*window));
    ASSERT_NE(button(*window, "delete-export"), nullptr);
    button(*window, "delete-export")->click();
    // std::get throws on another alternative; the step was asserted to be done just above, and the
    // first press changes a flag within that step.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::get<transfer::StepDone>(window->state().step).confirming; }, 5000));
    EXPECT_TRUE(std::filesystem::exists(file));
    // The flag is set before the page is known to show it, so the test also waits for the question
    // itself before pressing again.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return shows_text(*window, QString::fromStdString(i18n::tr("import.deleteAnyway"))); }, 5000));
    // The confirming press uses the same object name, looked up afresh in case the page was
    // rebuilt with a new button.
    button(*window, "delete-export")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !std::filesystem::exists(file); }, 5000));
}

TEST_F(ImportWindowTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    // An unset and an empty variable both read as empty, so an ordinary run skips here and writes
    // no images.
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    // Fonts are registered before one is asked for by name, because Qt silently substitutes
    // another family for one it does not know. A size in pixels keeps the text independent of the
    // display's DPI.
    testing_support::load_bundled_fonts();
    QFont font("Rubik");
    font.setPixelSize(14);
    QApplication::setFont(font);
    // Waits a moment for layout and painting before grabbing. save() returns false when the image
    // cannot be written, for example when the folder does not exist, and that fails the test.
    const auto save = [&](QWidget& w, const char* name) {
        QTest::qWait(100);
        EXPECT_TRUE(w.grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    };

    const auto file = folder.path() / "passwords.csv";
    const std::string one = "Mail,https://mail.example,ana,pw\n";
    write_bytes(file, csv_of(40) + one + one + "Bank,https://bank.example,ana,pw\n,,,\n");
    auto window = make_window(file);
    save(*window, "import-choose.png");
    button(*window, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    save(*window, "import-preview.png");

    // Grabbed before the event loop runs again: the first batch's answer is not applied yet.
    button(*window, "import")->click();
    // Layout changes are normally applied by a posted event, which has not run yet, so they are
    // forced here. The save helper is not used because its wait would let the import move on.
    window->layout()->activate();
    EXPECT_TRUE(window->grab().toImage().save(QString::fromUtf8(docs) + "/import-progress.png"));
    ASSERT_TRUE(wait_for_step<transfer::StepDone>(*window));
    save(*window, "import-done.png");

    // A backup with no items is enough, as the picture needs only the password page. It is sealed
    // with "pw", so "not it" below is a wrong password.
    auto doc = vault::transfer::seal_backup(std::vector<vault::Item>{}, "pw", vault::KdfParams{64, 1, 1});
    ASSERT_TRUE(doc.has_value());
    const auto backup = folder.path() / "kestrava-backup.json";
    write_bytes(backup, *doc);
    auto second = make_window(backup);
    button(*second, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepBackupPassword>(*second));
    second->password()->set_secret("not it");
    button(*second, "open-backup")->click();
    // Waits for both the error and the end of the busy state, so the picture shows the page after
    // the failed attempt and not during it.
    ASSERT_TRUE(testing_support::wait_with_events(
        [&] {
            const auto* s = std::get_if<transfer::StepBackupPassword>(&second->state().step);
            return s && s->error && !second->state().busy;
        },
        std::chrono::milliseconds(20000)));
    QTest::qWait(500);  // the shake is over
    save(*second, "import-backup-password.png");

    // A manager's export with columns of its own: named in the preview, asked about when done.
    const auto keepass = folder.path() / "keepass.csv";
    write_bytes(keepass,
                "Group,Title,Username,Password,Pwd Hint\nWork,Mail,ana,pw,the dog\nHome,Bank,ana,pw2,\n");
    auto third = make_window(keepass);
    button(*third, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*third));
    save(*third, "import-preview-kept-columns.png");
    button(*third, "import")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepDone>(*third));
    button(*third, "delete-export")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::get<transfer::StepDone>(third->state().step).confirming; }, 5000));
    // Taken after a single press, so the page is asking for confirmation and the file is still
    // there.
    save(*third, "import-done-left-behind.png");

    // A file of many columns of its own: a few are named, the rest counted, and the buttons stay.
    std::string header = "name,username,password", row = "Mail,ana,pw";
    for (int c = 0; c < 60; ++c) {
        header += ",Column " + std::to_string(c);
        row += ",v" + std::to_string(c);
    }
    const auto wide = folder.path() / "wide.csv";
    write_bytes(wide, header + "\n" + row + "\n");
    auto fourth = make_window(wide);
    button(*fourth, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*fourth));
    // Of the 60 extra columns 8 are named, which leaves 52 for the count at the end of the text.
    const QString more = QString::fromStdString(i18n::tr("importWindow.andMore", {{"count", "52"}}));
    bool counted = false;
    for (auto* l : fourth->findChildren<QLabel*>()) counted = counted || l->text().endsWith(more);
    EXPECT_TRUE(counted);
    save(*fourth, "import-preview-many-columns.png");
}

// Columns of very long names: the note names each by its first 40 characters, and the
// preview stays within the screen with its buttons inside the window.
TEST_F(ImportWindowTest, LongColumnNamesNeverPushTheWindowPastTheScreen) {
    std::string header = "name,username,password", row = "Mail,ana,pw";
    // Nine names of 3000 characters each, from "aaa…" to "iii…", would make a note of about 27,000
    // characters if none were cut.
    for (int c = 0; c < 9; ++c) {
        header += "," + std::string(3000, char('a' + c));
        row += ",v";
    }
    const auto file = folder.path() / "long-names.csv";
    write_bytes(file, header + "\n" + row + "\n");
    auto window = make_window(file);
    button(*window, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    QApplication::processEvents();
    const QString kept = QString::fromStdString(i18n::tr("importWindow.keptColumnsMany", {{"count", "9"}}));
    const QLabel* note = nullptr;
    for (auto* l : window->findChildren<QLabel*>())
        if (l->text().startsWith(kept)) note = l;
    ASSERT_NE(note, nullptr);
    // This match alone would also accept uncut names, since 3000 a's end in 40 a's; the length
    // limit on the next line rules that out. Eight names of 40 characters take 320, which leaves
    // room for the separators and the surrounding words.
    EXPECT_TRUE(note->text().contains(QString(40, 'a') + ", " + QString(40, 'b')));
    EXPECT_LT(note->text().size(), 600);
    // The available area leaves out panels and docks, and frameGeometry() includes the window's
    // frame, so title bar and borders must fit as well.
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->frameGeometry().width(), screen.width());
    EXPECT_LE(window->frameGeometry().height(), screen.height());
    for (const char* id : {"cancel", "import"}) {
        SCOPED_TRACE(id);
        auto* b = button(*window, id);
        ASSERT_NE(b, nullptr);
        // A button's own position is relative to its parent, so it is mapped into the window's
        // coordinates before checking that the whole button lies inside.
        const QRect at(b->mapTo(window.get(), QPoint(0, 0)), b->size());
        EXPECT_TRUE(window->rect().contains(at)) << at.x() << "," << at.y() << " in " << window->width();
    }
}

// Every step of the window as a screen reader meets it while it runs: named controls with
// their roles, the preview's counts and the done step included.
TEST_F(ImportWindowTest, EveryStepReadsToAScreenReader) {
    // Created before the window and kept until the end, so the window is built and changes its
    // pages with a screen reader reported as on.
    testing_support::ScreenReaderOn reader;
    const auto file = folder.path() / "passwords.csv";
    write_bytes(file, csv_of(3));
    auto window = make_window(file);
    // Run before each reading of the tree, so that it describes the page now shown.
    QApplication::processEvents();
    testing_support::expect_named_controls(testing_support::accessible_tree(window.get()));
    button(*window, "choose-file")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepPreview>(*window));
    QApplication::processEvents();
    testing_support::expect_named_controls(testing_support::accessible_tree(window.get()));
    button(*window, "import")->click();
    ASSERT_TRUE(wait_for_step<transfer::StepDone>(*window));
    QApplication::processEvents();
    testing_support::expect_named_controls(testing_support::accessible_tree(window.get()));
}

// Set in the run that ImportOpenPanelOnDisplay starts on Xvfb (xcb platform).
constexpr const char* kOpenPanelOnDisplay = "KESTRAVA_OPEN_PANEL_ON_DISPLAY";

// What a window manager sends when the person presses a window's title-bar ×.
void press_title_bar_close(QWidget* window) {
    // The window must have been shown, since windowHandle() is null before a native window exists.
    // A failed assert leaves just this function, and the calling test goes on.
    xcb_connection_t* c = window::x11_connection();
    ASSERT_NE(c, nullptr);
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window->windowHandle()->winId());
    // By X convention a close request is a WM_PROTOCOLS message whose first value is
    // WM_DELETE_WINDOW. It asks the application to close the window, so Qt handles it as a normal
    // close event. Format 32 is what makes the data32 fields the right ones to fill.
    event.type = window::x11_atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = window::x11_atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is this process.
    xcb_send_event(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // xcb buffers requests; without the flush the message might not be sent while the test waits
    // for its effect.
    xcb_flush(c);
}

// The window that has the X server's keyboard focus.
xcb_window_t x11_focus() {
    xcb_connection_t* c = window::x11_connection();
    if (c == nullptr) return XCB_WINDOW_NONE;
    // Blocks until the server answers. The reply is allocated with malloc and belongs to the
    // caller, so the focus is copied out before it is freed.
    xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    if (reply == nullptr) return XCB_WINDOW_NONE;
    const xcb_window_t focus = reply->focus;
    std::free(reply);
    return focus;
}

xcb_window_t x11_id(const QWidget* w) {
    // Needs a widget that already has its native window, so call it on windows that have been
    // shown.
    return static_cast<xcb_window_t>(w->windowHandle()->winId());
}

// The system's open panel over the import window on a real display: the × of its title bar and
// Escape each close it, and the import window is back at its first step, taking the keys; its
// button never reads "Reading the file…" while the person is choosing.
TEST_F(ImportWindowTest, OnDisplayTheOpenPanelClosesByItsCloseButtonAndEscape) {
    if (!qEnvironmentVariableIsSet(kOpenPanelOnDisplay))
        GTEST_SKIP() << "runs in ImportOpenPanelOnDisplay's session";
    const std::unique_ptr<QObject> keeper(kestrava::window::keep_active_window_with_the_keys());
    testing_support::InstalledKeys keys(*globals);
    // Built without a chooser, unlike in make_window, so that a click opens the window's own
    // panel.
    auto window = std::make_unique<ImportWindow>(*globals, QPointer<QWidget>());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->move(40, 40);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const auto wait = [](auto done, const char* what) {
        return testing_support::wait_with_events(done, std::chrono::seconds(10), {what});
    };
    // A closed dialog may remain a child of the window for a while, so a hidden one counts as no
    // panel.
    const auto panel = [&]() -> QFileDialog* {
        auto* d = window->findChild<QFileDialog*>();
        return d != nullptr && d->isVisible() ? d : nullptr;
    };
    // Back where it was: the first step, its button enabled and focused in the active window.
    const auto back_at_the_choice = [&] {
        // Qt's idea of the focus and the X server's are both checked because they can differ, and
        // a real key press goes where the X server says.
        auto* choose = button(*window, "choose-file");
        return panel() == nullptr && !window->state().busy && choose != nullptr && choose->isEnabled() &&
               choose->text() == "Choose file\u2026" && QApplication::activeWindow() == window.get() &&
               QApplication::focusWidget() == choose && x11_focus() == x11_id(window.get());
    };
    const auto open_panel = [&] {
        button(*window, "choose-file")->click();
        EXPECT_TRUE(wait(
            [&] {
                // The zero timeout makes this a single check inside the outer wait. The X focus
                // must be on the panel too, or the Escape sent by xdotool would reach another
                // window.
                return panel() != nullptr && QTest::qWaitForWindowActive(panel(), 0) &&
                       x11_focus() == x11_id(panel());
            },
            "the open panel with the keyboard"));
        EXPECT_EQ(button(*window, "choose-file")->text(), "Choose file\u2026")
            << "nothing is read while the person chooses";
    };

    // What the window shows, for a failure's message.
    const auto described = [&] {
        // Streamed into the expectations below, so it runs only when one of them fails and
        // describes the window at that moment.
        auto* choose = button(*window, "choose-file");
        const QWidget* focus = QApplication::focusWidget();
        return std::string("panel ") + (panel() != nullptr ? "open" : "closed") + ", busy " +
               (window->state().busy ? "yes" : "no") + ", button \"" +
               (choose != nullptr ? choose->text().toStdString() : "") + "\" " +
               (choose != nullptr && choose->isEnabled() ? "enabled" : "disabled") + ", active " +
               (QApplication::activeWindow() == window.get() ? "yes" : "no") + ", X focus " +
               (x11_focus() == x11_id(window.get()) ? "the window" : "elsewhere") + ", focus " +
               (focus != nullptr ? focus->objectName().toStdString() : "none");
    };

    open_panel();
    // The checks in open_panel do not stop the test, so this one does before a null panel is
    // passed on.
    ASSERT_NE(panel(), nullptr);
    press_title_bar_close(panel());
    EXPECT_TRUE(wait(back_at_the_choice, "the import window back after the panel's \u00d7")) << described();

    open_panel();
    ASSERT_NE(panel(), nullptr);
    // The key goes through the X server to whichever window has its focus, which a QTest key press
    // would bypass. A result other than 0 means that xdotool itself failed.
    EXPECT_EQ(std::system("xdotool key --clearmodifiers Escape"), 0);
    EXPECT_TRUE(wait(back_at_the_choice, "the import window back after Escape in the panel")) << described();

    // The window takes its own keys again: Escape closes it.
    EXPECT_EQ(std::system("xdotool key --clearmodifiers Escape"), 0);
    // Delete-on-close is off for this window, so it can still be asked whether it is visible after
    // it has closed.
    EXPECT_TRUE(wait([&] { return !window->isVisible(); }, "Escape to close the import window"));
}

TEST(ImportOpenPanelOnDisplay, ClosesByItsCloseButtonAndEscape) {
    // The variable is set in the inner run, so this keeps that run from starting another.
    if (qEnvironmentVariableIsSet(kOpenPanelOnDisplay)) GTEST_SKIP() << "the run on the display itself";
    if (!testing_support::have_tool("Xvfb") || !testing_support::have_tool("xdotool"))
        GTEST_SKIP() << "Xvfb or xdotool missing (scripts/deps installs them)";
    const std::string log = testing_support::rerun_on_xvfb(
        kOpenPanelOnDisplay, "ImportWindowTest.OnDisplayTheOpenPanelClosesByItsCloseButtonAndEscape", 120);
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
    // A skipped test also ends with exit code 0, so the return code alone would not prove that the
    // test ran. The log must report exactly one passed test and no skipped one.
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::transfer_view
