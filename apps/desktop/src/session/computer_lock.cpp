// The lock signal's receiver and the start-up of the system observers.
#include "session/computer_lock.hpp"

#include <QDBusConnection>

#include "globals/app_globals.hpp"
#include "session/session.hpp"

namespace kestrava::session {

void handle_computer_lock(globals::Globals& globals) {
    const auto& policy = globals.get<LockPolicy>();
    // Locking needs both the setting and an open vault, but the two steps below run either way, so
    // `ComputerLocked` is replaced on a signal that locked nothing too.
    if (policy.lock_with_computer && globals.get<Session>().vault) lock_session(globals);
    globals.set(ComputerLocked{});
    // Whatever happened, the sleep that may be waiting on us must not wait any longer.
    update_sleep_delay(globals);
}

ComputerLockWatch::ComputerLockWatch(globals::Globals& globals)
    : QObject(&globals), signal_(std::make_shared<OneSlotChannel>(nullptr, std::chrono::milliseconds(0))) {
    // The watch is the connection's context, so the handler runs on the watch's thread, whichever
    // thread sent the signal. The zero gap set above means a second signal is not held back after
    // the first.
    connect(signal_.get(), &OneSlotChannel::received, this, [&globals] { handle_computer_lock(globals); });
}

// `lock` copies the shared pointer rather than referring to the watch, so the channel stays valid
// for as long as the handlers exist.
platform::LockSignalHandlers lock_signal_handlers(globals::Globals& globals, const ComputerLockWatch& watch) {
    return {
        .lock = [signal = watch.lock_signal()] { signal->send(); },
        .resumed = [&globals] { update_sleep_delay(globals); },
    };
}

void start_lock_signals(globals::Globals& globals) {
    (void)start_lock_signals_on(globals, QDBusConnection::systemBus(), QDBusConnection::sessionBus());
}

platform::DbusLockSignals* start_lock_signals_on(globals::Globals& globals, QDBusConnection system,
                                                 QDBusConnection session) {
    // Neither object is deleted by hand: `globals` is the parent of both and destroys them.
    auto* watch = new ComputerLockWatch(globals);
    auto* source = new platform::DbusLockSignals(std::move(system), std::move(session),
                                                 lock_signal_handlers(globals, *watch), &globals);
    source->start();
    // This pointer does not own the source.
    globals.set(SleepInhibitor{source});
    // `changed` reports globals by name, hence the filter. With `source` as the context, the
    // connection ends when the source is destroyed.
    QObject::connect(&globals, &globals::Globals::changed, source, [&globals](const QString& name) {
        if (name ==
            QLatin1StringView(LockPolicy::kGlobalName.data(), qsizetype(LockPolicy::kGlobalName.size()))) {
            update_sleep_delay(globals);
        }
    });
    return source;
}

}  // namespace kestrava::session
