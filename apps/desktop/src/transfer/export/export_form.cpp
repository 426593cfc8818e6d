/*
 * Decides what the export form allows and moves its state through one export. submit_export checks
 * the inputs and sets `saving`, which blocks another submit and a change of format until one of
 * the run's answers clears it. The form holds one error at a time, tied to a field, and a finished
 * export sets `saved`, after which submitting does nothing.
 */
#include "transfer/export/export_form.hpp"

#include "i18n/translations.hpp"
#include "signin/strength_meter.hpp"

namespace kestrava::transfer::exporting {

bool can_submit_export(const ExportFormState& state, const ExportInputs& inputs) {
    if (state.saving || inputs.master_password.empty()) return false;
    // A CSV has no password of its own, so the backup fields are not looked at, here or in
    // submit_export.
    if (state.format == ExportFormat::Csv) return state.csv_acknowledged;
    return !inputs.backup_password.empty();
}

SubmitOutcome submit_export(ExportFormState& state, const ExportInputs& inputs, bool vault_open) {
    if (state.saved || !can_submit_export(state, inputs)) return SubmitOutcome::Nothing;
    if (state.format == ExportFormat::EncryptedBackup) {
        // Length is checked before the confirmation, so nine characters typed differently in both
        // fields report only the length; ten pass on to the comparison.
        if (signin::count_characters(inputs.backup_password) < kMinBackupPasswordLength) {
            const std::string min = std::to_string(kMinBackupPasswordLength);
            state.error =
                ExportFieldError{ExportField::BackupPassword, i18n::tr("setup.tooShort", {{"min", min}})};
            return SubmitOutcome::Refused;
        }
        if (inputs.backup_password != inputs.confirmation) {
            state.error = ExportFieldError{ExportField::Confirmation, i18n::tr("setup.mismatch")};
            return SubmitOutcome::Refused;
        }
    }
    // Checked after the fields, so their errors show even with the vault closed. `saving` must not
    // be set on this path, as no run would follow to clear it.
    if (!vault_open) return SubmitOutcome::Nothing;
    state.saving = true;
    state.error.reset();
    return SubmitOutcome::Start;
}

bool select_export_format(ExportFormState& state, ExportFormat format) {
    if (state.saving || state.format == format) return false;
    // The CSV acknowledgement is left as it was, so switching away and back keeps it.
    state.format = format;
    state.error.reset();
    return true;
}

bool export_input_changed(ExportFormState& state, ExportField field) {
    // An error under another field stays: typing in the confirmation does not clear a backup
    // password that is too short.
    if (!state.error || state.error->field != field) return false;
    state.error.reset();
    return true;
}

void export_rejected(ExportFormState& state, std::string message) {
    state.saving = false;
    state.error = ExportFieldError{ExportField::MasterPassword, std::move(message)};
}

void export_failed(ExportFormState& state) {
    export_rejected(state, i18n::tr("errors.internal"));
}

void export_cancelled(ExportFormState& state) {
    state.saving = false;
}

void export_finished(ExportFormState& state, std::filesystem::path path, ExportFormat format) {
    state.saving = false;
    state.error.reset();
    state.saved = ExportSaved{std::move(path), format};
}

std::string saved_file_name(const ExportSaved& saved) {
    return saved.path.filename().string();
}

}  // namespace kestrava::transfer::exporting
