// Notifications that the computer is about to sleep, the user session was switched away or
// the screen locked, heard from logind and the screen savers over D-Bus, and logind's sleep
// inhibitor in delay mode, which lets the vault lock before the computer sleeps. Signals are
// heard only from the owner of each well-known name. Main thread.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace kestrava::platform {

struct LockSignalHandlers {
    // Sleep, a switched-away session or a locked screen; must only send a signal.
    std::function<void()> lock;
    // The computer woke; never a reason to lock.
    std::function<void()> resumed;
};

// What the session asks of the signal source besides the notifications.
class SleepDelay {
  public:
    virtual ~SleepDelay() = default;
    // Holds (true) or releases (false) the inhibitor that delays sleep. Main thread.
    virtual void hold_sleep_delay(bool hold) = 0;
};

class DbusLockSignals final : public QObject, public SleepDelay {
    Q_OBJECT
  public:
    // `system` carries logind, `session` the screen savers. Nothing is heard before start().
    DbusLockSignals(QDBusConnection system, QDBusConnection session, LockSignalHandlers handlers,
                    QObject* parent = nullptr);
    ~DbusLockSignals() override;

    // Subscribes to the notifications and looks up this process's logind session without
    // blocking; `session_found` follows once its signals are heard too.
    void start();
    void hold_sleep_delay(bool hold) override;

    // Whether an inhibitor is held at this moment.
    [[nodiscard]] bool holds_sleep_delay() const { return inhibitor_.isValid(); }
    [[nodiscard]] QString session_path() const { return session_path_; }

  signals:
    void session_found();

  private slots:
    void prepare_for_sleep(bool starting);
    void session_lock();
    void session_properties_changed(const QString& interface_name, const QVariantMap& changed,
                                    const QStringList& invalidated);
    void screen_saver_active(bool active);

  private:
    void subscribe_session(const QString& path);
    void ask_session_by_id();

    QDBusConnection system_;
    QDBusConnection session_;
    LockSignalHandlers handlers_;
    QString session_path_;
    QDBusUnixFileDescriptor inhibitor_;
    bool want_inhibitor_ = false;
    bool inhibit_pending_ = false;
};

// The test double: records what the session asked for.
class RecordingSleepDelay final : public SleepDelay {
  public:
    void hold_sleep_delay(bool hold) override {
        held = hold;
        ++calls;
    }
    bool held = false;
    int calls = 0;
};

}  // namespace kestrava::platform
