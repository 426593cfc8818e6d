// The sentences of account failures in both languages, and the conversion from SyncError.
#include <gtest/gtest.h>

#include "account/call_error.hpp"
#include "i18n/translations.hpp"
#include "locale_guard.hpp"

namespace kestrava::account {
namespace {

using testing_support::LocaleGuard;

// One row holds an error and the exact sentence expected in each language. The name is used only
// in the trace, to tell which row failed, so it has to be unique within its table to be of use.
struct Case {
    const char* name;
    CallError error;
    const char* en;
    const char* pt;
};

// Held once because many rows expect it: a code that a mapping has no sentence for gets this text.
// The rows for "Rate_limited" and for "no_recovery" with a trailing space show that codes are
// matched exactly, without folding case or trimming.
const char* const kServerEn = "The server refused the request. Try again.";
const char* const kServerPt = "O servidor recusou o pedido. Tente de novo.";
// The sentence for device_keys() called without a cause. The causes Unavailable and DeviceFile
// have sentences of their own in the shared table.
const char* const kKeyringEn = "The keyring didn't respond. Unlock it and try again.";
const char* const kKeyringPt = "O chaveiro não respondeu. Desbloqueie-o e tente de novo.";

// What both mappings give alike.
const Case kShared[] = {
    {"offline", CallError::offline(),
     "Couldn't reach the Kestrava server. Check your connection and try again.",
     "Não foi possível falar com o servidor do Kestrava. Confira a conexão e tente de novo."},
    {"device keys", CallError::device_keys(), kKeyringEn, kKeyringPt},
    {"no keyring", CallError::device_keys(CallError::DeviceKeysCause::Unavailable),
     "No keyring is running, so this computer can't keep your keys safely.",
     "Nenhum chaveiro está em execução, então este computador não pode guardar suas chaves com segurança."},
    {"weak", CallError::weak_password(),
     "The master password is easy to guess. Use at least 10 characters and avoid sequences and common "
     "passwords.",
     "A senha mestra é fácil de adivinhar. Use pelo menos 10 caracteres e evite sequências e senhas comuns."},
    {"wrong", CallError::wrong_password(), "Wrong master password.", "Senha mestra incorreta."},
    {"internal", CallError::internal(), "Something went wrong. Try again.",
     "Algo deu errado. Tente de novo."},
    {"device file", CallError::device_keys(CallError::DeviceKeysCause::DeviceFile),
     "This computer's device file can't be opened",
     "O arquivo de dispositivo deste computador não pode ser aberto"},
    {"vault file unwritable", CallError::unwritable(),
     "This computer's vault file can't be written. Check that it isn't read-only.",
     "O arquivo do cofre deste computador não pode ser gravado. Confira se ele não está somente para "
     "leitura."},
    {"rate limited", CallError::of_code("rate_limited"),
     "Too many attempts. Wait a few minutes and try again.",
     "Muitas tentativas. Espere alguns minutos e tente de novo."},
    {"capital rate", CallError::of_code("Rate_limited"), kServerEn, kServerPt},
    {"trailing space", CallError::of_code("no_recovery "), kServerEn, kServerPt},
    {"keys changed", CallError::of_code("keys_changed"), kServerEn, kServerPt},
    {"invalid response", CallError::of_code("invalid_response"), kServerEn, kServerPt},
    {"unauthorized", CallError::of_code("unauthorized"), kServerEn, kServerPt},
    {"unknown", CallError::of_code("unknown"), kServerEn, kServerPt},
    {"empty", CallError::of_code(""), kServerEn, kServerPt},
};

// Where the two differ: the account dialogs' own code and the sign-in codes.
const Case kAccountOnly[] = {
    {"unconfirmed", CallError::of_code("code_unconfirmed"),
     "Couldn't confirm the new code. Make another one to be sure.",
     "Não deu para confirmar o código novo. Gere outro para ter certeza."},
    {"no recovery", CallError::of_code("no_recovery"), kServerEn, kServerPt},
    {"invalid code", CallError::of_code("invalid_code"), kServerEn, kServerPt},
};
// The first three codes stand in both tables with opposite answers: code_unconfirmed has its own
// sentence only in describe_error, while no_recovery and invalid_code have theirs only in
// describe_auth_error. Giving a code its own sentence in one mapping therefore means looking at
// both tables.
const Case kAuthOnly[] = {
    {"unconfirmed", CallError::of_code("code_unconfirmed"), kServerEn, kServerPt},
    {"no recovery", CallError::of_code("no_recovery"),
     "No recovery is waiting for this account. Start one again.",
     "Nenhuma recuperação está aguardando para esta conta. Comece de novo."},
    {"invalid code", CallError::of_code("invalid_code"), "Wrong or expired code.",
     "Código errado ou expirado."},
    {"account exists", CallError::of_code("account_exists"), "There is already an account with this e-mail.",
     "Já existe uma conta com este e-mail."},
    {"recovery waiting", CallError::of_code("recovery_waiting"),
     "The wait isn't over yet. Try again when it is.",
     "A espera ainda não acabou. Tente de novo quando acabar."},
    {"invalid credentials", CallError::of_code("invalid_credentials"),
     "Wrong e-mail, account key or master password.", "E-mail, chave da conta ou senha mestra incorretos."},
};

// Takes the describing function as a parameter, so the same shared rows hold both mappings to
// identical text. The checks inside are EXPECT, so one wrong sentence doesn't hide the rows after
// it.
template <typename Describe>
void check(std::span<const Case> cases, Describe describe) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The block ends this guard's scope before the Portuguese guard is made, so the two
            // are never alive together.
            LocaleGuard en("en");
            EXPECT_EQ(describe(c.error), c.en);
        }
        {
            LocaleGuard pt("pt-BR");
            EXPECT_EQ(describe(c.error), c.pt);
        }
    }
}

TEST(DescribeError, EveryVariantAndCodeInBothLanguages) {
    // The shared rows run here and again in DescribeAuthError. A sentence changed for one mapping
    // alone fails one of the two tests and then belongs in the separate tables.
    check(kShared, describe_error);
    check(kAccountOnly, describe_error);
}

TEST(DescribeAuthError, EveryVariantAndCodeInBothLanguages) {
    check(kShared, describe_auth_error);
    check(kAuthOnly, describe_auth_error);
}

// The exact sentence is already checked in the shared table. This test looks at how it is filled
// in: the number has to be there as "10", and a leftover "%{" would mean that a placeholder
// reached the user.
TEST(DescribeError, WeakPasswordHoldsTheMinimumAndNoPlaceholder) {
    LocaleGuard en("en");
    const auto text = describe_error(CallError::weak_password());
    EXPECT_NE(text.find("10"), std::string::npos);
    EXPECT_EQ(text.find("%{"), std::string::npos);
}

// The mapping has two results, the returned CallError and what it prints on stderr, and each row
// fixes both. The diagnostic detail, such as "connection refused", appears in the printed line,
// while the returned error is only CallError::offline().
TEST(MapSyncError, EachKindAndItsLine) {
    struct MapCase {
        const char* name;
        sync::SyncError error;
        CallError expected;
        const char* line;
    };
    // An API failure keeps the service's own code: 409 with "conflict" becomes
    // of_code("conflict"), and the status is dropped. Vault failures become invalid_response,
    // except an unwritable database, which has its own variant so that the user is told about the
    // file.
    const MapCase cases[] = {
        {"api", sync::SyncError::api(409, "conflict"), CallError::of_code("conflict"), ""},
        {"network", sync::SyncError::network("connection refused"), CallError::offline(),
         "kestrava: could not reach the server: connection refused\n"},
        {"keys changed", sync::SyncError::keys_changed({}), CallError::of_code("keys_changed"), ""},
        {"invalid", sync::SyncError::invalid_response(), CallError::of_code("invalid_response"),
         "kestrava: server error: the server sent an invalid answer\n"},
        {"vault", sync::SyncError::vault(vault::VaultError::Locked), CallError::of_code("invalid_response"),
         "kestrava: server error: the vault is locked\n"},
        {"another database failure",
         sync::SyncError::vault(vault::VaultError::database("database is locked")),
         CallError::of_code("invalid_response"), "kestrava: server error: database is locked\n"},
        // The file this computer cannot write is this computer's to mend, not the service's.
        {"a vault file that cannot be written",
         sync::SyncError::vault(
             vault::VaultError::unwritable_database("attempt to write a readonly database")),
         CallError::unwritable(),
         "kestrava: the vault file cannot be written: attempt to write a readonly database\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        // The mapping has to run between the start of the capture and GetCapturedStderr, which
        // also ends it. The check is an EXPECT because leaving the loop here would keep the
        // capture open, and GoogleTest allows one stderr capture at a time.
        EXPECT_EQ(map_sync_error(c.error), c.expected);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    }
}

}  // namespace
}  // namespace kestrava::account

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "account/server.hpp"
#include "qt_app.hpp"

namespace kestrava::account {
namespace {

// Starts the work, then serves this thread's event loop until the callback fills the result or ten
// seconds pass. An empty optional means that nothing arrived, which is different from a CallResult
// holding an error, so callers check the optional first.
template <typename Work>
std::optional<CallResult<int>> run_and_wait(Work work) {
    testing_support::qt_app();
    QObject context;
    std::optional<CallResult<int>> got;
    // Taken before the work starts, so that the callback can compare its own thread with the
    // caller's. The result must arrive on the calling thread, not on the one that ran the work.
    const auto main_thread = std::this_thread::get_id();
    bool on_main = false;
    run_on_service_runtime(&context, std::move(work), [&](CallResult<int> r) {
        on_main = std::this_thread::get_id() == main_thread;
        got = std::move(r);
    });
    // No event loop is running in a plain test, so a result queued for this thread would never be
    // delivered without these processEvents calls. The timer turns a lost result into a failure
    // instead of a hang.
    QElapsedTimer timer;
    timer.start();
    while (!got && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(on_main);
    return got;
}

TEST(ServiceRuntime, ResultsReachTheCallerAndAThrowingTaskIsInternal) {
    auto value = run_and_wait([]() -> CallResult<int> { return 7; });
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, CallResult<int>(7));
    auto failure = run_and_wait([]() -> CallResult<int> { return std::unexpected(CallError::offline()); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error(), CallError::offline());
    // An exception leaving the task has to come back as an ordinary internal error through the
    // same callback. If it were swallowed, the wait would end with an empty optional and the next
    // assertion would fail.
    auto thrown = run_and_wait([]() -> CallResult<int> { throw std::runtime_error("boom"); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->error(), CallError::internal());
}

TEST(ServiceRuntime, AContextGoneBeforeTheTaskEndsDropsTheResult) {
    testing_support::qt_app();
    // Both flags cross threads: the test sets release and the task reads it, while the task sets
    // finished and the test reads it. They hold the task in the middle of its run.
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    bool applied = false;
    auto context = std::make_unique<QObject>();
    run_on_service_runtime(
        context.get(),
        [&]() -> CallResult<int> {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            finished = true;
            return 7;
        },
        [&](CallResult<int>) { applied = true; });
    // The context has to go before the task is released. In the other order the task could end
    // while the context still exists, and its result would rightly be applied.
    context.reset();
    release = true;
    QElapsedTimer timer;
    timer.start();
    while (!finished.load() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The task sets finished just before it returns, so its result may still be on the way. These
    // extra rounds give a wrongly kept result the chance to arrive and set applied.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Once the pool is idle nothing more can be posted from it, so the last processEvents call
    // would deliver anything left. It also keeps the locals that the task captured by reference
    // alive until the task is over.
    settings::stores::api_pool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(applied);
}

}  // namespace
}  // namespace kestrava::account
