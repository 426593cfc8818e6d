// The body of the application's main: data folder, settings, switches, single-instance lock
// and hand-over, then the UI application's event loop.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "instance/single_instance.hpp"

namespace kestrava::lib {

// Where a link came from, as the diagnostic line says.
enum class LinkSource : std::uint8_t { CommandLine, SecondCopy };
// One launch's links to open (main thread): written as one diagnostic line with their source
// and each link's scheme and host only (a link may carry an account key), then put into the
// opened-URLs channel as one batch.
void open_links(instance::LinkBatch links, LinkSource source);

// What the running copy does with a message from a later copy (main thread): a launch mode
// goes to the shell (`answer_second_copy`); a batch goes to open_links as from a second copy.
void act_on_instance_message(instance::InstanceMessage message);

// Copies every link argument (`is_link_argument`), in order, into zeroing buffers and
// overwrites its bytes in place, so that no link (which may carry an account key or a
// one-time-code secret) stays in the process's command line for other local users to read.
// Call first thing in main.
instance::LinkBatch take_link_arguments(int argc, char** argv);

// With the switch "--link-on-stdin" (how kestrava-open starts the program): the links read
// from standard input, one a line, into zeroing buffers; lines that are no link argument are
// left out, and reading stops past kMaxBatchBytes plus the line ends of kMaxBatchLinks lines
// (the bounds are then checked where the batch goes on). Blocks until standard input ends.
instance::LinkBatch read_links_from_stdin();

// What the program entry hands to the start-up inside the UI application: both descriptors
// or neither (no lock could be taken), and the launch mode. Destroying it closes them.
struct StartupHandoff {
    instance::UniqueFd lock;
    instance::UniqueFd listener;
    instance::LaunchMode mode = instance::LaunchMode::Normal;
};

// The receiving end of the instance channel, owned by the main thread. Messages from the
// listener thread run `act` on `receiver`'s thread; once the channel is destroyed the
// listener stops at its next message.
class InstanceChannel {
  public:
    InstanceChannel(QObject* receiver, std::function<void(instance::InstanceMessage)> act);
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Starts the listener thread (detached) when the hand-off holds a listener.
    void start_listener(StartupHandoff& handoff);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Runs one message report's upload on the "kestrava-api" pool (the crash-report client's
// background for `report_message`); returns at once.
void run_report_on_api_pool(std::function<void()> job);

// Runs the application; the process then ends with status 0, or 1 when the data folder
// cannot be kept private.
int app_main(int argc, char** argv);

}  // namespace kestrava::lib
