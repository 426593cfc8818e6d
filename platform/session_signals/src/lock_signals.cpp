// The logind and screen-saver subscriptions and the sleep inhibitor.
#include "kestrava/platform/lock_signals.hpp"

#include <unistd.h>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kestrava::platform {

namespace {

const QString kLogin1 = QStringLiteral("org.freedesktop.login1");
const QString kLogin1Path = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSession = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// The screen savers that announce a locked screen, each under its own name and interface.
const char* const kScreenSavers[] = {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"};

}  // namespace

DbusLockSignals::DbusLockSignals(QDBusConnection system, QDBusConnection session, LockSignalHandlers handlers,
                                 QObject* parent)
    : QObject(parent),
      system_(std::move(system)),
      session_(std::move(session)),
      handlers_(std::move(handlers)) {}

DbusLockSignals::~DbusLockSignals() = default;

void DbusLockSignals::start() {
    // Subscribing by service name makes Qt and the bus deliver only what the name's current
    // owner sends, so another client cannot lock (or fake a sleep) by sending the same signal.
    system_.connect(kLogin1, kLogin1Path, kManager, QStringLiteral("PrepareForSleep"), this,
                    SLOT(prepare_for_sleep(bool)));
    for (const char* name : kScreenSavers) {
        const QString service = QString::fromLatin1(name);
        session_.connect(service, QString(), service, QStringLiteral("ActiveChanged"), this,
                         SLOT(screen_saver_active(bool)));
    }
    auto call =
        QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSessionByPID"));
    call << static_cast<uint>(::getpid());
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isValid()) {
            subscribe_session(reply.value().path());
        } else {
            ask_session_by_id();
        }
    });
}

// A process started outside the user's session (a service, a terminal of another seat) has
// no session by its pid; the session named by the environment is the next best.
void DbusLockSignals::ask_session_by_id() {
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    if (id.isEmpty()) return;
    auto call = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("GetSession"));
    call << id;
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isValid()) subscribe_session(reply.value().path());
    });
}

void DbusLockSignals::subscribe_session(const QString& path) {
    session_path_ = path;
    system_.connect(kLogin1, path, kSession, QStringLiteral("Lock"), this, SLOT(session_lock()));
    system_.connect(kLogin1, path, kProperties, QStringLiteral("PropertiesChanged"), this,
                    SLOT(session_properties_changed(QString, QVariantMap, QStringList)));
    emit session_found();
}

void DbusLockSignals::prepare_for_sleep(bool starting) {
    if (!starting) {
        if (handlers_.resumed) handlers_.resumed();
        return;
    }
    if (handlers_.lock) handlers_.lock();
}

void DbusLockSignals::session_lock() {
    if (handlers_.lock) handlers_.lock();
}

void DbusLockSignals::session_properties_changed(const QString& interface_name, const QVariantMap& changed,
                                                 const QStringList&) {
    if (interface_name != kSession) return;
    const auto active = changed.find(QStringLiteral("Active"));
    if (active == changed.end() || active->toBool()) return;
    if (handlers_.lock) handlers_.lock();
}

void DbusLockSignals::screen_saver_active(bool active) {
    if (active && handlers_.lock) handlers_.lock();
}

void DbusLockSignals::hold_sleep_delay(bool hold) {
    want_inhibitor_ = hold;
    if (!hold) {
        inhibitor_ = QDBusUnixFileDescriptor();  // closing our copy releases the inhibitor
        return;
    }
    if (inhibitor_.isValid() || inhibit_pending_) return;
    auto call = QDBusMessage::createMethodCall(kLogin1, kLogin1Path, kManager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Kestrava")
         << QStringLiteral("Lock the vault before the computer sleeps") << QStringLiteral("delay");
    inhibit_pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(system_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        inhibit_pending_ = false;
        QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        // A release asked for while the call was under way wins: the descriptor is dropped.
        if (reply.isValid() && want_inhibitor_) inhibitor_ = reply.value();
    });
}

}  // namespace kestrava::platform
