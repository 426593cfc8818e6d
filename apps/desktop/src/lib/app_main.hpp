// The body of the application's main: data folder, settings, switches, single-instance lock
// and hand-over, then the UI application's event loop.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/single_instance.hpp"

namespace kestrava::lib {

// Whether crash reports may leave the machine; set from the settings before anything runs.
extern std::atomic<bool> crash_reports_on;

// What the running copy does with a message from a later copy (main thread): a launch mode
// goes to the shell (`answer_second_copy`); a link is written as a diagnostic line with its
// scheme and host only (a link may carry an account key) and goes into the opened-URLs channel.
void act_on_instance_message(const InstanceMessage& message);

// The link without user information, path, query and fragment: "kestrava://add-device?key=..."
// gives "kestrava://add-device".
std::string link_for_log(std::string_view url);

// What the program entry hands to the start-up inside the UI application: both descriptors
// or neither (no lock could be taken), and the launch mode. Destroying it closes them.
struct StartupHandoff {
    UniqueFd lock;
    UniqueFd listener;
    LaunchMode mode = LaunchMode::Normal;
};

// The receiving end of the instance channel, owned by the main thread. Messages from the
// listener thread run `act` on `receiver`'s thread; once the channel is destroyed the
// listener stops at its next message.
class InstanceChannel {
  public:
    InstanceChannel(QObject* receiver, std::function<void(InstanceMessage)> act);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts the listener thread (detached) when the hand-off holds a listener.
    void start_listener(StartupHandoff& handoff);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Runs the application; the process then ends with status 0.
int app_main(int argc, char** argv);

}  // namespace kestrava::lib
