// Changing the interface language from the settings window: the choice switches the interface,
// is written to settings.json and is told to the stand-in with PUT v1/account/locale through
// the authorised wrapper (one renewal after expired sessions); an unreachable service shows
// nothing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "account_server_fixture.hpp"
#include "i18n/translations.hpp"
#include "locale_guard.hpp"
#include "profile/locale_report.hpp"
#include "settings/prefs.hpp"
#include "settings/stores.hpp"
#include "shell/shell_setup.hpp"
#include "startup/settings_start.hpp"

namespace kestrava::settings {
namespace {

using account::testing::wait_until;

class LocaleReportTest : public account::testing::ServiceFixture {
  protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only. Without this check
        // the lines below would run with a fixture that is half set up.
        if (HasFatalFailure()) return;
        globals.set(account::Accounts{state});
        startup::start_settings_window(globals);  // fills the shell's report_locale hook
    }
    // A report still on the pool reads the fixture's state, which goes with the fixture.
    void TearDown() override {
        settings::stores::api_pool().waitForDone();
        ServiceFixture::TearDown();
    }

    std::vector<standin::LoggedRequest> locale_puts() const {
        std::vector<standin::LoggedRequest> out;
        for (const auto& r : standin->requests())
            if (r.method == "PUT" && r.target.ends_with("v1/account/locale")) out.push_back(r);
        return out;
    }
    std::string settings_text() const { return testing_support::read_file(state->settings_path); }

    testing_support::LocaleGuard guard{"en"};
    globals::Globals globals;
};

TEST_F(LocaleReportTest, AChoiceIsWrittenSwitchedAndToldToTheService) {
    struct Case {
        const char* name;
        shell::LanguageChoice choice;
        std::vector<std::string> system;
        std::optional<std::string> stored;
        const char* locale;
    };
    // The first two cases give a system language opposite to the choice, so the result can't have
    // come from the system. The third stores no language and takes "pt-BR" from the head of the
    // system list.
    const Case cases[] = {
        {"Portuguese", shell::LanguageChoice::Portuguese, {"en-US"}, "pt-BR", "pt-BR"},
        {"English", shell::LanguageChoice::English, {"pt-BR"}, "en", "en"},
        {"system default on a Portuguese system",
         shell::LanguageChoice::System,
         {"pt-BR", "en-US"},
         std::nullopt,
         "pt-BR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's PUT has already been waited for, so after this reset index 0 belongs
        // to the present case.
        standin->reset_requests();
        shell::apply_language(globals, c.choice, state->settings_path, c.system);
        EXPECT_EQ(i18n::current_locale(), c.locale);
        EXPECT_EQ(load_settings(state->settings_path).language, c.stored);
        if (!c.stored) {
            EXPECT_TRUE(nlohmann::json::parse(settings_text())["language"].is_null());
        }
        // The locale and the file are checked straight after the call, because they change before
        // it returns; the PUT arrives later from the pool.
        ASSERT_TRUE(wait_until([&] { return !locale_puts().empty(); }));
        // The service is told the locale in effect, not the choice: the system default sends
        // "pt-BR", though the file holds no language.
        EXPECT_EQ(nlohmann::json::parse(locale_puts()[0].body), (nlohmann::json{{"locale", c.locale}}));
    }
}

TEST_F(LocaleReportTest, ExpiredSessionsAreRenewedOnceAndThePutRepeated) {
    // A session has to exist before it can expire. The log is emptied after that, so the request
    // that obtained this first session isn't counted below.
    ASSERT_TRUE(account::obtain_service_session(*state));
    standin->expire_sessions();
    standin->reset_requests();
    std::optional<account::CallResult<void>> outcome;
    profile::report_locale(state, "pt-BR", [&](account::CallResult<void> r) { outcome = std::move(r); });
    ASSERT_TRUE(wait_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->has_value());
    // The course is PUT refused, one POST for a new session, PUT again: one POST and two PUTs with
    // the same body.
    EXPECT_EQ(count("POST", "v1/auth/sessions"), 1u);
    ASSERT_EQ(locale_puts().size(), 2u);
    EXPECT_EQ(locale_puts()[1].body, locale_puts()[0].body);
}

TEST_F(LocaleReportTest, AStoppedServiceChangesTheLanguageAndShowsNothing) {
    standin->stop();
    ::testing::internal::CaptureStderr();
    // An explicit choice needs no system languages, so the list is empty. This call starts a
    // report of its own, which also fails, so stderr is captured from before it.
    shell::apply_language(globals, shell::LanguageChoice::Portuguese, state->settings_path, {});
    // The report made by apply_language hands its result to nobody here; this second one gives the
    // test an outcome to wait for.
    std::optional<account::CallResult<void>> outcome;
    profile::report_locale(state, "pt-BR", [&](account::CallResult<void> r) { outcome = std::move(r); });
    ASSERT_TRUE(wait_until([&] { return outcome.has_value(); }));
    // Only the service layer's own diagnostic of the failed connection.
    std::istringstream lines(::testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("kestrava: could not reach the server: ")) << line;
    EXPECT_FALSE(outcome->has_value());
    EXPECT_EQ(i18n::current_locale(), "pt-BR");
    EXPECT_EQ(load_settings(state->settings_path).language, "pt-BR");
}

}  // namespace
}  // namespace kestrava::settings
