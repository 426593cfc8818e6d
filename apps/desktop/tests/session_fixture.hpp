// A session on fresh globals and a real vault.sqlite made the way account setup makes one
// (small key-derivation costs), with helpers to count what the observers see.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>
#include <string>

#include "../../../vault-core/tests/db_real_vault.hpp"
#include "globals/app_globals.hpp"
#include "globals/globals.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "session/session.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

inline constexpr const char* kFixtureEmail = "ana@example.com";
inline constexpr const char* kFixturePassword = "correct horse";

// Counts replacements and notifications of one global by its name.
class GlobalCounter {
  public:
    GlobalCounter(globals::Globals& globals, std::string_view name)
        : name_(QString::fromUtf8(name.data(), qsizetype(name.size()))) {
        QObject::connect(&globals, &globals::Globals::changed, &globals, [this](const QString& n) {
            if (n == name_) ++count;
        });
    }
    int count = 0;

  private:
    QString name_;
};

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        globals = std::make_unique<globals::Globals>();
        session::start_session(*globals);
        globals->set(session::LastActivity{std::chrono::seconds(1000)});
        globals->set(session::LockPolicy{});
        publications = std::make_unique<GlobalCounter>(*globals, session::Session::kGlobalName);
    }
    void TearDown() override {
        QCoreApplication::processEvents();
        publications.reset();
        globals.reset();
    }

    // A new vault file holding `items`, returned unlocked and not yet installed.
    vault::db::OpenVault make_vault(const std::vector<vault::Item>& items = {}) {
        account = vault::db::testing::make_real_account(kFixturePassword);
        const auto path = folder.path() / ("vault" + std::to_string(vaults_made++) + ".sqlite");
        auto v = vault::db::testing::set_up_vault(path, account);
        if (!v) {
            ADD_FAILURE() << "the fixture vault was not made: " << v.error().message();
            std::abort();
        }
        last_path = path;
        for (const auto& item : items) EXPECT_TRUE(vault::db::save_item(*v, item).has_value());
        return std::move(*v);
    }
    // The file of the vault made last.
    std::filesystem::path vault_path() const { return last_path; }

    session::Session& current() { return globals->get<session::Session>(); }

    TempFolder folder;
    int vaults_made = 0;
    std::filesystem::path last_path;
    vault::db::testing::RealAccount account;
    std::unique_ptr<globals::Globals> globals;
    std::unique_ptr<GlobalCounter> publications;
};

}  // namespace kestrava::testing_support
