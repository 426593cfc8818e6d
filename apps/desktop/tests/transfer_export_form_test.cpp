// The export window's form rules: when Save is enabled, the backup password's length in
// characters and its confirmation, switching formats, and the error that typing removes.
#include <gtest/gtest.h>

#include "i18n/translations.hpp"
#include "transfer/export/export_form.hpp"

namespace kestrava::transfer::exporting {
namespace {

// Drives the export form's rules on a plain ExportFormState, with no window and no file. The typed
// texts travel apart from the state: submit_export takes both and either turns saving on, leaves
// an error tied to one field, or changes nothing. The functions for switching format and for
// typing then act on that same state, and their bool result tells whether it changed. Several
// tests carry one state through a chain of calls, so the order of the calls is part of what they
// check.
class ExportForm : public ::testing::Test {
  protected:
    // Messages are compared as English text, so the locale is fixed before each test.
    void SetUp() override { i18n::set_current_locale("en"); }
};

// An empty field gives Nothing, without a message, while a filled one that breaks a rule gives
// Refused with an error on its field. Length counts characters, not bytes: nine accented letters
// take 18 bytes and are still refused, ten take 20 and start.
TEST_F(ExportForm, SubmitTable) {
    const std::string ten = "abcdefghij";
    const std::string ten_non_ascii = "ãéíõúçàêôü";  // 10 characters, 20 bytes
    const struct {
        const char* name;
        ExportFormat format;
        bool acknowledged;
        std::string backup, confirmation, master;
        SubmitOutcome outcome;
        // Set just for the Refused cases, together with the message.
        std::optional<ExportField> field;
        std::string message;
    } cases[] = {
        {"ten characters",
         ExportFormat::EncryptedBackup,
         false,
         ten,
         ten,
         "master",
         SubmitOutcome::Start,
         {},
         ""},
        {"nine characters", ExportFormat::EncryptedBackup, false, "abcdefghi", "abcdefghi", "master",
         SubmitOutcome::Refused, ExportField::BackupPassword, "Use at least 10 characters."},
        {"ten letters beyond ASCII",
         ExportFormat::EncryptedBackup,
         false,
         ten_non_ascii,
         ten_non_ascii,
         "master",
         SubmitOutcome::Start,
         {},
         ""},
        {"nine letters beyond ASCII (18 bytes)", ExportFormat::EncryptedBackup, false, "ãéíõúçàêô",
         "ãéíõúçàêô", "master", SubmitOutcome::Refused, ExportField::BackupPassword,
         "Use at least 10 characters."},
        {"last character differs", ExportFormat::EncryptedBackup, false, ten, "abcdefghiX", "master",
         SubmitOutcome::Refused, ExportField::Confirmation, "The passwords don't match."},
        {"empty backup password",
         ExportFormat::EncryptedBackup,
         false,
         "",
         "",
         "master",
         SubmitOutcome::Nothing,
         {},
         ""},
        {"empty master password",
         ExportFormat::EncryptedBackup,
         false,
         ten,
         ten,
         "",
         SubmitOutcome::Nothing,
         {},
         ""},
        {"CSV without a backup password",
         ExportFormat::Csv,
         true,
         "",
         "",
         "master",
         SubmitOutcome::Start,
         {},
         ""},
        {"CSV not acknowledged", ExportFormat::Csv, false, "", "", "master", SubmitOutcome::Nothing, {}, ""},
        {"CSV with an empty master password",
         ExportFormat::Csv,
         true,
         "",
         "",
         "",
         SubmitOutcome::Nothing,
         {},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportFormState state;
        state.format = c.format;
        state.csv_acknowledged = c.acknowledged;
        const ExportInputs inputs{c.backup, c.confirmation, c.master};
        // Asked before submit_export, which may turn saving on and so change the answer. Save is
        // enabled for a refused case too: nine characters can be submitted, and the submit then
        // explains the refusal.
        EXPECT_EQ(can_submit_export(state, inputs), c.outcome != SubmitOutcome::Nothing);
        EXPECT_EQ(submit_export(state, inputs, true), c.outcome);
        EXPECT_EQ(state.saving, c.outcome == SubmitOutcome::Start);
        // Has to stop the test on a mismatch, because the checks below dereference the error.
        ASSERT_EQ(state.error.has_value(), c.field.has_value());
        if (c.field) {
            EXPECT_EQ(state.error->field, *c.field);
            EXPECT_EQ(state.error->message, c.message);
        }
    }
}

TEST_F(ExportForm, SavingSavedAndNoVaultStartNothing) {
    const ExportInputs inputs{"abcdefghij", "abcdefghij", "master"};
    ExportFormState state;
    // The last argument is false for the case without a vault. Nothing is recorded in the state,
    // so the same state can start normally two lines on.
    EXPECT_EQ(submit_export(state, inputs, false), SubmitOutcome::Nothing);
    EXPECT_FALSE(state.saving);
    EXPECT_EQ(submit_export(state, inputs, true), SubmitOutcome::Start);
    // A second Save while the first runs is not possible, nor Escape closing the window.
    EXPECT_FALSE(can_submit_export(state, inputs));
    EXPECT_EQ(submit_export(state, inputs, true), SubmitOutcome::Nothing);
    EXPECT_FALSE(export_dismiss_closes(state));
    // The format is locked while saving, so the state keeps describing the file being written.
    EXPECT_FALSE(select_export_format(state, ExportFormat::Csv));
    EXPECT_EQ(state.format, ExportFormat::EncryptedBackup);

    ExportFormState saved;
    // Here saving is false, so it is the saved result alone that blocks another submit, and the
    // window may now close.
    saved.saved = ExportSaved{"/tmp/kestrava-backup.json", ExportFormat::EncryptedBackup};
    EXPECT_EQ(submit_export(saved, inputs, true), SubmitOutcome::Nothing);
    EXPECT_TRUE(export_dismiss_closes(saved));
}

TEST_F(ExportForm, SwitchingFormatAndTypingClearTheError) {
    ExportFormState state;
    const ExportInputs short_one{"short", "short", "master"};
    ASSERT_EQ(submit_export(state, short_one, true), SubmitOutcome::Refused);
    // Choosing the current format again counts as no change, so the error stays.
    EXPECT_FALSE(select_export_format(state, ExportFormat::EncryptedBackup)) << "already chosen";
    EXPECT_TRUE(state.error.has_value());
    EXPECT_TRUE(select_export_format(state, ExportFormat::Csv));
    EXPECT_FALSE(state.error.has_value());

    // Back to the backup format, since an unacknowledged CSV would give Nothing instead of a
    // refusal.
    ASSERT_TRUE(select_export_format(state, ExportFormat::EncryptedBackup));
    // Ten characters pass the length rule, which leaves the differing last character as the reason
    // for the refusal.
    const ExportInputs differ{"abcdefghij", "abcdefghiX", "master"};
    ASSERT_EQ(submit_export(state, differ, true), SubmitOutcome::Refused);
    ASSERT_EQ(state.error->field, ExportField::Confirmation);
    // Typing in another field leaves the error; typing in its own field removes it.
    EXPECT_FALSE(export_input_changed(state, ExportField::BackupPassword));
    EXPECT_FALSE(export_input_changed(state, ExportField::MasterPassword));
    EXPECT_TRUE(state.error.has_value());
    EXPECT_TRUE(export_input_changed(state, ExportField::Confirmation));
    EXPECT_FALSE(state.error.has_value());
}

}  // namespace
}  // namespace kestrava::transfer::exporting
