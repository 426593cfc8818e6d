// The export window on a real session and device secrets (small backup parameters): Enter in the
// confirmation starts the export, Escape waits while it runs and Ctrl+W does not, a wrong master
// password lands under its field, a saved backup shows its result screen, and the screenshots for
// docs/ when KESTRAVA_DOCS_DIR is set. Also the check box the CSV choice uses: a click reports the
// opposite of the drawn value and a disabled box hears nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <optional>

#include "accessibility_tree.hpp"
#include "account/account_state.hpp"
#include "controls/checkbox.hpp"
#include "controls/look.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "keymap/default_bindings.hpp"
#include "keymap/keymap.hpp"
#include "qt_waits.hpp"
#include "screenshot_sheet.hpp"
#include "session_fixture.hpp"
#include "transfer/open_windows.hpp"
#include "transfer_import_support.hpp"
#include "transfer_view/export_window.hpp"
#include "window_keys_support.hpp"

namespace kestrava::transfer_view {
namespace {

using testing_support::kFixturePassword;
using transfer::exporting::ExportField;
using transfer::exporting::ExportFormat;

// Drives the export window against a session whose vault holds one login, with the save dialog and
// the file manager replaced by callbacks the fixture records. SetUp prepares the session, the
// account state and the target path, make_window wires a window to them, and the exporting tests
// fill the secret fields, start the export and read state() back. An export ends some time after
// it starts, so its outcome is read after wait_idle or wait_with_events has let events run. The
// Checkbox tests further down use none of this and work on bare widgets.
class ExportWindowTest : public testing_support::SessionTest {
  protected:
    // The base set-up goes first because globals, folder and account, used below, come from it.
    // That member account does not hide the namespace: a name before :: is looked up among
    // namespaces and types, not variables.
    void SetUp() override {
        SessionTest::SetUp();
        i18n::set_current_locale("en");
        // The vault's one item. The backup test opens the written file and expects to find this
        // title in it.
        auto login = vault::new_item(vault::Login{});
        login.title = "Mail";
        std::get<vault::Login>(login.content).password = "pw";
        session::adopt_account_items(*globals, make_vault({login}),
                                     {1'700'000'000'000, std::chrono::seconds(2000)});
        accounts = std::make_shared<account::AccountState>(folder.path(), settings::PasswordEvery::TwoWeeks,
                                                           enclave, device);
        // The first number is the memory in KiB, so deriving a backup's key takes 64 KiB and the
        // tests can run several exports cheaply.
        accounts->export_kdf = vault::KdfParams{64, 1, 1};
        std::array<std::uint8_t, 32> device_key{};
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body, so no test
        // goes on with the secrets unsaved.
        ASSERT_TRUE(account::save_device_secrets(accounts->device_secrets, account.account_key.span(),
                                                 device_key, std::nullopt)
                        .has_value());
        // A window is given globals and no account state of its own, so this entry is how it finds
        // the state prepared above.
        globals->set(account::Accounts{accounts});
        // Nothing is written at this path yet. Tests that expect a refused or abandoned export
        // check that it still does not exist.
        target = folder.path() / "chosen";
    }

    // The callbacks capture the fixture, so a window has to be gone before the fixture is; the
    // tests keep theirs in local variables, which end with the test body.
    std::unique_ptr<ExportWindow> make_window() {
        ExportWindowOptions options;
        options.chooser = [this](QWidget*, const std::filesystem::path&, const std::string& name,
                                 std::function<void(std::optional<std::filesystem::path>)> done) {
            suggested = name;
            // With hold_panel set, the answer is kept in held and the export stays under way until
            // the test calls it. Otherwise the dialog answers at once, inside the call that opened
            // it.
            if (hold_panel) {
                held = std::move(done);
                return;
            }
            // The path is read when the dialog is asked, not when the window is made, so a test
            // can change target in between.
            done(target);
        };
        options.show_in_folder = [this](const std::filesystem::path& p) { shown.push_back(p); };
        auto window = std::make_unique<ExportWindow>(*globals, QPointer<QWidget>(), std::move(options));
        // The caller's unique_ptr owns the window. If closing also deleted it, the pointer would
        // be left dangling, and the isVisible checks after a close would read freed memory.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        return window;
    }

    static QPushButton* button(QWidget& window, const char* id) {
        return testing_support::visible_button(window, id);
    }
    static bool shows_text(QWidget& window, const QString& text) {
        return testing_support::shows_label(window, text);
    }
    // All three arguments have the same type, so a swap would compile: the order is backup
    // password, its confirmation, master password. Tests read the button's enabled state right
    // after this, without letting events run, so they rely on set_secret taking effect at once.
    static void fill(ExportWindow& w, const char* backup, const char* confirm, const char* master) {
        w.input(ExportField::BackupPassword)->set_secret(backup);
        w.input(ExportField::Confirmation)->set_secret(confirm);
        w.input(ExportField::MasterPassword)->set_secret(master);
    }
    // True means that no export is running, not that one succeeded: a refusal ends the wait too.
    // Callers look at state().error or state().saved next. After 20 seconds it gives up and
    // returns false.
    static bool wait_idle(ExportWindow& w) {
        return testing_support::wait_with_events([&] { return !w.state().saving; },
                                                 std::chrono::milliseconds(20000));
    }

    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device;
    std::shared_ptr<account::AccountState> accounts;
    std::filesystem::path target;
    std::string suggested;
    bool hold_panel = false;
    // Empty until the dialog has been asked while hold_panel is set, which is why tests can wait
    // for it to become callable.
    std::function<void(std::optional<std::filesystem::path>)> held;
    std::vector<std::filesystem::path> shown;
};

// Two windows are needed: the first is caught in the middle of an export, the second has none, and
// Escape must treat them differently.
TEST_F(ExportWindowTest, EnterStartsAndEscapeWaitsWhileSaving) {
    testing_support::InstalledKeys keys(*globals);
    const auto press = testing_support::press_key;

    hold_panel = true;  // the save dialog stays open: the export is under way
    auto window = make_window();
    EXPECT_EQ(window->property("kestrava.keyContext").toString(), "TransferWindow");
    ASSERT_NE(button(*window, "save"), nullptr);
    EXPECT_FALSE(button(*window, "save")->isEnabled());
    fill(*window, "abcdefghij", "abcdefghij", kFixturePassword);
    EXPECT_TRUE(button(*window, "save")->isEnabled());
    // The key press is delivered synchronously, so saving must already be true on the next line,
    // before any queued event has run.
    QTest::keyClick(window->input(ExportField::Confirmation), Qt::Key_Return);
    ASSERT_TRUE(window->state().saving);
    // The state changes at once but the button's text and enabled state follow with the redraw, so
    // events have to run before they are read.
    QApplication::processEvents();
    EXPECT_EQ(button(*window, "save")->text(), "Exporting…");
    EXPECT_FALSE(button(*window, "save")->isEnabled());
    // The dialog is not asked in the same step that starts the export, so the test waits for its
    // callback to arrive.
    ASSERT_TRUE(
        testing_support::wait_with_events([&] { return bool(held); }, std::chrono::milliseconds(20000)));
    // rfind with position 0 can match only at the start, so a result of 0 means the name begins
    // with this prefix. The rest of the name is left open.
    EXPECT_EQ(suggested.rfind("Kestrava backup ", 0), 0u);
    press(*window, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_TRUE(window->isVisible()) << "escape waits for the export";
    press(*window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window->isVisible());
    // Destroys the window while its export still waits for a path. The callback lives on in the
    // fixture, and calling it next must not touch the destroyed window.
    window.reset();
    held(target);  // the dialog answers after the window went
    // Gives work queued by the late answer time to run, so that a file written by mistake would be
    // there for the next check.
    QTest::qWait(50);
    EXPECT_FALSE(std::filesystem::exists(target));

    auto idle = make_window();
    press(*idle, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_FALSE(idle->isVisible()) << "escape closes a window that is not exporting";
}

TEST_F(ExportWindowTest, SwitchingFormatsKeepsTextAndClearsTheError) {
    auto window = make_window();
    // Five characters are below the minimum of ten, yet the button can be pressed: click() does
    // nothing on a disabled button, and the error below depends on this one. The length is
    // therefore judged on the press, not through the enabled state.
    fill(*window, "short", "short", kFixturePassword);
    button(*window, "save")->click();
    ASSERT_TRUE(window->state().error);
    EXPECT_TRUE(shows_text(*window, "Use at least 10 characters."));
    window->select_format(ExportFormat::Csv);
    EXPECT_FALSE(window->state().error);
    // The check box belongs to the CSV form, which is looked up after events have run so that the
    // new form is in place.
    QApplication::processEvents();
    auto* box = window->findChild<controls::Checkbox*>("csv-acknowledge");
    ASSERT_NE(box, nullptr);
    // The master password is already filled in, so the missing acknowledgement is what holds the
    // button back here.
    EXPECT_FALSE(button(*window, "save")->isEnabled());
    box->click();
    // The click reaches the window's state through the event loop, hence the wait instead of an
    // immediate check.
    ASSERT_TRUE(testing_support::wait_with_events([&] { return window->state().csv_acknowledged; },
                                                  std::chrono::milliseconds(2000)));
    EXPECT_TRUE(button(*window, "save")->isEnabled()) << "a CSV needs no backup password";
    window->select_format(ExportFormat::EncryptedBackup);
    // The too-short text is still there after the round trip through CSV. Switching clears the
    // message, not what was typed.
    EXPECT_EQ(window->input(ExportField::BackupPassword)->secret().view(), "short");
    EXPECT_EQ(window->input(ExportField::MasterPassword)->secret().view(), kFixturePassword);
}

// One window goes through both attempts, which shows that a refusal leaves the form usable.
TEST_F(ExportWindowTest, AWrongPasswordThenASavedBackup) {
    auto window = make_window();
    fill(*window, "abcdefghij", "abcdefghij", "not it");
    button(*window, "save")->click();
    ASSERT_TRUE(wait_idle(*window));
    ASSERT_TRUE(window->state().error);
    EXPECT_EQ(window->state().error->field, ExportField::MasterPassword);
    EXPECT_TRUE(shows_text(*window, "Wrong master password."));
    EXPECT_FALSE(std::filesystem::exists(target));

    // The master password alone is replaced. The second attempt can succeed only if the refusal
    // left both backup password fields filled.
    window->input(ExportField::MasterPassword)->set_secret(kFixturePassword);
    button(*window, "save")->click();
    ASSERT_TRUE(wait_idle(*window));
    ASSERT_TRUE(window->state().saved);
    QApplication::processEvents();
    EXPECT_TRUE(shows_text(*window, "Backup saved"));
    // The result names the file without its folder, so the text is the same whatever temporary
    // folder the test runs in.
    EXPECT_TRUE(shows_text(*window, "Backup saved as “chosen”."));
    // Once the backup is saved the window must no longer hold the secrets, unlike after a refusal,
    // where they stay for another try.
    EXPECT_TRUE(window->input(ExportField::MasterPassword)->secret().empty());
    EXPECT_TRUE(window->input(ExportField::BackupPassword)->secret().empty());
    const std::string file = testing_support::read_file(target);
    // The span points into file and copies nothing, so file has to stay alive and unchanged until
    // the backup is opened.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()),
                                              file.size());
    // Opening with the backup password, which differs from the master password, shows which of the
    // two the file was sealed with.
    auto opened = vault::transfer::open_backup(bytes, "abcdefghij");
    ASSERT_TRUE(opened.has_value());
    ASSERT_EQ(opened->items.size(), 1u);
    EXPECT_EQ(opened->items[0].title.view(), "Mail");
    button(*window, "show-in-folder")->click();
    EXPECT_EQ(shown, std::vector<std::filesystem::path>{target});
}

TEST_F(ExportWindowTest, ExportOpensOnceAndLockingClosesIt) {
    open_export_window(*globals, nullptr);
    open_export_window(*globals, nullptr);
    int windows = 0;
    QPointer<ExportWindow> alive;
    // Looks through the top-level widgets of the whole application, so an export window left open
    // by another test would be counted as well.
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<ExportWindow*>(w)) ++windows, alive = e;
    EXPECT_EQ(windows, 1);
    EXPECT_NE(globals->get<transfer::OpenWindows>().export_window, 0u);
    session::lock_session(*globals);
    // QPointer turns null when the widget is destroyed, so this waits for the deletion itself and
    // not merely for the window to be hidden.
    EXPECT_TRUE(
        testing_support::wait_with_events([&] { return alive.isNull(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(globals->get<transfer::OpenWindows>().export_window, 0u);
}

// Opened as the menus open it, the window starts at the transfer windows' size, 480 x 420 (its
// height then follows its content, never past the screen).
TEST_F(ExportWindowTest, TheWindowOpensAtTheTransferWindowsSize) {
    // No events run between opening and the size check. Once they do, the height may follow the
    // content and no longer be 420.
    open_export_window(*globals, nullptr);
    QPointer<ExportWindow> window;
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<ExportWindow*>(w)) window = e;
    ASSERT_FALSE(window.isNull());
    EXPECT_EQ(window->size(), QSize(480, 420)) << "before its content has been measured";
    // The test does not own this window, so it closes it here instead of leaving it to be found by
    // later searches of the top-level widgets.
    window->close();
}

TEST_F(ExportWindowTest, Screenshots) {
    const QByteArray docs = qgetenv("KESTRAVA_DOCS_DIR");
    if (docs.isEmpty()) GTEST_SKIP() << "KESTRAVA_DOCS_DIR not set";
    testing_support::load_bundled_fonts();
    QFont font("Rubik");
    font.setPixelSize(14);
    QApplication::setFont(font);
    const auto save = [&](QWidget& w, const char* name) {
        // Lets layout and painting settle before the picture is taken. The image format comes from
        // the .png ending of the name.
        QTest::qWait(200);
        EXPECT_TRUE(w.grab().toImage().save(QString::fromUtf8(docs) + "/" + name));
    };
    auto window = make_window();
    fill(*window, "abcdefghij", "abcdefghij", "");
    save(*window, "export-backup-form.png");
    window->select_format(ExportFormat::Csv);
    window->set_acknowledged(true);
    window->input(ExportField::MasterPassword)->set_secret(kFixturePassword);
    save(*window, "export-csv-form.png");
    // The saved page shows the chosen file's name, so the target gets a presentable one before the
    // export asks for it.
    target = folder.path() / "Kestrava backup 2026-03-07.json";
    window->select_format(ExportFormat::EncryptedBackup);
    button(*window, "save")->click();
    ASSERT_TRUE(wait_idle(*window));
    ASSERT_TRUE(window->state().saved);
    save(*window, "export-saved.png");
}

// The form of both formats and the saved step as a screen reader meets them while it runs: the
// format choice two radio buttons with the chosen one checked, the fields named by their labels.
TEST_F(ExportWindowTest, TheFormAndTheSavedStepReadToAScreenReader) {
    testing_support::ScreenReaderOn reader;
    auto window = make_window();
    for (const auto format : {ExportFormat::EncryptedBackup, ExportFormat::Csv}) {
        SCOPED_TRACE(int(format));
        window->select_format(format);
        QApplication::processEvents();
        const auto nodes = testing_support::accessible_tree(window.get());
        testing_support::expect_named_controls(nodes);
        for (const char* id : {"format-encrypted", "format-csv"}) {
            const auto* card = testing_support::node_named(nodes, id);
            ASSERT_NE(card, nullptr) << id;
            EXPECT_EQ(card->role, QAccessible::RadioButton) << id;
            // Both sides ask about CSV, so the card is expected to be checked when they agree. For
            // the encrypted card with the backup format that is false == false, so checked; with
            // CSV it is false == true, so unchecked.
            EXPECT_EQ(bool(card->state.checked),
                      (std::string_view(id) == "format-csv") == (format == ExportFormat::Csv))
                << id;
        }
    }
    window->select_format(ExportFormat::EncryptedBackup);
    fill(*window, "abcdefghij", "abcdefghij", kFixturePassword);
    button(*window, "save")->click();
    ASSERT_TRUE(wait_idle(*window));
    QApplication::processEvents();
    testing_support::expect_named_controls(testing_support::accessible_tree(window.get()));
}

}  // namespace
}  // namespace kestrava::transfer_view

namespace kestrava::controls {
namespace {

TEST(Checkbox, ClicksReportTheNewValue) {
    for (const bool checked : {false, true}) {
        // An optional tells a callback that reported false from one that was not called at all.
        std::optional<bool> heard;
        std::unique_ptr<Checkbox> box(
            checkbox("ack", "I understand", checked, false, [&](bool v) { heard = v; }));
        box->show();
        // Four pixels from the right edge is over the label, well away from the box that is drawn.
        QTest::mouseClick(box.get(), Qt::LeftButton, {}, QPoint(box->width() - 4, box->height() / 2));
        ASSERT_TRUE(heard.has_value()) << "a click on the label counts too";
        EXPECT_EQ(*heard, !checked);
    }
    // The check mark must not change the size, or a layout would shift with each click.
    std::unique_ptr<Checkbox> on(checkbox("a", "Same label", true, false, {}));
    std::unique_ptr<Checkbox> off(checkbox("b", "Same label", false, false, {}));
    EXPECT_EQ(on->sizeHint(), off->sizeHint());
}

TEST(Checkbox, ADisabledBoxHearsNothing) {
    bool heard = false;
    std::unique_ptr<Checkbox> box(checkbox("ack", "I understand", false, true, [&](bool) { heard = true; }));
    box->show();
    QTest::mouseClick(box.get(), Qt::LeftButton, {}, QPoint(10, box->height() / 2));
    EXPECT_FALSE(heard);
    EXPECT_NE(box->cursor().shape(), Qt::PointingHandCursor);
    // Enabling the box afterwards brings the hand cursor back, so the cursor follows the current
    // state and not just the value given at creation.
    box->setEnabled(true);
    EXPECT_EQ(box->cursor().shape(), Qt::PointingHandCursor);
}

// The ring 5 points outside the 20-point box, in the theme's ring colour, only while a focusable,
// enabled box holds the focus; a box that can take the focus keeps one size either way.
TEST(Checkbox, TheFocusRingShowsOnlyOnAFocusedFocusableEnabledBox) {
    struct Case {
        const char* name;
        bool focusable;
        bool disabled;
        bool focused;
        bool ring;
    };
    const Case cases[] = {
        {"focused", true, false, true, true},
        {"focusable, focus elsewhere", true, false, false, false},
        {"not focusable", false, false, true, false},
        {"disabled", true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* other = new QPushButton("other", &window);
        std::unique_ptr<Checkbox> owned(checkbox("ack", "I understand", false, c.disabled, {}));
        // The window becomes the owner through setParent, so the unique_ptr lets go first and a
        // single owner remains.
        Checkbox* box = owned.release();
        box->setParent(&window);
        // Set before the size is taken, because whether a box can hold the focus may change the
        // room it needs for the ring.
        box->set_focusable(c.focusable);
        box->move(0, 40);
        box->resize(box->sizeHint());
        const QSize unfocused_size = box->sizeHint();
        window.resize(300, 100);
        window.show();
        window.activateWindow();
        // A widget gets the keyboard focus only in an active window. Without this wait the focused
        // case could be drawn without its ring.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        (c.focused ? static_cast<QWidget*>(box) : other)->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(box->sizeHint(), unfocused_size);
        QImage shot(box->size(), QImage::Format_ARGB32_Premultiplied);
        shot.fill(Qt::transparent);
        // The window background is left out of the flags, so what the box does not paint stays
        // transparent and fails the alpha test below.
        box->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
        // Pixels in the ring's colour: a 2-point rounded line around a 30-point square, or none.
        const QColor ring = look()(Ink::Ring);
        int ring_pixels = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor px = shot.pixelColor(x, y);
                // A pixel counts when it is nearly opaque and within 30 of the ring's colour in
                // each channel, which leaves out the faint pixels of smoothed edges.
                ring_pixels += px.alpha() > 200 && std::abs(px.red() - ring.red()) < 30 &&
                               std::abs(px.green() - ring.green()) < 30 &&
                               std::abs(px.blue() - ring.blue()) < 30;
            }
        if (c.ring) {
            // The ring's square is 20 + 2 x 5 = 30 points wide, so a 2-point line covers roughly 4
            // x 30 x 2 = 240 pixels. A limit of 100 leaves room for rounded corners and smoothing.
            EXPECT_GT(ring_pixels, 100);
        } else {
            EXPECT_EQ(ring_pixels, 0);
        }
    }
}

}  // namespace
}  // namespace kestrava::controls
