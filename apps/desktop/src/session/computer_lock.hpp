// Locking with the computer: the notification observers only send the lock signal; its
// receiver, on the main thread, locks while lockWithComputer is on and always replaces
// `ComputerLocked`. The sleep inhibitor is held while the vault is open so that the lock runs
// before the computer sleeps.
#pragma once

#include <QObject>
#include <memory>
#include <string_view>

#include "globals/globals.hpp"
#include "kestrava/platform/lock_signals.hpp"
#include "session/one_slot_channel.hpp"

namespace kestrava::session {

// The source's inhibitor, as update_sleep_delay reaches it; absent in programs without one.
struct SleepInhibitor {
    static constexpr std::string_view kGlobalName = "kestrava::session::SleepInhibitor";
    platform::SleepDelay* delay = nullptr;
};

// One receipt of the lock signal.
void handle_computer_lock(globals::Globals& globals);

// The lock signal and its receiving loop; `lock_signal()` is the sending end the observers get.
class ComputerLockWatch final : public QObject {
  public:
    explicit ComputerLockWatch(globals::Globals& globals);
    [[nodiscard]] const std::shared_ptr<OneSlotChannel>& lock_signal() const { return signal_; }

  private:
    std::shared_ptr<OneSlotChannel> signal_;
};

// The handlers a notification source calls: `lock` sends on the watch's signal, `resumed`
// takes the inhibitor again after a wake.
[[nodiscard]] platform::LockSignalHandlers lock_signal_handlers(globals::Globals& globals,
                                                                const ComputerLockWatch& watch);

// Start-up: the watch, the D-Bus observers on the system and session buses, the inhibitor
// global, and re-checking the inhibitor whenever `LockPolicy` is replaced.
void start_lock_signals(globals::Globals& globals);
// The same on the given buses; the source belongs to `globals`.
platform::DbusLockSignals* start_lock_signals_on(globals::Globals& globals, QDBusConnection system,
                                                 QDBusConnection session);

}  // namespace kestrava::session
