// The stand-in as a real process and any number of empty data folders, each with its own
// account state over the key-provider doubles and the minimum key derivation.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "account_server_fixture.hpp"
#include "join/create_account.hpp"
#include "join_fixture.hpp"
#include "kestrava/standin/harness.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::account::testing {

class JoinServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = standin::StandIn::start();
        ASSERT_TRUE(started) << started.error();
        standin = std::move(*started);
    }

    // The reference stays valid when more computers are added: the vector may move its pointers,
    // but not the objects they own.
    Computer& computer() {
        auto c = std::make_unique<Computer>();
        auto client = sync::ServiceClient::create(standin->url(), "test");
        EXPECT_TRUE(client);
        c->state = make_account_state(c->data(), c->enclave, c->device_keys, *client);
        computers.push_back(std::move(c));
        return *computers.back();
    }

    // The mailed code of a sign-up, then the account created on `c`.
    CallResult<vault::db::OpenVault> sign_up(Computer& c, const std::string& email,
                                             const std::string& password) {
        const auto sent = standin->call("POST", "v1/auth/email-codes", {{"email", email}, {"locale", "en"}});
        EXPECT_EQ(sent.status, 204) << sent.body;
        const auto code = standin->mail_code(email);
        EXPECT_TRUE(code);
        // The blanks around both values check that padded input is accepted; creating the account
        // then gets the bare values.
        EXPECT_TRUE(join::check_email_code(*c.state, " " + email + " ", *code + " "));
        return join::create_account(*c.state, vault::SecretString(password), email, *code, true);
    }

    std::size_t count(std::string_view method, std::string_view prefix) const {
        std::size_t n = 0;
        for (const auto& r : standin->requests()) {
            std::string_view t = r.target;
            // Callers write paths without the leading slash, so "v1/sync" also counts
            // "/v1/sync?cursor=0".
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
            // Control requests are left out, so an empty log means no other request arrived.
            if (t.starts_with("control/")) continue;
            out.push_back(r.method + " " + t);
        }
        return out;
    }

    std::unique_ptr<standin::StandIn> standin;
    std::vector<std::unique_ptr<Computer>> computers;
};

}  // namespace kestrava::account::testing
