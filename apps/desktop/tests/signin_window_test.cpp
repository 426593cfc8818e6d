// The sign-in window's widgets: the gauge's pixels, the field frame, the window's hand-over,
// and the three steps end to end against the stand-in as a real process (minimum key
// derivation). With KESTRAVA_SCREENSHOT_DIR set the steps are saved there as PNG files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QLayout>
#include <QSignalSpy>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <cstdlib>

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

namespace kestrava::signin_view {
namespace {

using account::testing::wait_until;
using signin::AuthStep;

constexpr const char* kStrong = "correct horse battery staple";

void save_shot(QWidget* window, const char* name) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) return;
    // The application's own fonts, as the start-up loads them.
    static const bool fonts = [] {
        for (const char* file : {"rubik-latin-400-normal", "rubik-latin-500-normal", "rubik-latin-600-normal",
                                 "rubik-latin-700-normal", "jetbrains-mono-latin-400-normal",
                                 "jetbrains-mono-latin-500-normal", "jetbrains-mono-latin-700-normal"}) {
            QFontDatabase::addApplicationFont(QString(":/assets/fonts/%1.woff").arg(file));
        }
        return true;
    }();
    (void)fonts;
    QApplication::processEvents();
    window->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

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
        QImage image(14 * 4, 14 * 4, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(4);
        image.fill(Qt::transparent);
        gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        for (int i = 0; i < 4; ++i) {
            const auto arc = signin::gauge_arc(i);
            const auto mid = signin::gauge_point((arc.from + arc.to) / 2);
            const QColor got = image.pixelColor(int(mid.x * 4), int(mid.y * 4));
            const QColor want = i < c.lit ? StrengthGauge::level_color(c.level) : StrengthGauge::track_color();
            EXPECT_TRUE(near(got, want)) << "arc " << i << " " << got.name().toStdString() << " want "
                                         << want.name().toStdString();
        }
        // The gaps between the arcs stay empty.
        const auto gap = signin::gauge_point(0);
        EXPECT_LT(image.pixelColor(int(gap.x * 4), int(gap.y * 4)).alpha(), 100);
    }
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
    EXPECT_EQ(frame->layout()->contentsMargins().right(), 14);
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(3, 24));
    EXPECT_FALSE(input->hasFocus());
    frame->set_disabled(false);
    EXPECT_FALSE(frame->reveal_toggle()->isHidden());
    EXPECT_EQ(frame->layout()->contentsMargins().right(), 6);
    QApplication::setActiveWindow(&host);
    QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(3, 24));
    EXPECT_TRUE(wait_until([&] { return input->hasFocus(); }));
}

// Hooks that record what the window hands over, in order.
struct Recorder {
    std::vector<std::string> log;
    AuthHooks hooks(std::shared_ptr<account::AccountState> accounts = nullptr) {
        AuthHooks h;
        h.accounts = std::move(accounts);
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
    QPointer<AuthWindow> window = open_auth_window(AuthStep::SignUp, rec.hooks());
    ASSERT_TRUE(window);
    EXPECT_FALSE(window_has_title_bar(window));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->windowTitle(), "Kestrava");
    EXPECT_LE(window->width(), 848);
    EXPECT_LE(window->height(), 672);
    QWidget plain;
    EXPECT_TRUE(window_has_title_bar(&plain));

    // Sign-up → sign-in → sign-up gives fresh steps.
    auto* up = qobject_cast<SignUpView*>(window->step_view());
    ASSERT_NE(up, nullptr);
    QTest::mouseClick(up->findChild<QPushButton*>("sign-in"), Qt::LeftButton);
    EXPECT_EQ(window->step(), AuthStep::SignIn);
    auto* in = qobject_cast<SignInView*>(window->step_view());
    ASSERT_NE(in, nullptr);
    QTest::mouseClick(in->findChild<QPushButton*>("sign-up"), Qt::LeftButton);
    EXPECT_EQ(window->step(), AuthStep::SignUp);

    emit window->account_created();
    QApplication::processEvents();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"onboarding pending", "onboarding window"}));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "the window closed after handing over";
}

TEST(AuthWindowWidget, ForgotCarriesTheEmailAndADisabledButtonStartsNothing) {
    i18n::set_current_locale("en");
    Recorder rec;
    testing_support::TempFolder dir;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device_keys;
    auto state = account::testing::make_account_state(dir / "data", enclave, device_keys);
    AuthWindow window(rec.hooks(state), AuthStep::SignIn);
    window.show();
    auto* in = qobject_cast<SignInView*>(window.step_view());
    auto* submit = in->findChild<QPushButton*>("submit");
    EXPECT_FALSE(submit->isEnabled());
    QTest::mouseClick(submit, Qt::LeftButton);
    EXPECT_FALSE(in->form().busy);
    QTest::keyClicks(in->findChild<QLineEdit*>("email"), "typed@example.com");
    QTest::mouseClick(in->findChild<QPushButton*>("forgot"), Qt::LeftButton);
    ASSERT_EQ(window.step(), AuthStep::Recovery);
    auto* rec_view = qobject_cast<RecoverView*>(window.step_view());
    EXPECT_EQ(rec_view->form().email, "typed@example.com");
    EXPECT_FALSE(rec_view->form().email_given);
    EXPECT_EQ(rec_view->form().step, 0);
    // Leaving the recovery without a vault shows the sign-in step.
    QTest::mouseClick(rec_view->findChild<QPushButton*>("back"), Qt::LeftButton);
    EXPECT_EQ(window.step(), AuthStep::SignIn);
    EXPECT_TRUE(rec.log.empty());
}

class SignInWindowEndToEnd : public account::testing::JoinServiceTest {
  protected:
    void SetUp() override {
        JoinServiceTest::SetUp();
        i18n::set_current_locale("en");
    }
    // The service steps' threads end here, so their TLS client state goes with them and not at
    // exit, after the leak check has begun.
    void TearDown() override {
        settings::stores::api_pool().waitForDone();
        JoinServiceTest::TearDown();
    }
};

TEST_F(SignInWindowEndToEnd, SignUpThroughTheWidgets) {
    auto& c = computer();
    Recorder rec;
    AuthWindow window(rec.hooks(c.state), AuthStep::SignUp);
    window.resize(848, 672);
    window.show();
    auto* up = qobject_cast<SignUpView*>(window.step_view());
    ASSERT_NE(up, nullptr);
    const std::string email = "new.user@example.com";
    save_shot(&window, "signin-signup-email");
    QTest::keyClicks(up->findChild<QLineEdit*>("email"), QString::fromStdString(email));
    QTest::mouseClick(up->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return up->form().step == 1; })) << up->form().error.value_or("");
    const auto code = standin->mail_code(email);
    ASSERT_TRUE(code);
    save_shot(&window, "signin-signup-code");
    // The sixth digit submits by itself.
    QTest::keyClicks(up->findChild<controls::CodeField*>(), QString::fromStdString(*code));
    ASSERT_TRUE(wait_until([&] { return up->form().step == 2; })) << up->form().error.value_or("");

    auto* password = up->findChild<controls::SecretInput*>("password");
    auto* confirmation = up->findChild<controls::SecretInput*>("confirmation");
    QTest::keyClicks(password, "short1");
    QTest::keyClicks(confirmation, "short");
    EXPECT_TRUE(signin::sign_up_mismatch(up->form()));
    save_shot(&window, "signin-signup-password");
    password->clear();
    confirmation->clear();
    QTest::keyClicks(password, kStrong);
    QTest::keyClicks(confirmation, kStrong);
    auto* submit = up->findChild<QPushButton*>("submit");
    EXPECT_FALSE(submit->isEnabled()) << "not acknowledged yet";
    QTest::mouseClick(up->findChild<AckBox*>("acknowledge"), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(submit->isEnabled());
    QSignalSpy created(&window, &AuthWindow::account_created);
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return created.count() == 1; })) << up->form().error.value_or("");
    EXPECT_EQ(rec.log, (std::vector<std::string>{"vault " + email, "event signed_up"}));
    EXPECT_TRUE(std::filesystem::exists(c.data() / "vault.sqlite"));
}

TEST_F(SignInWindowEndToEnd, SignInOnASecondDataFolder) {
    auto account = standin->create_account("bo@example.com", "correct horse 1");
    ASSERT_TRUE(account) << account.error();
    auto& c = computer();
    Recorder rec;
    AuthWindow window(rec.hooks(c.state), AuthStep::SignIn);
    window.resize(848, 672);
    window.show();
    auto* in = qobject_cast<SignInView*>(window.step_view());
    QTest::keyClicks(in->findChild<QLineEdit*>("email"), "bo@example.com");
    QTest::keyClicks(in->findChild<QLineEdit*>("secret-key"), "C1-NOT-A-KEY");
    QTest::keyClicks(in->findChild<controls::SecretInput*>("password"), "correct horse 1");
    QTest::mouseClick(in->findChild<QPushButton*>("submit"), Qt::LeftButton);
    EXPECT_TRUE(in->form().account_key_invalid);
    save_shot(&window, "signin-invalid-account-key");
    EXPECT_EQ(count("POST", "v1/auth/prelogin"), 0u);

    auto* key = in->findChild<QLineEdit*>("secret-key");
    key->clear();
    QTest::keyClicks(key, QString::fromUtf8(vault::format_secret_key(account->account_key, "C1").c_str()));
    QSignalSpy finished(&window, &AuthWindow::auth_finished);
    // Enter twice starts one sign-in.
    QTest::keyClick(key, Qt::Key_Return);
    QTest::keyClick(key, Qt::Key_Return);
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; })) << in->form().error.value_or("");
    EXPECT_EQ(count("POST", "v1/auth/prelogin"), 1u);
    EXPECT_EQ(rec.log, (std::vector<std::string>{"vault bo@example.com", "event signed_in"}));
}

TEST_F(SignInWindowEndToEnd, RecoveryWaitsAndFinishes) {
    auto account = standin->create_account("cy@example.com", "correct horse 1");
    ASSERT_TRUE(account) << account.error();
    standin->set_recovery_delay(90);
    auto& c = computer();
    Recorder rec;
    // The window's clock follows the real one until the test moves it past the wait.
    auto offset = std::make_shared<std::chrono::milliseconds>(0);
    auto hooks = rec.hooks(c.state);
    hooks.clock.now = [offset] {
        return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) + *offset;
    };
    hooks.clock.utc_offset = [](signin::Instant) { return std::chrono::seconds(0); };
    AuthWindow window(hooks, AuthStep::Recovery);
    window.resize(848, 672);
    window.show();
    auto* view = qobject_cast<RecoverView*>(window.step_view());
    ASSERT_NE(view, nullptr);
    QTest::keyClicks(view->findChild<QLineEdit*>("email"), "cy@example.com");
    save_shot(&window, "signin-recovery-email");
    QTest::mouseClick(view->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return view->form().step == 1; }));
    const auto mailed = standin->mail_code("cy@example.com", "recovery");
    ASSERT_TRUE(mailed);
    QTest::keyClicks(view->findChild<controls::CodeField*>(), QString::fromStdString(*mailed));
    const auto r1 = vault::format_secret_key(account->recovery_code, "R1");
    QTest::keyClicks(view->findChild<QLineEdit*>("recovery-code"), QString::fromUtf8(r1.c_str()));
    save_shot(&window, "signin-recovery-codes");
    QTest::mouseClick(view->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return view->form().step == 2; }))
        << (view->form().error ? view->form().error->text : "");
    ASSERT_TRUE(view->form().recovery);
    EXPECT_EQ(view->form().minutes_left, 2);
    EXPECT_EQ(view->findChildren<QLabel*>().size() > 0, true);
    bool shows_two = false;
    for (auto* label : view->findChildren<QLabel*>()) shows_two |= label->isVisible() && label->text() == "2min";
    EXPECT_TRUE(shows_two);
    save_shot(&window, "signin-recovery-wait");

    // The wait ends: the service is told, the clock passes availableAt, the timer moves on.
    standin->advance_clock(91);
    *offset = std::chrono::duration_cast<std::chrono::milliseconds>(
        view->form().recovery->available_at -
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
        std::chrono::milliseconds(1));
    QElapsedTimer moved;
    moved.start();
    ASSERT_TRUE(wait_until([&] { return view->form().step == 3; }));
    EXPECT_LT(moved.elapsed(), 1500);

    QTest::keyClicks(view->findChild<QLineEdit*>("recovery-code"), QString::fromUtf8(r1.c_str()));
    QTest::keyClicks(view->findChild<controls::SecretInput*>("password"), "short");
    save_shot(&window, "signin-recovery-new-password");
    view->findChild<controls::SecretInput*>("password")->clear();
    QTest::keyClicks(view->findChild<controls::SecretInput*>("password"), kStrong);
    QTest::keyClicks(view->findChild<controls::SecretInput*>("confirmation"), kStrong);
    QSignalSpy finished(&window, &AuthWindow::auth_finished);
    QTest::mouseClick(view->findChild<QPushButton*>("submit"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return finished.count() == 1; }))
        << (view->form().error ? view->form().error->text : "");
    EXPECT_EQ(rec.log, (std::vector<std::string>{"vault cy@example.com", "event account_recovered"}));
    EXPECT_FALSE(std::filesystem::exists(c.data() / "recovery.json"));
}

}  // namespace
}  // namespace kestrava::signin_view
