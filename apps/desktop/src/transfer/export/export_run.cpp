/*
 * Runs an export as a chain of jobs: check the master password, read the items, encode them, ask
 * the window for a path, write the file. Each job returns a closure that handles its outcome and
 * starts the next step, and one shared ExportRun carries the data between them. The window is held
 * weakly and looked up again at each step; once it is gone the chain stops, except that a write
 * already started is completed. Secrets are cleared as soon as their step is done.
 */
#include "transfer/export/export_run.hpp"

#include <sodium.h>

#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "account/server.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "kestrava/vault/transfer/backup_file.hpp"
#include "kestrava/vault/transfer/csv_export.hpp"
#include "transfer/export/export_file.hpp"
#include "transfer/export/export_items.hpp"

namespace kestrava::transfer::exporting {

namespace {

void log_vault_error(const vault::VaultError& error) {
    std::fprintf(stderr, "kestrava: vault error: %s\n", vault::vault_error_message(error).c_str());
}

void log_export_failure(const std::string& message) {
    std::fprintf(stderr, "kestrava: could not export: %s\n", message.c_str());
}

// Everything a run carries from one step to the next. Dropping it (the run ended, or a job was
// never run) wipes whatever secret is still in it.
struct ExportRun {
    ExportRequest request;
    // Weak, because the window may keep the path callback, which holds the run: a strong pointer
    // here would tie the two in a cycle and keep the secrets alive.
    std::weak_ptr<ExportWindowTarget> window;
    ExportRunServices services;
    std::vector<vault::Item> items;
    // The encoded file, kept in memory while the user picks a path; empty before encode and again
    // after the write.
    vault::SecretBytes bytes;
};
using RunPtr = std::shared_ptr<ExportRun>;

void write_file(RunPtr run, std::filesystem::path path);

// Comes after encoding, so an encoding error shows before the user is asked for a place, and
// cancelling here leaves nothing on disk.
void ask_for_path(RunPtr run) {
    auto window = run->window.lock();
    if (!window) return;
    const auto format = run->request.format;
    window->prompt_path(format, [run](std::optional<std::filesystem::path> path) mutable {
        auto w = run->window.lock();
        if (!w) return;  // the bytes go with the run
        if (!path) return w->cancel();
        write_file(std::move(run), std::move(*path));
    });
}

void encode(RunPtr run) {
    // Shared by the job that fills it and the closure that reads it, since the two run one after
    // the other with no common stack frame.
    auto result = std::make_shared<std::expected<vault::SecretBytes, vault::VaultError>>();
    run->services.run_job([run, result]() -> std::function<void()> {
        const auto params = run->request.accounts->export_kdf;
        *result = write_export_file(run->items, std::move(run->request.backup_password), params,
                                    run->request.format);
        // Swapping with an empty vector destroys the items and gives back their storage; clear()
        // would keep the capacity. The encoded bytes are all that later steps need.
        std::vector<vault::Item>().swap(run->items);
        return [run, result] {
            if (!*result) {
                log_export_failure(vault::vault_error_message(result->error()));
                if (auto w = run->window.lock()) w->fail();
                return;
            }
            run->bytes = std::move(**result);
            ask_for_path(run);
        };
    });
}

void read_items(RunPtr run) {
    auto result = std::make_shared<sync::SyncResult<std::vector<vault::Item>>>();
    run->services.run_job([run, result]() -> std::function<void()> {
        *result = run->request.vault->with_slot(
            [](std::optional<vault::db::OpenVault>& slot) -> sync::SyncResult<std::vector<vault::Item>> {
                // The vault may have been locked since the password was checked, so this is tested
                // again within the same hold that reads the items.
                if (!slot || !slot->is_unlocked())
                    return std::unexpected(sync::SyncError::vault(vault::VaultError::Locked));
                return read_export_items(*slot);
            });
        return [run, result] {
            if (!*result) {
                log_export_failure(result->error().message());
                if (auto w = run->window.lock()) w->fail();
                return;
            }
            // Without a window nobody can choose a path, so the items are dropped before the
            // costly encoding.
            if (run->window.expired()) return;
            run->items = std::move(**result);
            encode(run);
        };
    });
}

void write_file(RunPtr run, std::filesystem::path path) {
    auto outcome = std::make_shared<std::expected<void, std::error_code>>();
    run->services.run_job([run, path, outcome]() -> std::function<void()> {
        const auto* data = reinterpret_cast<const char*>(run->bytes.data());
        *outcome = save_export_file(path, std::span<const char>(data, run->bytes.size()));
        // This happens whether or not the write succeeded, so a failed write cannot be repeated
        // from this run; the user has to submit again.
        vault::SecretBytes().swap(run->bytes);  // freed, and so wiped, at once
        return [run, path, outcome] {
            if (!*outcome) {
                std::fprintf(stderr, "kestrava: could not write the export: %s\n",
                             outcome->error().message().c_str());
                if (auto w = run->window.lock()) w->fail();
                return;
            }
            // Comes before the window lookup: the file exists now, and the export counts even if
            // the window was closed meanwhile.
            if (run->services.track_exported) run->services.track_exported(run->request.format);
            if (auto w = run->window.lock()) w->finish(path, run->request.format);
        };
    });
}

}  // namespace

// Checks the password by deriving the keys from it, the account key and the stored salt, then
// testing the unlock key against the open vault. Only a WrongPassword from that test gives Wrong;
// a missing account key, a locked vault or a failed derivation gives Failed, so the user is not
// told that a correct password is wrong.
PasswordCheck check_export_password(vault::SecretString master_password, account::AccountState& accounts,
                                    vault::db::SharedVault& shared) {
    const auto account_key = account::read_account_key(accounts);
    if (!account_key) return PasswordCheck::Failed;
    // The account row is copied out so that the slow derivation runs outside with_unlocked and
    // does not keep others from the vault.
    auto row = shared.with_unlocked(
        [](vault::db::OpenVault& v) -> vault::db::VaultResult<vault::db::AccountRow> { return v.account; });
    if (!row) {
        log_vault_error(row.error());
        return PasswordCheck::Failed;
    }
    // These are the parameters stored with the account: others would derive different keys and
    // make the right password fail. The backup file uses export_kdf instead.
    const vault::KdfParams params{row->kdf_memory_kib, row->kdf_iterations, row->kdf_parallelism};
    vault::db::VaultResult<void> checked;
    {
        auto keys = vault::unlock_with_master_password(master_password.view(), *account_key, row->id,
                                                       row->salt, params);
        // Cleared before the result is looked at, so the error path does not keep it either.
        master_password.clear();
        if (!keys) {
            log_vault_error(vault::db::crypto_to_vault_error(keys.error()));
            return PasswordCheck::Failed;
        }
        // The result lives outside the block, so it can be read after the keys are gone.
        checked = shared.with_unlocked([&](vault::db::OpenVault& v) {
            return vault::db::verify_master_password(v, keys->account_unlock_key);
        });
    }  // the derived keys are wiped here
    if (checked) return PasswordCheck::Ok;
    if (checked.error() == vault::VaultError::WrongPassword) return PasswordCheck::Wrong;
    log_vault_error(checked.error());
    return PasswordCheck::Failed;
}

// Takes the backup password by value and clears it on each path. A CSV is plain text and ignores
// both the password and the parameters.
std::expected<vault::SecretBytes, vault::VaultError> write_export_file(std::span<const vault::Item> items,
                                                                       vault::SecretString backup_password,
                                                                       const vault::KdfParams& params,
                                                                       ExportFormat format) {
    if (format == ExportFormat::Csv) {
        backup_password.clear();
        return vault::transfer::write_csv_export(items);
    }
    auto sealed = vault::transfer::seal_backup(items, backup_password.view(), params);
    backup_password.clear();
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    // The sealed bytes are copied into the wiping container, then the source is zeroed, because
    // its own release would not do that.
    vault::SecretBytes out(sealed->begin(), sealed->end());
    sodium_memzero(sealed->data(), sealed->size());
    return out;
}

std::filesystem::path suggested_export_folder(const std::filesystem::path& home) {
    std::error_code ec;
    const auto downloads = home / "Downloads";
    // With the error code a folder that is missing or unreadable gives false instead of throwing,
    // and home is suggested.
    return std::filesystem::is_directory(downloads, ec) ? downloads : home;
}

std::string suggested_export_name(ExportFormat format, std::chrono::system_clock::time_point now) {
    // Whole days are cut from the system clock, so this is the UTC day.
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
    const bool csv = format == ExportFormat::Csv;
    char date[32];
    // Zero-padded with the year first, so that month 3, day 7 ends in 03-07 and names sort by day.
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(day.year()), unsigned(day.month()),
                  unsigned(day.day()));
    return i18n::tr(csv ? "exportWindow.fileCsv" : "exportWindow.fileBackup") + " " + date +
           (csv ? ".csv" : ".json");
}

void run_export(ExportRequest request, std::weak_ptr<ExportWindowTarget> window, ExportRunServices services) {
    auto run = std::make_shared<ExportRun>();
    run->request = std::move(request);
    run->window = std::move(window);
    run->services = std::move(services);
    // Starts as Failed, so only a check that really ran can let the export go on.
    auto check = std::make_shared<PasswordCheck>(PasswordCheck::Failed);
    // The master password is moved out of the request here, so no later step carries it; the
    // backup password stays until encode.
    run->services.run_job([run, check]() -> std::function<void()> {
        *check = check_export_password(std::move(run->request.master_password), *run->request.accounts,
                                       *run->request.vault);
        return [run, check] {
            auto w = run->window.lock();
            if (!w) return;
            switch (*check) {
                case PasswordCheck::Ok:
                    read_items(run);
                    return;
                case PasswordCheck::Wrong:
                    w->reject_password(i18n::tr("errors.wrongPassword"));
                    return;
                case PasswordCheck::Failed:
                    // Both refusals go through reject_password, which ends the attempt; only the
                    // text tells a wrong password from an internal failure.
                    w->reject_password(i18n::tr("errors.internal"));
                    return;
            }
        };
    });
}

}  // namespace kestrava::transfer::exporting
