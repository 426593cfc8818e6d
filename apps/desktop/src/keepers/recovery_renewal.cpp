// The recovery-code renewal's steps on this device.
#include "keepers/recovery_renewal.hpp"

#include <algorithm>
#include <cstdio>

#include "account/sync_pass.hpp"
#include "keepers/spare_key_field.hpp"
#include "keepers/starter_items.hpp"
#include "kestrava/vault/crypto/key_code.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/json/json_reader.hpp"

namespace kestrava::keepers {

using vault::db::OpenVault;
using vault::db::VaultResult;

namespace {

// The 32-byte seed of this device's signing key; none on any failure.
std::optional<vault::Key> load_device_seed(account::AccountState& state) {
    auto seed = account::open_device_secret(state, account::DeviceSecret::SealedDeviceKey);
    // The fixed-size span below needs exactly 32 readable bytes, so the length is checked first: a
    // secret of 31 or 33 bytes counts as none.
    if (!seed || seed->size() != 32) return std::nullopt;
    return vault::Key{std::span<const std::uint8_t, 32>(seed->data(), 32)};
}

// The recovery code this device holds, when it opens and reads as an "R1" code.
std::optional<vault::RecoveryCode> load_previous_code(account::AccountState& state) {
    auto opened = account::open_device_secret(state, account::DeviceSecret::SealedRecoveryCode);
    if (!opened) return std::nullopt;
    // The text borrows the bytes of `opened`, so it must not be used after that buffer is gone.
    const std::string_view text(reinterpret_cast<const char*>(opened->data()), opened->size());
    if (!vault::json_utf8_valid(text)) return std::nullopt;
    return vault::parse_key_code(vault::kRecoveryCodePrefix, text);
}

// device.json with the account key, this device's key and the code (none without one).
account::CallResult<void> write_secrets(account::AccountState& state, const vault::AccountKey& account_key,
                                        const std::optional<vault::RecoveryCode>& code) {
    // The save takes the device key along with the account key, so it is read back first. When it
    // does not open, nothing is written and the stored secrets stay as they were.
    auto seed = load_device_seed(state);
    if (!seed) return std::unexpected(account::CallError::device_keys());
    std::optional<vault::SecretString> text;
    // Without a code `text` stays empty, which is how put_recovery_code_back restores a device
    // that held none.
    if (code) text = vault::format_secret_key(*code, vault::kRecoveryCodePrefix);
    auto saved =
        account::save_device_secrets(state.device_secrets, account_key.span(), seed->span(), std::move(text));
    if (!saved) return std::unexpected(account::CallError::device_keys());
    return {};
}

}  // namespace

account::CallResult<PreparedRecoveryCode> prepare_new_recovery_code(account::AccountState& state,
                                                                    vault::db::SharedVault& vault,
                                                                    const vault::RecoveryCode& secret,
                                                                    bool english,
                                                                    const SpareKeyCodes& codes) {
    PreparedRecoveryCode out;
    auto key = account::read_account_key(state);
    if (!key) return std::unexpected(account::CallError::device_keys());
    out.account_key = std::move(*key);
    // Has to come before write_secrets, which replaces the stored code. A code that does not open
    // or parse gives none and does not stop the renewal.
    out.previous = load_previous_code(state);

    std::string email;
    // The e-mail is copied out in the same hold of the lock as the listing, because `v` must not
    // be used once the lambda has returned and the items are built after that.
    auto listed = vault.with_unlocked([&](OpenVault& v) {
        email = v.account.email;
        return list_own_live_items(v);
    });
    if (!listed) {
        if (listed.error().kind() == vault::VaultError::Kind::WrongPassword)
            return std::unexpected(account::CallError::wrong_password());
        std::fprintf(stderr, "kestrava: vault error: %s\n", listed.error().message().c_str());
        return std::unexpected(account::CallError::internal());
    }

    auto items = codes(*listed, email, out.account_key, secret, english);
    if (!items.empty()) {
        const auto& first = items.front().id;
        // Only the first item can be left out: a listed item with its id already holds the account
        // key, which the renewal does not change. The recovery code's item stays in even when its
        // id is listed, since its code is new. With items 7 and 9 listed and 7 and 9 built, 7 is
        // dropped and 9 is kept for saving.
        const bool listed_already =
            std::any_of(listed->begin(), listed->end(), [&](const vault::Item& i) { return i.id == first; });
        if (listed_already) items.erase(items.begin());
    }
    // The write comes last, so every earlier failure returns with the device secrets untouched and
    // nothing to put back.
    if (auto written = write_secrets(state, out.account_key, secret); !written)
        return std::unexpected(written.error());
    out.items = std::move(items);
    return out;
}

QFuture<account::CallResult<void>> put_recovery_code_back(std::shared_ptr<account::AccountState> state,
                                                          vault::AccountKey account_key,
                                                          std::optional<vault::RecoveryCode> previous) {
    // The task owns its share of the state and its own key and code, so it does not depend on the
    // caller's variables staying alive.
    return QtConcurrent::run(&account::blocking_pool(),
                             [state = std::move(state), key = std::move(account_key),
                              previous = std::move(previous)]() mutable -> account::CallResult<void> {
                                 auto out = write_secrets(*state, key, previous);
                                 // Wiped whether or not the write succeeded; `out` carries only
                                 // the outcome.
                                 key.wipe();
                                 if (previous) previous->wipe();
                                 account::release_thread_crypto_state();
                                 return out;
                             });
}

VaultResult<void> save_spare_key_items(vault::db::SharedVault& vault, const std::vector<vault::Item>& items) {
    return vault.with_unlocked([&](OpenVault& v) -> VaultResult<void> {
        for (const auto& item : items)
            if (auto saved = vault::db::save_item(v, item); !saved) return saved;
        return {};
    });
}

// Works on the vault already opened by the caller and does not go through `vault_`, so it takes no
// lock of its own.
VaultResult<sync::SpareKeyItems> AccountRenewalSteps::find_spare_key_items(OpenVault& v) {
    auto items = vault::db::list_items(v, vault::db::ItemFilter::Live);
    if (!items) return std::unexpected(items.error());
    // An item counts when spare_key_field picks a field from it and that field parses under the
    // prefix. The parse is needed here because that function returns an account item's code
    // without reading it, so only the prefix tells the two kinds of key apart.
    const auto holds = [&](std::string_view prefix) {
        return std::any_of(items->begin(), items->end(), [&](const vault::Item& item) {
            const auto* field = spare_key_field(item, v.account.email);
            return field && vault::parse_key_code(prefix, field->view()).has_value();
        });
    };
    sync::SpareKeyItems found;
    found.account_key = holds(vault::kAccountKeyPrefix);
    // The recovery code's item is looked for only once the account key's was found.
    found.recovery_code = found.account_key && holds(vault::kRecoveryCodePrefix);
    return found;
}

sync::SyncResult<void> AccountRenewalSteps::run_sync_pass(const sync::ServiceClient& client,
                                                          std::string_view token) {
    // Spare-key items saved on another device arrive with the pass.
    return account::run_sync_pass(vault_, client, token, account::session_identity_epoch(*state_));
}

std::expected<void, sync::RenewalFailure> AccountRenewalSteps::store_new_recovery_code_here(
    const vault::RecoveryCode& secret) {
    // Cleared first, so that after a failed prepare the save and put-back steps find nothing and
    // report failure instead of working with an earlier code.
    prepared_.reset();
    // The lambda refers to `secret` and the members without copying them, which holds only because
    // this thread waits for the task before it returns.
    auto done = QtConcurrent::run(&account::blocking_pool(), [&]() {
        auto out = prepare_new_recovery_code(*state_, vault_, secret, english_, codes_);
        account::release_thread_crypto_state();
        return out;
    });
    done.waitForFinished();
    // takeResult needs a result to be there, so a cancelled or empty future becomes Internal
    // before it is reached.
    if (done.isCanceled() || done.resultCount() == 0) return std::unexpected(sync::RenewalFailure::Internal);
    auto result = done.takeResult();
    if (!result) {
        // DeviceKeys and WrongPassword keep their meaning; every other call error is folded into
        // Internal.
        switch (result.error().kind) {
            case account::CallError::DeviceKeys:
                return std::unexpected(sync::RenewalFailure::DeviceKeys);
            case account::CallError::WrongPassword:
                return std::unexpected(sync::RenewalFailure::WrongPassword);
            default:
                return std::unexpected(sync::RenewalFailure::Internal);
        }
    }
    // Kept for the steps that follow: the items for the save, the account key and previous code
    // for the put-back.
    prepared_ = std::move(*result);
    return {};
}

std::expected<void, std::optional<sync::VaultError>> AccountRenewalSteps::save_recovery_code_items() {
    // An empty error means there is no vault error to pass on, because nothing was prepared or the
    // task gave no result. A failed save carries its vault error instead.
    if (!prepared_) return std::unexpected(std::nullopt);
    auto done = QtConcurrent::run(&account::blocking_pool(),
                                  [&] { return save_spare_key_items(vault_, prepared_->items); });
    done.waitForFinished();
    if (done.isCanceled() || done.resultCount() == 0) return std::unexpected(std::nullopt);
    auto saved = done.takeResult();
    if (!saved) return std::unexpected(std::optional<sync::VaultError>(std::move(saved.error())));
    return {};
}

bool AccountRenewalSteps::put_back_recovery_code() {
    if (!prepared_) return false;
    // Both arguments are copies, so the task wipes its own and `prepared_` keeps the key and the
    // code.
    auto done = put_recovery_code_back(state_, prepared_->account_key, prepared_->previous);
    done.waitForFinished();
    return !done.isCanceled() && done.resultCount() > 0 && done.result().has_value();
}

account::CallResult<void> run_recovery_code_renewal(std::shared_ptr<account::AccountState> state,
                                                    vault::db::SharedVault& vault,
                                                    std::uint64_t identity_epoch,
                                                    const account::Confirmation& confirmation, bool english,
                                                    const SpareKeyCodes& codes) {
    // The row and the login key are dereferenced inside the call below, so a confirmation lacking
    // either ends here, before anything is sent.
    if (!state->service.client || !confirmation.row || !confirmation.login_key)
        return std::unexpected(account::CallError::internal());
    auto outcome =
        account::run_authorised(*state, [&](const sync::ServiceClient& client, std::string_view token) {
            // Built inside the lambda, so a rerun starts with fresh steps and no prepared code
            // from the attempt before.
            AccountRenewalSteps steps(state, vault, english, codes);
            return sync::renew_recovery_code(client, token, vault, steps, identity_epoch, *confirmation.row,
                                             *confirmation.login_key);
        });
    // There are two layers of result: the outer one tells whether the authorised call went
    // through, the inner one how the renewal ended. A call that went through with a refused
    // renewal passes this line and reaches the switch.
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome) return {};
    switch (outcome->error()) {
        case sync::RenewalFailure::CodeUnconfirmed:
            return std::unexpected(account::CallError::of_code("code_unconfirmed"));
        case sync::RenewalFailure::DeviceKeys:
            return std::unexpected(account::CallError::device_keys());
        case sync::RenewalFailure::WrongPassword:
            return std::unexpected(account::CallError::wrong_password());
        case sync::RenewalFailure::Internal:
            return std::unexpected(account::CallError::internal());
    }
    // Reached only for a value that none of the cases names; it keeps the function returning an
    // error then.
    return std::unexpected(account::CallError::internal());
}

}  // namespace kestrava::keepers
