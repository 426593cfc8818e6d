// The account layer's side of the recovery-code renewal, scripted and recorded.
#pragma once

#include <string>
#include <vector>

#include "kestrava/sync/recovery/recovery.hpp"

namespace kestrava::sync::testing {

// Each override except diagnostic adds a word to events and then returns its scripted field, so a
// test sets the fields first, runs the renewal and compares events to check the order of the
// steps. With the defaults no step fails.
struct FakeSteps : RenewalSteps {
    SpareKeyItems found{true, true};
    SyncResult<void> sync_pass{};
    std::expected<void, RenewalFailure> store{};
    // The error is itself optional, so a scripted failure can carry a VaultError or come without
    // one.
    std::expected<void, std::optional<VaultError>> save{};
    bool put_back = true;

    // Diagnostic lines go to their own list, so they never disturb a comparison of events.
    std::vector<std::string> events;
    std::vector<std::string> lines;
    std::optional<vault::RecoveryCode> stored_secret;

    vault::db::VaultResult<SpareKeyItems> find_spare_key_items(vault::db::OpenVault& vault) override {
        // A lookup made on a locked vault is recorded under another word, so it shows up as a
        // wrong event.
        events.push_back(vault.is_unlocked() ? "find" : "find locked");
        return found;
    }
    SyncResult<void> run_sync_pass(const ServiceClient&, std::string_view token) override {
        // The token is part of the event: a pass run with "t1" is recorded as "sync t1".
        events.push_back("sync " + std::string(token));
        return sync_pass;
    }
    std::expected<void, RenewalFailure> store_new_recovery_code_here(
        const vault::RecoveryCode& secret) override {
        events.push_back("store");
        // Kept even when store is scripted to fail, so a failing run still shows which code was
        // handed over.
        stored_secret = secret;
        return store;
    }
    std::expected<void, std::optional<VaultError>> save_recovery_code_items() override {
        events.push_back("save");
        return save;
    }
    bool put_back_recovery_code() override {
        events.push_back("put back");
        return put_back;
    }
    void diagnostic(std::string_view line) override { lines.emplace_back(line); }
};

}  // namespace kestrava::sync::testing
