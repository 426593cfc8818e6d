// The export window's form: the chosen format, the acknowledgement of an unprotected CSV, the one
// error shown under a field, and the rules that decide whether Save may start the export run.
// Qt-free: the view hands in what the three inputs hold. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrava::transfer::exporting {

// One byte carried from the window to the run: 0 the encrypted backup, 1 the plain CSV.
enum class ExportFormat : std::uint8_t { EncryptedBackup = 0, Csv = 1 };

// The fields an error can sit under.
enum class ExportField : std::uint8_t { BackupPassword = 0, Confirmation = 1, MasterPassword = 2 };

inline constexpr std::size_t kMinBackupPasswordLength = 10;

struct ExportFieldError {
    ExportField field = ExportField::BackupPassword;
    std::string message;
};

struct ExportSaved {
    std::filesystem::path path;
    ExportFormat format = ExportFormat::EncryptedBackup;
};

struct ExportFormState {
    ExportFormat format = ExportFormat::EncryptedBackup;
    bool csv_acknowledged = false;
    bool saving = false;
    std::optional<ExportSaved> saved;
    std::optional<ExportFieldError> error;
};

// What the three password inputs hold at the moment.
struct ExportInputs {
    std::string_view backup_password;
    std::string_view confirmation;
    std::string_view master_password;
};

// Whether Save is enabled: only emptiness and the acknowledgement count here.
[[nodiscard]] bool can_submit_export(const ExportFormState& state, const ExportInputs& inputs);

enum class SubmitOutcome : std::uint8_t {
    Nothing,  // Save not possible, or no open vault: nothing changed
    Refused,  // an error now sits under a field
    Start,    // `saving` is set: start the export run
};
// Save, or Enter in any input. The backup password counts characters, not bytes.
[[nodiscard]] SubmitOutcome submit_export(ExportFormState& state, const ExportInputs& inputs,
                                          bool vault_open);

// A click on a format card: false (nothing changed) while saving or when already chosen;
// otherwise the format is taken and the error cleared. Typed texts stay in their inputs.
bool select_export_format(ExportFormState& state, ExportFormat format);

// The text of an input changed: its field's error goes away. Whether anything changed.
bool export_input_changed(ExportFormState& state, ExportField field);

// The export run's answers. Each ends `saving`; a failure puts its text under the master
// password; a written file becomes the result screen.
void export_rejected(ExportFormState& state, std::string message);
void export_failed(ExportFormState& state);
void export_cancelled(ExportFormState& state);
void export_finished(ExportFormState& state, std::filesystem::path path, ExportFormat format);

// The last component of the saved path, for the result text.
[[nodiscard]] std::string saved_file_name(const ExportSaved& saved);

// Escape closes the window unless an export is being written.
[[nodiscard]] inline bool export_dismiss_closes(const ExportFormState& state) {
    return !state.saving;
}

}  // namespace kestrava::transfer::exporting
