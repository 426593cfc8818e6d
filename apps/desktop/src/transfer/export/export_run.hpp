// The export run: the master password checked again, the items read, the file's bytes built, a
// path asked for and the file written. Each long step runs as a job off the main thread; the
// answers come back on the main thread and reach the window only while it still exists. Every
// secret (both passwords, the plain contents, the encoded bytes) sits in a zeroing buffer that
// is wiped on every path, also when the run is dropped half way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "account/account_state.hpp"
#include "kestrava/vault/account/kdf.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/error/vault_error.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/support/secret.hpp"
#include "transfer/export/export_form.hpp"
#include "transfer/import_flow.hpp"

namespace kestrava::transfer::exporting {

enum class PasswordCheck : std::uint8_t { Ok, Wrong, Failed };

// Derives the account keys from the typed password (the vault's lock held only to copy the
// account row) and opens the key set with them (the lock held again for that alone). Derivation
// and key-set failures other than a wrong password print "kestrava: vault error: ". Blocking.
[[nodiscard]] PasswordCheck check_export_password(vault::SecretString master_password,
                                                  account::AccountState& accounts,
                                                  vault::db::SharedVault& vault);

// The whole file in memory: the sealed backup under a key of `params`, or the plain CSV (where
// the backup password is not used). The password is wiped either way. Blocking.
[[nodiscard]] std::expected<vault::SecretBytes, vault::VaultError> write_export_file(
    std::span<const vault::Item> items, vault::SecretString backup_password, const vault::KdfParams& params,
    ExportFormat format);

// Where the save dialog starts: ~/Downloads when that is a folder, else the home folder.
[[nodiscard]] std::filesystem::path suggested_export_folder(const std::filesystem::path& home);
// "Kestrava backup 2026-03-07.json" or "Kestrava passwords 2026-03-07.csv", dated in UTC.
[[nodiscard]] std::string suggested_export_name(ExportFormat format,
                                                std::chrono::system_clock::time_point now);

// What the run changes in its window. The run holds it weakly: once the window is gone the run
// ends at its next answer and changes nothing.
class ExportWindowTarget {
  public:
    virtual ~ExportWindowTarget() = default;
    // A failed password check: the text under the master password, and the window shakes.
    virtual void reject_password(std::string message) = 0;
    // Any later failure: "errors.internal" under the master password, no shake.
    virtual void fail() = 0;
    // The save dialog closed without a path: only the busy mark goes.
    virtual void cancel() = 0;
    virtual void finish(std::filesystem::path path, ExportFormat format) = 0;
    // Opens the save dialog; `answer` hears the chosen path or none, on the main thread.
    virtual void prompt_path(ExportFormat format,
                             std::function<void(std::optional<std::filesystem::path>)> answer) = 0;
};

struct ExportRunServices {
    // Runs the job's first half off the main thread and its answer on it.
    std::function<void(Job)> run_job;
    // The "exported" usage event with the written format.
    std::function<void(ExportFormat)> track_exported;
};

struct ExportRequest {
    vault::SecretString master_password;
    vault::SecretString backup_password;  // carried and wiped for a CSV too
    ExportFormat format = ExportFormat::EncryptedBackup;
    std::shared_ptr<account::AccountState> accounts;
    std::shared_ptr<vault::db::SharedVault> vault;
};

// Starts the run; nothing waits for it. Main thread.
void run_export(ExportRequest request, std::weak_ptr<ExportWindowTarget> window, ExportRunServices services);

}  // namespace kestrava::transfer::exporting
