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
// A link to open (main thread): written as a diagnostic line with its source, scheme and host
// only (a link may carry an account key), then put into the opened-URLs channel.
void open_link(vault::SecretString url, LinkSource source);

// What the running copy does with a message from a later copy (main thread): a launch mode
// goes to the shell (`answer_second_copy`); a link goes to open_link as from a second copy.
void act_on_instance_message(InstanceMessage message);

// What a diagnostic line may show of a link: the scheme and host of a link of the form
// scheme "://" host [ "/" | "?" | "#" ...] with a plain host ("kestrava://add-device?key=..."
// gives "kestrava://add-device"); for anything else the fixed word kUnclearLink, never text
// taken from it.
inline constexpr std::string_view kUnclearLink = "(a link that does not parse)";
std::string link_for_log(std::string_view url);

// Copies the first "kestrava:" argument into a zeroing buffer and overwrites the bytes of
// every such argument in place, so that no link (which may carry an account key) stays in
// the process's command line for other local users to read. Call first thing in main.
std::optional<vault::SecretString> take_link_arguments(int argc, char** argv);

// With the switch "--link-on-stdin" (how kestrava-open starts the program): the link read from
// standard input into a zeroing buffer, line ends dropped; none when it is not a kestrava: link
// or is longer than kMaxLinkBytes. Blocks until standard input ends.
std::optional<vault::SecretString> read_link_from_stdin();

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

// Runs the application; the process then ends with status 0, or 1 when the data folder
// cannot be kept private.
int app_main(int argc, char** argv);

}  // namespace kestrava::lib
