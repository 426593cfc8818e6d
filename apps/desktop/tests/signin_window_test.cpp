// The sign-in window's widgets: the gauge's pixels, the field frame, the window's hand-over,
// the greeting's contrast, and the three steps end to end against the stand-in as a real
// process (minimum key derivation), offscreen and once more on Xvfb, where the X server is
// asked for the window's size, depth and decorations. With KESTRAVA_SCREENSHOT_DIR set the
// steps are saved there as PNG files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "accessibility_tree.hpp"
#include "account_server_fixture.hpp"
#include "controls/code_field.hpp"
#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"
#include "i18n/translations.hpp"
#include "join_service_fixture.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "settings/stores.hpp"
#include "signin/strength_meter.hpp"
#include "signin_view/auth_window.hpp"
#include "signin_view/form_pieces.hpp"
#include "signin_view/recover_view.hpp"
#include "signin_view/sign_in_view.hpp"
#include "signin_view/sign_up_view.hpp"
#include "xvfb_rerun.hpp"

namespace kestrava::signin_view {
namespace {

using account::testing::wait_until;
using signin::AuthStep;

// Long enough to enable the submit buttons where a new password is chosen. The tests type it into
// both password fields, so a change to the password rules must still accept it.
constexpr const char* kStrong = "correct horse battery staple";

// The application's own fonts, as the start-up loads them, for the screenshots; loaded before
// a window opens, since a rich-text label keeps the font it first resolved.
void load_fonts_for_shots() {
    // Without the variable no font is added, so an ordinary run draws its text with whatever fonts
    // Qt finds on the machine.
    if (std::getenv("KESTRAVA_SCREENSHOT_DIR") == nullptr) return;
    // The static initialiser runs once in the process, so later calls from other windows or shots
    // don't register the same fonts again.
    static const bool fonts = [] {
        for (const char* file : {"rubik-latin-400-normal", "rubik-latin-500-normal", "rubik-latin-600-normal",
                                 "rubik-latin-700-normal", "jetbrains-mono-latin-400-normal",
                                 "jetbrains-mono-latin-500-normal", "jetbrains-mono-latin-700-normal"}) {
            QFontDatabase::addApplicationFont(QString(":/assets/fonts/%1.woff").arg(file));
        }
        return true;
    }();
    (void)fonts;
}

// Does nothing unless KESTRAVA_SCREENSHOT_DIR is set, so tests can call it freely between steps.
// The folder must already exist: the result of save() isn't looked at, and a failed write doesn't
// fail the test.
void save_shot(QWidget* window, const char* name) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    load_fonts_for_shots();
    // Lets pending layout and repaint events run first, so that the grab shows the step just
    // reached and not the one before it.
    QApplication::processEvents();
    window->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Set in the run that SignInWindowOnDisplay starts on Xvfb (xcb platform).
bool on_display() {
    return qEnvironmentVariableIsSet("KESTRAVA_SIGNIN_ON_DISPLAY");
}

// Runs the command through the shell and returns its standard output; error output isn't captured.
// A pipe that can't be opened gives an empty string and the exit status is dropped, so callers
// notice a failure by the text they miss.
std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        // A line longer than 511 characters arrives in several pieces, which the appending joins
        // again unchanged.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        pclose(pipe);
    }
    return out;
}

// The first integer after `label` in `text`, or -1.
long number_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) return -1;
    // Base 0 reads decimal as well as 0x-prefixed hex, and strtol skips the blanks after the
    // label: "Width: 848" with the label "Width:" gives 848. A label with no number behind it
    // gives 0, not -1.
    return std::strtol(text.c_str() + at + label.size(), nullptr, 0);
}

// What the X server knows of the window: its place and size, a 32-bit (alpha) visual for the
// translucent panel, and Motif hints that ask for no decorations.
void expect_presented_on_x(QWidget* window) {
    // On the xcb platform winId() is the X server's own id for the window, which is what lets
    // separate tools ask about it.
    const std::string id = std::to_string(window->winId());
    const std::string info = output_of("xwininfo -id " + id);
    EXPECT_EQ(number_after(info, "Width:"), 848) << info;
    EXPECT_EQ(number_after(info, "Height:"), 672) << info;
    // 24 bits of colour and 8 of alpha; a depth of 24 would mean the panel's translucent parts
    // have no alpha to show through.
    EXPECT_EQ(number_after(info, "Depth:"), 32) << info;
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    // Centred on the 1280 x 800 screen the outer test gives Xvfb.
    EXPECT_EQ(number_after(info, "Absolute upper-left X:"), (1280 - 848) / 2) << info;
    EXPECT_EQ(number_after(info, "Absolute upper-left Y:"), (800 - 672) / 2) << info;
    // flags, functions, decorations, ...: the decorations bit (2) set and no decoration asked.
    const std::string hints = output_of("xprop -id " + id + " _MOTIF_WM_HINTS");
    // xprop prints a property it finds as "name = values". A window without the hints gives a line
    // with no " = ", and the test stops here instead of reading from a wrong position.
    const auto eq = hints.find(" = ");
    ASSERT_NE(eq, std::string::npos) << "no Motif hints: " << hints;
    std::vector<long> words;
    // Reads a list such as "0x2, 0x0, 0x0" one word at a time: strtol stops at the comma, the
    // inner loop skips the comma and blanks, and the next round starts on the next word. When
    // strtol consumes nothing, as on the closing newline, end equals p and the loop ends.
    for (const char* p = hints.c_str() + eq + 3; *p != '\0';) {
        char* end = nullptr;
        const long v = std::strtol(p, &end, 0);
        if (end == p) break;
        words.push_back(v);
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    // Has to be an ASSERT, since words[0] and words[2] are read right below.
    ASSERT_GE(words.size(), 3u) << hints;
    // The first word says which of the others count. A zero in the decorations word means "none"
    // only when this bit is set, so the two checks belong together.
    EXPECT_TRUE(words[0] & 2) << hints;
    EXPECT_EQ(words[2], 0) << hints;
}

// The window as the application opens it (borderless, translucent, handing over through the
// hooks). Offscreen the stand-in screen is smaller than the window, so it is set to its full
// size for the screenshots; on a display the screen decides, and the X server is asked.
struct OpenWindow {
    // Becomes null by itself when the window is freed after a hand-over, so the destructor deletes
    // only a window that still exists.
    QPointer<AuthWindow> window;
    // The comma expression loads the fonts before the window is created, as the labels need.
    // Checks in this body must be EXPECT ones: gtest's ASSERT macros return from the function,
    // which doesn't compile in a constructor.
    OpenWindow(AuthStep step, AuthHooks hooks)
        : window((load_fonts_for_shots(), open_auth_window(step, std::move(hooks)))) {
        if (!on_display()) {
            window->resize(848, 672);
            return;
        }
        // The window has to be mapped before the X server is asked, or its map state and position
        // may not be settled yet.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        expect_presented_on_x(window);
    }
    ~OpenWindow() { delete window.data(); }
    AuthWindow* operator->() const { return window; }
    AuthWindow* get() const { return window; }
};

// `a` is the sampled pixel and `b` the wanted colour; the alpha test applies to `a` alone. A
// channel may be off by up to 39, so 200 matches 239 but not 240, which leaves room for smoothed
// edges.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40 && a.alpha() > 150;
}

TEST(StrengthGaugeWidget, ArcsInLevelAndTrackColours) {
    struct Case {
        int level;
        int lit;  // arcs in the level's colour
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 4}}) {
        SCOPED_TRACE(c.level);
        StrengthGauge gauge;
        gauge.set_level(c.level);
        // The gauge is drawn at four times its 14 x 14 size. Painting uses logical units while
        // pixelColor() counts image pixels, hence the factor 4 below: a point at x = 7 is read in
        // column 28.
        QImage image(14 * 4, 14 * 4, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(4);
        // A new QImage holds undefined pixels, and the gap check below reads alpha, so the image
        // has to start out empty.
        image.fill(Qt::transparent);
        // Passing DrawChildren alone leaves out the default DrawWindowBackground flag. With it the
        // widget's background would fill the gaps and their alpha check would fail.
        gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        for (int i = 0; i < 4; ++i) {
            const auto arc = signin::gauge_arc(i);
            // Samples the middle of the arc, as far as possible from its smoothed ends.
            const auto mid = signin::gauge_point((arc.from + arc.to) / 2);
            const QColor got = image.pixelColor(int(mid.x * 4), int(mid.y * 4));
            // Lit arcs come first: at level 2, arcs 0 and 1 take the level's colour and arcs 2 and
            // 3 the track's.
            const QColor want =
                i < c.lit ? StrengthGauge::level_color(c.level) : StrengthGauge::track_color();
            EXPECT_TRUE(near(got, want))
                << "arc " << i << " " << got.name().toStdString() << " want " << want.name().toStdString();
        }
        // The gaps between the arcs stay empty.
        const auto gap = signin::gauge_point(0);
        // The limit is 100 and not 0 because smoothing at the ends of the neighbouring arcs may
        // leave a little colour here.
        EXPECT_LT(image.pixelColor(int(gap.x * 4), int(gap.y * 4)).alpha(), 100);
    }
    // Level 3 isn't drawn in the loop above; only its colour is compared, different from level 2
    // and shared with level 4.
    EXPECT_NE(StrengthGauge::level_color(2), StrengthGauge::level_color(3));
    EXPECT_EQ(StrengthGauge::level_color(3), StrengthGauge::level_color(4));
}

TEST(FormFieldWidget, DisabledMaskedFieldHasNoToggleAndTakesNoFocus) {
    QWidget host;
    auto* input = controls::new_masked_input();
    auto* frame = new FieldFrame(input, true, nullptr, &host);
    frame->resize(300, 48);
    host.show();
    ASSERT_NE(frame->reveal_toggle(), nullptr);
    frame->set_disabled(true);
    EXPECT_TRUE(frame->reveal_toggle()->isHidden());
    // The right margin is 14 while the toggle is hidden and 6 once it shows, so the margin has to
    // follow the toggle in both directions.
    EXPECT_EQ(frame->layout()->contentsMargins().right(), 14);
    // The click goes to the frame itself, near its left edge and at half its height of 48, so
    // focus can reach the input only if the frame passes it on.
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(3, 24));
    EXPECT_FALSE(input->hasFocus());
    frame->set_disabled(false);
    EXPECT_FALSE(frame->reveal_toggle()->isHidden());
    EXPECT_EQ(frame->layout()->contentsMargins().right(), 6);
    // Qt gives keyboard focus only inside the active window; without this hasFocus() would stay
    // false however the frame behaves.
    QApplication::setActiveWindow(&host);
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(3, 24));
    EXPECT_TRUE(wait_until([&] { return input->hasFocus(); }));
}

// Hooks that record what the window hands over, in order.
struct Recorder {
    std::vector<std::string> log;
    // The lambdas keep a pointer to this recorder, so it must outlive the window that holds the
    // hooks. The tests declare it before the window for that reason. The default of no accounts
    // suits tests that never reach the service.
    AuthHooks hooks(std::shared_ptr<account::AccountState> accounts = nullptr) {
        AuthHooks h;
        h.accounts = std::move(accounts);
        // The vault is taken by value and let go when the lambda ends; only the account's email
        // stays in the log.
        h.reset_sync_status = [this](vault::db::OpenVault v) { log.push_back("vault " + v.account.email); };
        h.track_event = [this](const std::string& e) { log.push_back("event " + e); };
        h.open_command_window = [this] { log.push_back("main window"); };
        h.set_onboarding_pending = [this] { log.push_back("onboarding pending"); };
        h.open_onboarding_window = [this] { log.push_back("onboarding window"); };
        h.english = [] { return true; };
        return h;
    }
};

TEST(AuthWindowWidget, OpensFramelessAndHandsOverInOrder) {
    i18n::set_current_locale("en");
    Recorder rec;
    // The QPointer is how the test sees that the window has freed itself after the hand-over.
    QPointer<AuthWindow> window = open_auth_window(AuthStep::SignUp, rec.hooks());
    ASSERT_TRUE(window);
    EXPECT_FALSE(window_has_title_bar(window));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->windowTitle(), "Kestrava");
    // An upper bound and not an equality, since a small screen may leave the window less than its
    // full size.
    EXPECT_LE(window->width(), 848);
    EXPECT_LE(window->height(), 672);
    QWidget plain;
    // An ordinary widget as the counter-check, so that window_has_title_bar() can't pass by
    // answering false to everything.
    EXPECT_TRUE(window_has_title_bar(&plain));

    // Sign-up → sign-in → sign-up gives fresh steps.
    auto* up = qobject_cast<SignUpView*>(window->step_view());
    ASSERT_NE(up, nullptr);
    QTest::mouseClick(up->findChild<QPushButton*>("sign-in"), Qt::LeftButton);
    EXPECT_EQ(window->step(), AuthStep::SignIn);
    // The view is asked for again after the change of step instead of reusing the earlier pointer.
    // qobject_cast gives null if the wrong view is shown.
    auto* in = qobject_cast<SignInView*>(window->step_view());
    ASSERT_NE(in, nullptr);
    QTest::mouseClick(in->findChild<QPushButton*>("sign-up"), Qt::LeftButton);
    EXPECT_EQ(window->step(), AuthStep::SignUp);

    // Emitting the signal directly runs the hand-over alone. No vault and no sign-up event appear
    // in the log, unlike in the end-to-end sign-up.
    emit window->account_created();
    QApplication::processEvents();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"onboarding pending", "onboarding window"}));
    // processEvents() leaves objects marked by deleteLater() alone when no event loop is running,
    // so the deferred deletions are asked for by name.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "the window closed after handing over";

    // A sign-in hands over to the command window: the sign-in window leaves the screen at once
    // and is freed once the event loop has turned.
    QPointer<AuthWindow> signed_in = open_auth_window(AuthStep::SignIn, rec.hooks());
    ASSERT_TRUE(signed_in);
    // The recorder is shared with the first window, whose entries would otherwise lead the log.
    rec.log.clear();
    // The log is read with no event processing in between, so the hand-over to the command window
    // must happen during the emit.
    emit signed_in->auth_finished();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"main window"}));
    // The window must survive its own signal: freeing it inside the handler would destroy the
    // sender while it is still emitting.
    ASSERT_TRUE(signed_in);
    EXPECT_FALSE(signed_in->isVisible());
    EXPECT_TRUE(wait_until([&] { return signed_in.isNull(); })) << "the sign-in window was never freed";
}

TEST(AuthWindowWidget, ForgotCarriesTheEmailAndADisabledButtonStartsNothing) {
    i18n::set_current_locale("en");
    Recorder rec;
    testing_support::TempFolder dir;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device_keys;
    auto state = account::testing::make_account_state(dir / "data", enclave, device_keys);
    // Built on the stack and not through open_auth_window(), so its lifetime is this scope.
    AuthWindow window(rec.hooks(state), AuthStep::SignIn);
    window.show();
    auto* in = qobject_cast<SignInView*>(window.step_view());
    auto* submit = in->findChild<QPushButton*>("submit");
    EXPECT_FALSE(submit->isEnabled());
    // Qt drops clicks on a disabled button, so the form must not turn busy.
    QTest::mouseClick(submit, Qt::LeftButton);
    EXPECT_FALSE(in->form().busy);
    QTest::keyClicks(in->findChild<QLineEdit*>("email"), "typed@example.com");
    QTest::mouseClick(in->findChild<QPushButton*>("forgot"), Qt::LeftButton);
    ASSERT_EQ(window.step(), AuthStep::Recovery);
    auto* rec_view = qobject_cast<RecoverView*>(window.step_view());
    // The address is typed on the sign-in page only; the recovery form has it because the window
    // carried it over between the two views.
    EXPECT_EQ(rec_view->form().email, "typed@example.com");
    EXPECT_FALSE(rec_view->form().email_given);
    EXPECT_EQ(rec_view->form().step, 0);
    // Leaving the recovery without a vault shows the sign-in step.
    QTest::mouseClick(rec_view->findChild<QPushButton*>("back"), Qt::LeftButton);
    EXPECT_EQ(window.step(), AuthStep::SignIn);
    // Moving between the steps hands nothing over: no vault, no event and no other window.
    EXPECT_TRUE(rec.log.empty());
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminance(QColor c) {
    // Undoes the sRGB gamma of one channel in 0..1, since luminance is a weighted sum of linear
    // light. The three weights add up to 1, so white gives 1 and black gives 0.
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The order of the arguments doesn't matter. The result runs from 1 for equal colours to 21 for
// black and white: (1 + 0.05) / (0 + 0.05).
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(AuthWindowWidget, GreetingStandsOutFromTheIllustration) {
    i18n::set_current_locale("en");
    for (const AuthStep step : {AuthStep::SignUp, AuthStep::SignIn, AuthStep::Recovery}) {
        SCOPED_TRACE(int(step));
        Recorder rec;
        AuthWindow window(rec.hooks(), step);
        window.resize(848, 672);
        window.show();
        auto* greeting = window.findChild<QLabel*>("greeting");
        ASSERT_NE(greeting, nullptr);
        const QImage image = window.grab().toImage();
        // The label's box in window coordinates serves directly as pixel positions in the grab,
        // which holds at a device pixel ratio of 1.
        const QRect area(greeting->mapTo(&window, QPoint(0, 0)), greeting->size());
        // The illustration under the greeting is the colour seen most often in its box; the
        // greeting's pixels are those that stand out from it.
        std::map<QRgb, int> seen;
        // Both ends are inclusive, because QRect's bottom() and right() name the last row and
        // column inside the box.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) ++seen[image.pixel(x, y)];
        // Compares the counts, not the colours, so the result is the commonest colour. This needs
        // the background to cover more of the box than any one shade of the text.
        const QRgb ground = std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
                                return a.second < b.second;
                            })->first;
        // Counts pixels and not distinct colours, as n is added for each colour that passes. The
        // faint edge pixels of the letters fall below 4.5 and don't count.
        int readable = 0;
        for (const auto& [rgb, n] : seen)
            if (contrast(QColor(rgb), QColor(ground)) >= 4.5) readable += n;
        EXPECT_GE(readable, 40) << "pixels of the greeting at a contrast of 4.5 over "
                                << QColor(ground).name().toStdString();
    }
}

class SignInWindowEndToEnd : public account::testing::JoinServiceTest {
  protected:
    // The base class sets up the service first. English is fixed because the tests compare visible
    // texts such as "Show password" and "2min".
    void SetUp() override {
        JoinServiceTest::SetUp();
        i18n::set_current_locale("en");
    }
    // The service steps' threads end here, so their TLS client state goes with them and not at
    // exit, after the leak check has begun.
    void TearDown() override {
        // Must come before the base class tears down, while the service that the running steps
        // talk to still exists.
        settings::stores::api_pool().waitForDone();
        JoinServiceTest::TearDown();
    }
};

TEST_F(SignInWindowEndToEnd, SignUpThroughTheWidgets) {
    auto& c = computer();
    Recorder rec;
    OpenWindow window(AuthStep::SignUp, rec.hooks(c.state));
    auto* up = qobject_cast<SignUpView*>(window->step_view());
    ASSERT_NE(up, nullptr);
    const std::string email = "new.user@example.com";
    save_shot(window.get(), "signin-signup-email");
    QTest::keyClicks(up->findChild<QLineEdit*>("email"), QString::fromStdString(email));
    QTest::mouseClick(up->findChild<QPushButton*>("submit"), Qt::LeftButton);
    // The request runs in the background, so the test waits for the form's step to move on; on
    // failure it prints the form's own error.
    ASSERT_TRUE(wait_until([&] { return up->form().step == 1; })) << up->form().error.value_or("");
    const auto code = standin->mail_code(email);
    ASSERT_TRUE(code);
    save_shot(window.get(), "signin-signup-code");
    // The sixth digit submits by itself.
    QTest::keyClicks(up->findChild<controls::CodeField*>(), QString::fromStdString(*code));
    ASSERT_TRUE(wait_until([&] { return up->form().step == 2; })) << up->form().error.value_or("");

    auto* password = up->findChild<controls::SecretInput*>("password");
    auto* confirmation = up->findChild<controls::SecretInput*>("confirmation");
    // "short1" against "short" makes the two fields differ, which is the state the screenshot is
    // to show.
    QTest::keyClicks(password, "short1");
    QTest::keyClicks(confirmation, "short");
    EXPECT_TRUE(signin::sign_up_mismatch(up->form()));
    save_shot(window.get(), "signin-signup-password");
    password->clear();
    confirmation->clear();
    QTest::keyClicks(password, kStrong);
    QTest::keyClicks(confirmation, kStrong);
    auto* submit = up->findChild<QPushButton*>("submit");
    // Both passwords are strong and equal by now, so the missing acknowledgement is the only thing
    // left that can hold the button back.
    EXPECT_FALSE(submit->isEnabled()) << "not acknowledged yet";
    // The keys alone finish the page: Tab goes Back, the two passwords, the acknowledgement;
    // Space ticks it and Return presses Create account.
    window->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, and the loop
    // below sends its keys to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Gives the Tab walk a known start. Four presses then visit the password, the confirmation and
    // the acknowledgement and come round to Back again, as a disabled button is left out of the
    // chain.
    up->findChild<QPushButton*>("back")->setFocus();
    QStringList order;
    for (int i = 0; i < 4; ++i) {
        // The key goes to whichever widget holds the focus at that moment, so one wrong hop shows
        // in the rest of the recorded order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << (QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName()
                                                         : QString());
    }
    EXPECT_EQ(order, (QStringList{"password", "confirmation", "acknowledge", "back"}))
        << "Create account waits for the acknowledgement";
    auto* ack = up->findChild<AckBox*>("acknowledge");
    ack->setFocus();
    QTest::keyClick(ack, Qt::Key_Space);
    ASSERT_TRUE(submit->isEnabled());
    // Created before Return is pressed, so the signal can't be missed. The spy keeps its count
    // even after the window has gone.
    QSignalSpy created(window.get(), &AuthWindow::account_created);
    // Return is sent to the check box, not to the button, so the page itself must turn it into a
    // submit.
    QTest::keyClick(ack, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return created.count() == 1; })) << up->form().error.value_or("");
    // The first two entries come from the sign-up itself, the last two from the hand-over. The
    // vault must be passed on before another window opens.
    EXPECT_EQ(rec.log, (std::vector<std::string>{"vault " + email, "event signed_up", "onboarding pending",
                                                 "onboarding window"}));
    EXPECT_TRUE(std::filesystem::exists(c.data() / "vault.sqlite"));
}

// Each page of the sign-up as a screen reader meets it while it runs, and the acknowledgement a
// real check box: named by its text, its state told, taking the focus, Space ticking it.
TEST_F(SignInWindowEndToEnd, SignUpReadsToAScreenReaderAndTheAcknowledgementTakesTheKeys) {
    // Declared before the window, so it is in force from the first page until after the window is
    // destroyed.
    testing_support::ScreenReaderOn reader;
    auto& c = computer();
    Recorder rec;
    OpenWindow window(AuthStep::SignUp, rec.hooks(c.state));
    auto* up = qobject_cast<SignUpView*>(window->step_view());
    ASSERT_NE(up, nullptr);
    const std::string email = "reader@example.com";
    // Repeated on each of the three pages, since a change of step brings other controls.
    testing_support::expect_named_controls(testing_support::accessible_tree(window.get()));
    QTest::keyClicks(up->findChild<QLineEdit*>("email"), QString::fromStdString(email));
    QTest::mouseClick(up->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return up->form().step == 1; })) << up->form().error.value_or("");
    testing_support::expect_named_controls(testing_support::accessible_tree(window.get()));
    const auto code = standin->mail_code(email);
    ASSERT_TRUE(code);
    QTest::keyClicks(up->findChild<controls::CodeField*>(), QString::fromStdString(*code));
    ASSERT_TRUE(wait_until([&] { return up->form().step == 2; })) << up->form().error.value_or("");
    QApplication::processEvents();

    auto nodes = testing_support::accessible_tree(window.get());
    testing_support::expect_named_controls(nodes);
    int reveals = 0;
    // findChildren() also returns hidden toggles, so these are skipped; the two that remain belong
    // to the password and its confirmation.
    for (const auto* reveal : up->findChildren<controls::RevealToggle*>()) {
        if (!reveal->isVisible()) continue;
        ++reveals;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(const_cast<controls::RevealToggle*>(reveal))
                      ->text(QAccessible::Name),
                  "Show password")
            << "named before anything is typed";
    }
    EXPECT_EQ(reveals, 2);
    auto* ack = up->findChild<AckBox*>("acknowledge");
    ASSERT_NE(ack, nullptr);
    // The same interface is used again after the key presses. state() returns a snapshot, so it is
    // called anew for each check.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(ack);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_EQ(box->text(QAccessible::Name), QString::fromStdString(i18n::tr("account.noRecovery")));
    EXPECT_TRUE(box->state().checkable);
    EXPECT_FALSE(box->state().checked);
    EXPECT_TRUE(box->state().focusable);

    // Filled in before the box is ticked, so that from here on the acknowledgement alone decides
    // whether the button is enabled.
    QTest::keyClicks(up->findChild<controls::SecretInput*>("password"), kStrong);
    QTest::keyClicks(up->findChild<controls::SecretInput*>("confirmation"), kStrong);
    auto* submit = up->findChild<QPushButton*>("submit");
    EXPECT_FALSE(submit->isEnabled());
    window->activateWindow();
    ack->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(ack->hasFocus());
    QTest::keyClick(ack, Qt::Key_Space);
    QApplication::processEvents();
    EXPECT_TRUE(up->form().acknowledged) << "Space ticks it";
    EXPECT_TRUE(box->state().checked);
    EXPECT_TRUE(submit->isEnabled());
    QTest::keyClick(ack, Qt::Key_Space);
    EXPECT_FALSE(up->form().acknowledged) << "and unticks it";
    EXPECT_FALSE(submit->isEnabled());
}

TEST_F(SignInWindowEndToEnd, SignInOnASecondDataFolder) {
    auto account = standin->create_account("bo@example.com", "correct horse 1");
    ASSERT_TRUE(account) << account.error();
    auto& c = computer();
    Recorder rec;
    OpenWindow window(AuthStep::SignIn, rec.hooks(c.state));
    auto* in = qobject_cast<SignInView*>(window->step_view());
    QTest::keyClicks(in->findChild<QLineEdit*>("email"), "bo@example.com");
    QTest::keyClicks(in->findChild<QLineEdit*>("secret-key"), "C1-NOT-A-KEY");
    QTest::keyClicks(in->findChild<controls::SecretInput*>("password"), "correct horse 1");
    QTest::mouseClick(in->findChild<QPushButton*>("submit"), Qt::LeftButton);
    // Checked right after the click with no waiting: the form of the key is judged locally. The
    // request count below confirms that nothing was sent.
    EXPECT_TRUE(in->form().account_key_invalid);
    save_shot(window.get(), "signin-invalid-account-key");
    EXPECT_EQ(count("POST", "v1/auth/prelogin"), 0u);

    auto* key = in->findChild<QLineEdit*>("secret-key");
    key->clear();
    // Writes the account's real key in its typed form, with the "C1" prefix.
    QTest::keyClicks(key, QString::fromUtf8(vault::format_secret_key(account->account_key, "C1").c_str()));
    QSignalSpy finished(window.get(), &AuthWindow::auth_finished);
    // Enter twice starts one sign-in.
    QTest::keyClick(key, Qt::Key_Return);
    QTest::keyClick(key, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; })) << in->form().error.value_or("");
    // The malformed key and the second Return must both have sent nothing, so one request is the
    // total for the whole test.
    EXPECT_EQ(count("POST", "v1/auth/prelogin"), 1u);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"vault bo@example.com", "event signed_in", "main window"}));
}

TEST_F(SignInWindowEndToEnd, RecoveryWaitsAndFinishes) {
    auto account = standin->create_account("cy@example.com", "correct horse 1");
    ASSERT_TRUE(account) << account.error();
    // In seconds: the page must show 90 / 60 = 1.5 rounded up, hence the 2 minutes expected below.
    standin->set_recovery_delay(90);
    auto& c = computer();
    Recorder rec;
    // The window's clock follows the real one until the test moves it past the wait.
    auto offset = std::make_shared<std::chrono::milliseconds>(0);
    auto hooks = rec.hooks(c.state);
    // The shared pointer is captured by value, so copies of the hooks see later changes to the
    // offset. Further down it becomes available_at minus the real time plus 1 ms, which makes this
    // clock read at least 1 ms past the end of the wait.
    hooks.clock.now = [offset] {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
               *offset;
    };
    // A fixed offset of zero keeps the times on the page independent of the machine's time zone.
    hooks.clock.utc_offset = [](signin::Instant) { return std::chrono::seconds(0); };
    OpenWindow window(AuthStep::Recovery, hooks);
    auto* view = qobject_cast<RecoverView*>(window->step_view());
    ASSERT_NE(view, nullptr);
    QTest::keyClicks(view->findChild<QLineEdit*>("email"), "cy@example.com");
    save_shot(window.get(), "signin-recovery-email");
    QTest::mouseClick(view->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return view->form().step == 1; }));
    // The second argument picks the recovery mail. The page needs both this code and the account's
    // own recovery code.
    const auto mailed = standin->mail_code("cy@example.com", "recovery");
    ASSERT_TRUE(mailed);
    QTest::keyClicks(view->findChild<controls::CodeField*>(), QString::fromStdString(*mailed));
    const auto r1 = vault::format_secret_key(account->recovery_code, "R1");
    QTest::keyClicks(view->findChild<QLineEdit*>("recovery-code"), QString::fromUtf8(r1.c_str()));
    save_shot(window.get(), "signin-recovery-codes");
    QTest::mouseClick(view->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return view->form().step == 2; }))
        << (view->form().error ? view->form().error->text : "");
    ASSERT_TRUE(view->form().recovery);
    EXPECT_EQ(view->form().minutes_left, 2);
    EXPECT_EQ(view->findChildren<QLabel*>().size() > 0, true);
    bool shows_two = false;
    // Labels of pages not on show are children of the view too, so a matching text counts only if
    // the label is visible.
    for (auto* label : view->findChildren<QLabel*>())
        shows_two |= label->isVisible() && label->text() == "2min";
    EXPECT_TRUE(shows_two);
    save_shot(window.get(), "signin-recovery-wait");

    // The wait ends: the service is told, the clock passes availableAt, the timer moves on.
    standin->advance_clock(91);
    *offset = std::chrono::duration_cast<std::chrono::milliseconds>(
        view->form().recovery->available_at -
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
        std::chrono::milliseconds(1));
    // Nothing is clicked from here on: the view's own timer has to notice that the wait is over,
    // and within 1.5 seconds.
    QElapsedTimer moved;
    moved.start();
    ASSERT_TRUE(wait_until([&] { return view->form().step == 3; }));
    EXPECT_LT(moved.elapsed(), 1500);

    // The recovery code is typed a second time, on the page that sets the new password.
    QTest::keyClicks(view->findChild<QLineEdit*>("recovery-code"), QString::fromUtf8(r1.c_str()));
    QTest::keyClicks(view->findChild<controls::SecretInput*>("password"), "short");
    save_shot(window.get(), "signin-recovery-new-password");
    view->findChild<controls::SecretInput*>("password")->clear();
    QTest::keyClicks(view->findChild<controls::SecretInput*>("password"), kStrong);
    QTest::keyClicks(view->findChild<controls::SecretInput*>("confirmation"), kStrong);
    QSignalSpy finished(window.get(), &AuthWindow::auth_finished);
    QTest::mouseClick(view->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }))
        << (view->form().error ? view->form().error->text : "");
    EXPECT_EQ(rec.log,
              (std::vector<std::string>{"vault cy@example.com", "event account_recovered", "main window"}));
    // The file that kept the pending recovery must be gone once the recovery is complete.
    EXPECT_FALSE(std::filesystem::exists(c.data() / "recovery.json"));
}

// The end-to-end tests once more, in a second run of this program on Xvfb (xcb platform):
// the window shown as the application shows it, and the X server asked about it.
TEST(SignInWindowOnDisplay, EndToEndOnXvfb) {
    // The second run sets the variable that on_display() reads, so this stops a run on the display
    // from starting yet another one.
    if (on_display()) GTEST_SKIP() << "the run on the display itself";
    if (!testing_support::have_tool("Xvfb") || !testing_support::have_tool("xwininfo") ||
        !testing_support::have_tool("xprop")) {
        GTEST_SKIP() << "Xvfb, xwininfo or xprop missing (scripts/deps installs them)";
    }
    // Only the end-to-end tests are selected; the variable makes OpenWindow leave the size to the
    // screen and question the X server.
    const std::string log =
        testing_support::rerun_on_xvfb("KESTRAVA_SIGNIN_ON_DISPLAY", "SignInWindowEndToEnd.*", 240);
    EXPECT_NE(log.find("rc=0"), std::string::npos) << log;
    // The number is that of the tests in SignInWindowEndToEnd, so adding or removing one there
    // means changing it here. It also catches a filter that matches nothing, which would still end
    // with rc=0.
    EXPECT_NE(log.find("[  PASSED  ] 4 tests."), std::string::npos) << log;
    // gtest counts a skipped test as no failure, so the return code alone wouldn't reveal one.
    EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrava::signin_view
