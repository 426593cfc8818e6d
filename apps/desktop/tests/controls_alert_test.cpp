// Alert answers and what a pressed, escaped or closed alert completes with.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "controls/alert.hpp"

namespace kestrava::controls {
namespace {

// Matching ignores case but takes the whole text: "cancel" becomes kind Cancel with the title
// "Cancel", while "Cancelar" stays Ordinary with its text untouched.
TEST(Alert, AnswerMapping) {
    struct Case {
        const char* name;
        std::vector<QString> texts;
        std::vector<AnswerKind> kinds;
        std::vector<QString> titles;
    };
    const Case cases[] = {
        {"allow and cancel",
         {"Allow", "cancel"},
         {AnswerKind::Ordinary, AnswerKind::Cancel},
         {"Allow", "Cancel"}},
        {"ok and cancel", {"OK", "Cancel"}, {AnswerKind::Ok, AnswerKind::Cancel}, {"OK", "Cancel"}},
        {"Portuguese texts are ordinary",
         {"Permitir", "Cancelar"},
         {AnswerKind::Ordinary, AnswerKind::Ordinary},
         {"Permitir", "Cancelar"}},
        {"any case", {"CANCEL", "oK"}, {AnswerKind::Cancel, AnswerKind::Ok}, {"Cancel", "OK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answers = alert_answers(c.texts);
        // Stops the test on a size mismatch, because the loop below indexes kinds and titles by
        // the position of the answer.
        ASSERT_EQ(answers.size(), c.kinds.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].kind, c.kinds[i]);
            EXPECT_EQ(answers[i].title, c.titles[i]);
        }
    }
}

class AlertPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        owner.resize(400, 300);
        owner.show();
    }
    // Looks a button up by the title it shows, not by the text passed to prompt_alert, so an
    // answer given as "cancel" must be asked for as "Cancel". Gives nullptr when no title matches,
    // and the callers use the result unchecked.
    QAbstractButton* button(const std::shared_ptr<AlertTask>& task, const QString& title) {
        for (auto* b : task->box()->buttons()) {
            if (b->text() == title) return b;
        }
        return nullptr;
    }
    QWidget owner;
};

TEST_F(AlertPrompt, PressedButtonGivesItsIndex) {
    auto task = prompt_alert(&owner, PromptLevel::Information, "A page asks", QString("Only if you asked"),
                             {"Allow", "cancel"});
    ASSERT_TRUE(task->box());
    EXPECT_EQ(task->box()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(task->box()->informativeText(), "Only if you asked");
    EXPECT_EQ(task->box()->buttonRole(button(task, "Cancel")), QMessageBox::RejectRole);
    // The result stays empty until the alert is answered, so callers must test it before reading
    // it.
    EXPECT_FALSE(task->result());
    button(task, "Cancel")->click();
    ASSERT_TRUE(task->result());
    // The value is the position in the list passed in: "cancel" is second in {"Allow", "cancel"},
    // hence 1, wherever the box places its buttons.
    EXPECT_EQ(*task->result(), AlertResult(1));

    auto ok = prompt_alert(&owner, PromptLevel::Warning, "Sure?", std::nullopt, {"OK", "Cancel"});
    EXPECT_EQ(ok->box()->buttonRole(button(ok, "OK")), QMessageBox::AcceptRole);
    EXPECT_TRUE(ok->box()->informativeText().isEmpty());
    button(ok, "OK")->click();
    EXPECT_EQ(*ok->result(), AlertResult(0));
}

TEST_F(AlertPrompt, EscapePressesCancel) {
    auto task = prompt_alert(&owner, PromptLevel::Warning, "Sure?", std::nullopt, {"OK", "Cancel"});
    // Escape counts as pressing the cancel answer, so it completes with index 1 and not with an
    // error.
    QTest::keyClick(task->box(), Qt::Key_Escape);
    ASSERT_TRUE(task->result());
    EXPECT_EQ(*task->result(), AlertResult(1));
}

TEST_F(AlertPrompt, ClosedWithoutAButtonIsAnError) {
    std::optional<AlertResult> seen;
    auto task =
        prompt_alert(&owner, PromptLevel::Information, "A page asks", std::nullopt, {"Permitir", "Cancelar"});
    // The callback writes to seen by reference, so seen is declared before the task and outlives
    // it.
    task->then([&](const AlertResult& r) { seen = r; });
    // No cancel answer: Escape answers nothing.
    QTest::keyClick(task->box(), Qt::Key_Escape);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, AlertResult(std::unexpected(AlertError::Dismissed)));

    auto closed = prompt_alert(&owner, PromptLevel::Critical, "Allow?", std::nullopt, {"Allow", "cancel"});
    // Closing the box differs from Escape: even with a cancel answer present it completes with
    // Dismissed, not with index 1.
    closed->box()->close();
    ASSERT_TRUE(closed->result());
    EXPECT_EQ(*closed->result(), AlertResult(std::unexpected(AlertError::Dismissed)));

    // QMessageBox takes a lone button as its escape button by default. Escape must still not count
    // as "Allow" here, so the result is Dismissed and not index 0.
    auto single = prompt_alert(&owner, PromptLevel::Information, "Allow?", std::nullopt, {"Allow"});
    QTest::keyClick(single->box(), Qt::Key_Escape);
    EXPECT_EQ(*single->result(), AlertResult(std::unexpected(AlertError::Dismissed)));

    auto orphan = prompt_alert(&owner, PromptLevel::Information, "Allow?", std::nullopt, {"Allow"});
    // The task outlives its box and completes when the box is destroyed, so the result is read
    // from the task alone afterwards.
    delete orphan->box();  // the owner went away with it
    EXPECT_EQ(*orphan->result(), AlertResult(std::unexpected(AlertError::Dismissed)));
}

}  // namespace
}  // namespace kestrava::controls
