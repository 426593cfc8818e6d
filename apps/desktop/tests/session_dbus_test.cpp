// Locking with the computer over real D-Bus: two private dbus-daemons, one reached as the
// system bus through DBUS_SYSTEM_BUS_ADDRESS, a stand-in logind owning org.freedesktop.login1
// and screen savers owning their names on the session bus.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QThread>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "kestrava/testing/waits.hpp"
#include "private_bus.hpp"
#include "session/computer_lock.hpp"
#include "session_fixture.hpp"

namespace kestrava::session {
namespace {

using testing_support::BusDaemon;
using testing_support::GlobalCounter;

// One round of the waits below: D-Bus signals and replies reach this thread through its event
// loop, so a plain sleep would leave them undelivered. The 10 ms pause keeps the loops from
// spinning.
void serve_events_a_moment() {
    QCoreApplication::processEvents();
    QThread::msleep(10);
}

// Runs the events up to the scaled `ms` until `done` holds.
bool wait_until(const std::function<bool()>& done, int ms = 5000,
                std::source_location where = std::source_location::current()) {
    return testing_support::wait_until_between(
        [&] {
            // Events are served before the condition is read, so each check also sees what was
            // queued up to that moment.
            QCoreApplication::processEvents();
            return done();
        },
        std::chrono::milliseconds(ms), serve_events_a_moment, {}, where);
}

// Lets whatever is on its way arrive for `ms`, then reports nothing more: for what must not come.
void settle(int ms = 400) {
    // Unlike wait_until, this takes `ms` as it stands and has no early way out, so a test pays the
    // full time. The last processEvents picks up what came in during the final 10 ms sleep.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) serve_events_a_moment();
    QCoreApplication::processEvents();
}

// GetSessionByPID answers with this path and the tests emit the session's signals from it, so both
// sides have to use the one constant.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

}  // namespace

// The login manager as far as the session needs it: the session by pid and the sleep
// inhibitor, whose far end tells when every copy of it was closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    ~FakeLogind() override {
        if (held_end_ >= 0) close(held_end_);
    }
    // True while some copy of the handed-out descriptor is open.
    bool inhibitor_held() const {
        // The pipe carries no data, so poll with a zero timeout returns 0 while a write end is
        // open somewhere. Once the last one closes, the hang-up makes it return 1, and this turns
        // false. Before the first Inhibit there is no pipe, and the answer is false.
        if (held_end_ < 0) return false;
        pollfd p{held_end_, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }
    int inhibit_calls = 0;
    QString last_mode;

  public slots:
    // The pid is ignored: whoever asks gets the same session.
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&,
                                    const QString& mode) {
        ++inhibit_calls;
        last_mode = what + ":" + mode;
        // The read end of an earlier call is dropped here, so inhibitor_held speaks for the latest
        // descriptor handed out.
        if (held_end_ >= 0) close(held_end_);
        int ends[2];
        if (pipe(ends) != 0) return {};
        held_end_ = ends[0];
        QDBusUnixFileDescriptor handed(ends[1]);  // a copy goes out; ours closes now
        // QDBusUnixFileDescriptor duplicates what it is given. Were this end left open, the pipe
        // would not hang up when the application lets go, and inhibitor_held would stay true.
        close(ends[1]);
        return handed;
    }

  private:
    int held_end_ = -1;
};

namespace {

class DbusComputerLock : public testing_support::SessionTest {
  protected:
    static void SetUpTestSuite() {
        system_bus = new BusDaemon();
        session_bus = new BusDaemon();
    }
    static void TearDownTestSuite() {
        delete system_bus;
        delete session_bus;
    }

    void SetUp() override {
        SessionTest::SetUp();
        if (system_bus->address().empty() || session_bus->address().empty())
            GTEST_SKIP() << "dbus-daemon did not start";
        // Has to be set before the connection to SystemBus below, which takes its address from
        // this variable.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus->address().c_str(), 1);
        // Qt keeps connections by name for the whole process and returns the existing one for a
        // known name. The counter gives the first test "logind-1" and the second "logind-2".
        const QString tag = QString::number(++connections);
        // The stand-in reaches its system bus the way the application does: through the variable.
        system = QDBusConnection::connectToBus(QDBusConnection::SystemBus, "app-system-" + tag);
        session = QDBusConnection::connectToBus(QString::fromStdString(session_bus->address()),
                                                "app-session-" + tag);
        logind_bus =
            QDBusConnection::connectToBus(QString::fromStdString(system_bus->address()), "logind-" + tag);
        saver_bus =
            QDBusConnection::connectToBus(QString::fromStdString(session_bus->address()), "saver-" + tag);
        ASSERT_TRUE(system.isConnected() && session.isConnected() && logind_bus.isConnected() &&
                    saver_bus.isConnected());
        // The object and the names are in place before the lock source starts, so its first
        // question about the session finds somebody to answer.
        ASSERT_TRUE(
            logind_bus.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(logind_bus.registerService("org.freedesktop.login1"));
        ASSERT_TRUE(saver_bus.registerService("org.freedesktop.ScreenSaver"));
        ASSERT_TRUE(saver_bus.registerService("org.gnome.ScreenSaver"));

        source = start_lock_signals_on(*globals, system, session);
        bool found = false;
        QObject::connect(source, &platform::DbusLockSignals::session_found, [&found] { found = true; });
        // Until the session is known, a test's signals could go out before the source is ready for
        // them, so no test body starts earlier.
        ASSERT_TRUE(wait_until([&] { return found; }));
        EXPECT_EQ(source->session_path(), kSessionPath);
        computer_locked = std::make_unique<GlobalCounter>(*globals, ComputerLocked::kGlobalName);
    }
    void TearDown() override {
        // The counter was made on the globals, so it goes while they still exist.
        computer_locked.reset();
        SessionTest::TearDown();  // drops the globals and with them the stand-in
        for (auto* c : {&system, &session, &logind_bus, &saver_bus}) {
            // The name is copied first because the emptied handle no longer knows it. The handle
            // is emptied because a connection stays open as long as some QDBusConnection refers to
            // it.
            const QString name = c->name();
            *c = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(name);
        }
    }

    // The policy is set first, so the vault opens under it. May be called again after a lock, with
    // a new vault each time. A failed ASSERT here leaves this helper, not the calling test.
    void open_vault(bool lock_with_computer) {
        globals->set(LockPolicy{std::chrono::seconds(3600), lock_with_computer});
        adopt_account_items(*globals, make_vault(), {1'750'000'000'000, std::chrono::seconds(2000)});
        ASSERT_TRUE(current().vault);
    }
    // Path, interface and name are free to choose, but the daemon stamps the sender from `bus`.
    // That lets the same helper play the owner of a name and an impostor. send() does not wait for
    // delivery, so callers follow it with wait_until or settle.
    void emit_from(QDBusConnection& bus, const QString& path, const QString& interface_name,
                   const QString& name, const QVariantList& args) {
        auto message = QDBusMessage::createSignal(path, interface_name, name);
        message.setArguments(args);
        ASSERT_TRUE(bus.send(message));
    }
    // As logind sends it: true just before the computer sleeps, false after it wakes.
    void prepare_for_sleep(bool starting) {
        emit_from(logind_bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                  {starting});
    }

    static inline BusDaemon* system_bus = nullptr;
    static inline BusDaemon* session_bus = nullptr;
    static inline int connections = 0;
    // QDBusConnection has no default constructor; an empty name gives an unconnected placeholder
    // until SetUp.
    QDBusConnection system{QString()};
    QDBusConnection session{QString()};
    QDBusConnection logind_bus{QString()};
    QDBusConnection saver_bus{QString()};
    FakeLogind logind;
    platform::DbusLockSignals* source = nullptr;
    std::unique_ptr<GlobalCounter> computer_locked;
};

TEST_F(DbusComputerLock, SleepFromTheLoginManagerLocksAndReleasesTheInhibitor) {
    open_vault(true);
    ASSERT_TRUE(wait_until([&] { return logind.inhibitor_held() && source->holds_sleep_delay(); }));
    EXPECT_EQ(logind.last_mode, "sleep:delay");
    prepare_for_sleep(true);
    ASSERT_TRUE(wait_until([&] { return !current().vault; }));
    EXPECT_EQ(computer_locked->count, 1);
    EXPECT_TRUE(wait_until([&] { return !logind.inhibitor_held(); }));
    // Waking is no reason to lock, and with the vault locked nothing is held again.
    prepare_for_sleep(false);
    settle();
    EXPECT_EQ(computer_locked->count, 1);
    EXPECT_FALSE(logind.inhibitor_held());
}

TEST_F(DbusComputerLock, SleepWithLockWithComputerOffKeepsTheVaultOpen) {
    open_vault(false);
    prepare_for_sleep(true);
    // The count shows that the signal arrived, so the open vault below is the policy's doing and
    // not a signal still on its way.
    ASSERT_TRUE(wait_until([&] { return computer_locked->count == 1; }));
    EXPECT_TRUE(current().vault);
    EXPECT_FALSE(logind.inhibitor_held());
    // Turning the setting on takes the inhibitor, since the vault is open.
    globals->set(LockPolicy{std::chrono::seconds(3600), true});
    EXPECT_TRUE(wait_until([&] { return logind.inhibitor_held(); }));
}

TEST_F(DbusComputerLock, TheSameSignalFromAnotherSenderChangesNothing) {
    open_vault(true);
    const std::string address = system_bus->address();
    // A separate client that does not own the name sends a perfect copy of the signal.
    const std::string command = "dbus-send --address='" + address +
                                "' --type=signal /org/freedesktop/login1 "
                                "org.freedesktop.login1.Manager.PrepareForSleep boolean:true";
    // dbus-send is a process of its own; the connections below repeat the attempt from inside this
    // one, for the session's Lock and a screen saver too.
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto impostor = QDBusConnection::connectToBus(QString::fromStdString(address), "impostor");
    emit_from(impostor, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
              {true});
    emit_from(impostor, kSessionPath, "org.freedesktop.login1.Session", "Lock", {});
    auto fake_saver =
        QDBusConnection::connectToBus(QString::fromStdString(session_bus->address()), "fake-saver");
    emit_from(fake_saver, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
              {true});
    settle(800);
    EXPECT_TRUE(current().vault);
    EXPECT_EQ(computer_locked->count, 0);
    QDBusConnection::disconnectFromBus("impostor");
    QDBusConnection::disconnectFromBus("fake-saver");
    // The owner's signal still gets through.
    prepare_for_sleep(true);
    // This also shows that the source was listening all along, so the quiet above came from the
    // senders being refused.
    EXPECT_TRUE(wait_until([&] { return !current().vault; }));
}

TEST_F(DbusComputerLock, ScreenSaverActiveTrueLocksAndFalseDoesNot) {
    struct Case {
        const char* name;
        const char* path;
        const char* interface_name;
    };
    const Case cases[] = {
        {"freedesktop", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
        {"GNOME", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_vault(true);
        // The count runs on across the cases: it is 0 before the first and 1 before the second, so
        // each is held to its own increase.
        const int before = computer_locked->count;
        emit_from(saver_bus, c.path, c.interface_name, "ActiveChanged", {false});
        settle();
        EXPECT_TRUE(current().vault);
        EXPECT_EQ(computer_locked->count, before);
        emit_from(saver_bus, c.path, c.interface_name, "ActiveChanged", {true});
        EXPECT_TRUE(wait_until([&] { return !current().vault; }));
        EXPECT_EQ(computer_locked->count, before + 1);
    }
}

TEST_F(DbusComputerLock, TheSessionsLockAndActiveTurningFalseLock) {
    open_vault(true);
    const QVariantMap still_active{{"Active", true}};
    // The arguments are those of the standard PropertiesChanged: the interface, the changed
    // values, and the names of invalidated properties, here none.
    emit_from(logind_bus, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
              {QStringLiteral("org.freedesktop.login1.Session"), still_active, QStringList()});
    settle();
    EXPECT_TRUE(current().vault);
    const QVariantMap switched_away{{"Active", false}};
    emit_from(logind_bus, kSessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
              {QStringLiteral("org.freedesktop.login1.Session"), switched_away, QStringList()});
    EXPECT_TRUE(wait_until([&] { return !current().vault; }));

    open_vault(true);
    emit_from(logind_bus, kSessionPath, "org.freedesktop.login1.Session", "Lock", {});
    EXPECT_TRUE(wait_until([&] { return !current().vault; }));
    // One for Active turning false and one for Lock; the earlier Active true added nothing.
    EXPECT_EQ(computer_locked->count, 2);
}

}  // namespace
}  // namespace kestrava::session

#include "session_dbus_test.moc"
