// A local account on a running stand-in: the account made through its endpoints, vault.sqlite
// with its row, device.json sealed with the key-provider double, and the account state with an
// injected uptime clock and the service minimum for key derivation.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <memory>
#include <string>

#include "account/account_state.hpp"
#include "kestrava/platform/fake_keys.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/vault/account/keyset.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/unlocked_state.hpp"
#include "qt_waits.hpp"
#include "temp_folder.hpp"

namespace kestrava::account::testing {

struct FakeUptime {
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1000);
    std::function<std::chrono::nanoseconds()> clock() const {
        return [s = seconds] { return std::chrono::nanoseconds(std::chrono::seconds(s->load())); };
    }
    void advance(std::int64_t by) { *seconds += by; }
};

// Runs the main thread's events until `done` holds, at most 20 s (scaled for a slow machine);
// whether it holds. A wait that runs out names its place and, when given, what it waited for.
template <typename Done>
bool wait_until(Done done, const testing_support::Waiting& waiting = {},
                std::source_location where = std::source_location::current()) {
    return testing_support::wait_until_between(done, std::chrono::seconds(20), testing_support::run_events,
                                               waiting, where);
}

// An answer the stand-in gives `times` times to method and path.
inline standin::ScriptedAnswer scripted(std::string method, std::string path, int status, std::string body,
                                        int times = 1) {
    standin::ScriptedAnswer a;
    a.method = std::move(method);
    a.path = std::move(path);
    a.status = status;
    a.body = std::move(body);
    a.times = times;
    return a;
}

// One computer of an account: its data folder, key providers, account state and open vault.
struct Computer {
    testing_support::TempFolder dir;
    platform::FakeEnclaveKeys enclave;
    platform::FakeDeviceKeys device_keys;
    std::shared_ptr<AccountState> state;
    vault::db::SharedVault vault;
    std::filesystem::path data() const { return dir.path() / "data"; }
};

class ServiceFixture : public ::testing::Test {
  protected:
    void SetUp() override { start_with_account(); }

    // The stand-in, Ana's account on it and her local copy in `folder` (the fixture's own by
    // default).
    void start_with_account(const std::filesystem::path& folder = {}) {
        auto started = standin::StandIn::start();
        ASSERT_TRUE(started) << started.error();
        standin = std::move(*started);
        auto made = standin->create_account("ana@example.com", "correct horse 1");
        ASSERT_TRUE(made) << made.error();
        acc = std::move(*made);
        make_state({}, folder);
        write_local_account();
        standin->reset_requests();
    }

    // The stand-in's client with the injected uptime and the service minimum for new keys.
    ServiceSetup test_setup(sync::HttpSettings http = {}) const {
        ServiceSetup setup;
        auto client = sync::ServiceClient::create(standin->url(), "test", http);
        EXPECT_TRUE(client);
        if (client) setup.client = *client;
        setup.new_kdf = vault::kMinServiceKdfParams;
        setup.uptime = uptime.clock();
        return setup;
    }

    // `folder`: another data folder than the fixture's own (a second device's).
    void make_state(sync::HttpSettings http = {}, const std::filesystem::path& folder = {}) {
        state =
            std::make_shared<AccountState>(folder.empty() ? dir.path() : folder, settings::PasswordEvery{},
                                           enclave, device_keys, nullptr, test_setup(http));
    }

    // Another computer of the account, signed in on the stand-in as `name`, its local copy open
    // in `computer.vault`.
    void set_up_computer(Computer& computer, std::string_view name) {
        auto device = standin->sign_in_device(acc, std::string(name));
        ASSERT_TRUE(device) << device.error();
        standin::TestAccount there = acc;
        there.device = std::move(*device);
        std::filesystem::create_directories(computer.data());
        computer.state =
            std::make_shared<AccountState>(computer.data(), settings::PasswordEvery{}, computer.enclave,
                                           computer.device_keys, nullptr, test_setup());
        ASSERT_TRUE(vault::db::create_vault_file(computer.state->vault_path));
        vault::Keyset keyset = there.keyset;
        auto open = vault::db::create_vault_schema(computer.state->vault_path, row_of(there), keyset);
        ASSERT_TRUE(open) << open.error().message();
        computer.vault.install(std::move(*open));
        const vault::Key seed = there.device.key.seed();
        ASSERT_TRUE(save_device_secrets(computer.state->device_secrets,
                                        std::span<const std::uint8_t, 16>(there.account_key.data(), 16),
                                        std::span<const std::uint8_t, 32>(seed.data(), 32), std::nullopt));
    }

    vault::db::AccountRow row_of(const standin::TestAccount& a) const { return standin::account_row(a); }

    void write_local_account() {
        ASSERT_TRUE(vault::db::create_vault_file(state->vault_path));
        vault::Keyset keyset = acc.keyset;
        auto open = vault::db::create_vault_schema(state->vault_path, row_of(acc), keyset);
        ASSERT_TRUE(open) << open.error().message();
        vault.install(std::move(*open));
        const vault::Key seed = acc.device.key.seed();
        auto saved = save_device_secrets(state->device_secrets,
                                         std::span<const std::uint8_t, 16>(acc.account_key.data(), 16),
                                         std::span<const std::uint8_t, 32>(seed.data(), 32), std::nullopt);
        ASSERT_TRUE(saved);
    }

    // Requests of the log whose target starts with `prefix` (with or without a leading "/").
    std::size_t count(std::string_view method, std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& r : standin->requests()) {
            std::string_view t = r.target;
            if (!t.empty() && t.front() == '/') t.remove_prefix(1);
            if (r.method == method && t.starts_with(prefix)) ++n;
        }
        return n;
    }
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const auto& r : standin->requests()) {
            std::string t = r.target;
            if (!t.empty() && t.front() == '/') t.erase(0, 1);
            if (t.starts_with("control/")) continue;
            out.push_back(r.method + " " + t);
        }
        return out;
    }

    testing_support::TempFolder dir;
    platform::FakeDeviceKeys device_keys;
    platform::FakeEnclaveKeys enclave;
    FakeUptime uptime;
    std::unique_ptr<standin::StandIn> standin;
    standin::TestAccount acc;
    vault::db::SharedVault vault;
    std::shared_ptr<AccountState> state;
};

}  // namespace kestrava::account::testing
