// The owner's prompt window: a wrong master password keeps it up with the error, the right one
// confirms, closing it cancels, and each prompt answers once. With KESTRAVA_SCREENSHOT_DIR set,
// its screenshot after a wrong password.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

#include "command_view/owner_prompt_window.hpp"
#include "controls/secret_input.hpp"
#include "qt_app.hpp"
#include "screenshot_look.hpp"

namespace kestrava::command_view {
namespace {

using bridge::OwnerOutcome;
using bridge::OwnerPasswordCheck;

// Records what the window passes to the password check and what it answers. The callbacks hold
// `this`, so a Prompt has to stay alive for as long as its window may call them.
struct Prompt {
    std::vector<std::string> typed;
    std::vector<OwnerOutcome> answers;

    // The caller gets a plain pointer that Prompt doesn't keep. The first test holds it in a
    // QPointer, because the window is deleted by itself once it has confirmed.
    OwnerPromptWindow* open() {
        auto check = [this]() -> OwnerPasswordCheckJob {
            return [this](vault::SecretString password) {
                typed.emplace_back(password.view());
                return password.view() == "right" ? OwnerPasswordCheck::Ok : OwnerPasswordCheck::Wrong;
            };
        };
        // The work runs at once here; the application runs it on its worker pool.
        auto run = [](std::function<std::function<void()>()> work) { work()(); };
        return new OwnerPromptWindow("sign in to example.com with a passkey", check, run,
                                     [this](OwnerOutcome o) { answers.push_back(o); });
    }
};

// The children are found by object name, and findChild gives null for a name that doesn't match.
// The password goes in first because the confirm button is disabled while the field is empty, and
// click() does nothing on a disabled button.
void type_and_confirm(OwnerPromptWindow* w, std::string_view password) {
    w->findChild<controls::SecretInput*>("owner-password")->set_secret(password);
    w->findChild<QPushButton*>("owner-confirm")->click();
}

TEST(OwnerPromptWindow, AWrongPasswordStaysTheRightOneConfirmsAndClosingCancels) {
    testing_support::qt_app();
    Prompt p;
    QPointer<OwnerPromptWindow> w = p.open();
    w->show();
    EXPECT_FALSE(w->findChild<QPushButton*>("owner-confirm")->isEnabled());  // nothing typed yet
    type_and_confirm(w, "wrong");
    EXPECT_TRUE(p.answers.empty());
    EXPECT_EQ(w->findChild<QLabel*>("owner-error")->text(), "Wrong master password.");
    EXPECT_TRUE(w->findChild<controls::SecretInput*>("owner-password")->empty());
    type_and_confirm(w, "right");
    // The whole list is compared, so a second answer, such as a Cancelled as the confirmed window
    // goes away, would fail here.
    EXPECT_EQ(p.answers, std::vector<OwnerOutcome>{OwnerOutcome::Confirmed});
    EXPECT_EQ(p.typed, (std::vector<std::string>{"wrong", "right"}));
    // A deferred delete is only a posted event. No event loop runs here, so it is delivered by
    // hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull());

    Prompt closed;
    QPointer<OwnerPromptWindow> c = closed.open();
    c->show();
    c->close();
    EXPECT_EQ(closed.answers, std::vector<OwnerOutcome>{OwnerOutcome::Cancelled});

    Prompt withdrawn;
    QPointer<OwnerPromptWindow> d = withdrawn.open();
    d->show();
    // Unlike close(), a withdrawal comes from the side that asked, so it must not produce an
    // answer.
    d->withdraw();
    EXPECT_TRUE(withdrawn.answers.empty());
}

TEST(OwnerPromptWindow, Screenshot) {
    const char* dir = std::getenv("KESTRAVA_SCREENSHOT_DIR");
    if (dir == nullptr) GTEST_SKIP() << "KESTRAVA_SCREENSHOT_DIR names where to save them";
    testing_support::qt_app();
    testing_support::use_screenshot_look();
    Prompt p;
    OwnerPromptWindow* w = p.open();
    w->show();
    type_and_confirm(w, "wrong");
    // The refused password emptied the field, so text is put back for the picture.
    w->findChild<controls::SecretInput*>("owner-password")->set_secret("typed");
    QCoreApplication::processEvents();
    EXPECT_TRUE(w->grab().save(QString("%1/bridge-owner-prompt.png").arg(dir)));
    // Takes the window down while `p`, which its callbacks point to, still exists.
    w->withdraw();
}

}  // namespace
}  // namespace kestrava::command_view
