// The application's end of the AutoFill socket: one request line and one reply line per
// connection. An accept thread hands every socket to a short admission thread (the peer check),
// each admitted connection gets its own thread that reads and parses the line, posts an event
// for the main thread and, for a fill or a pick, waits for the answer on its own one-slot
// channel and writes the reply line. A waiting pick is watched for its peer hanging up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "kestrava/autofill/messages.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/item/url.hpp"

namespace kestrava::autofill {

// The sending end of a connection's answer channel. The first answer sent is the reply; an end
// dropped without one makes the connection write "cancelled". Move-only.
class ReplySlot {
  public:
    struct Shared;
    ReplySlot() = default;
    explicit ReplySlot(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ReplySlot(ReplySlot&&) noexcept = default;
    ReplySlot& operator=(ReplySlot&& other) noexcept;
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;
    ~ReplySlot();

    // False when the receiving end has gone or an answer was already sent (then `answer` is
    // dropped, its texts zeroed).
    bool send(Answer answer);

  private:
    void drop() noexcept;
    std::shared_ptr<Shared> shared_;
};

// The receiving end, kept by the connection thread.
class ReplyReceiver {
  public:
    explicit ReplyReceiver(std::shared_ptr<ReplySlot::Shared> shared) : shared_(std::move(shared)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ~ReplyReceiver();
    // Waits with no time limit; cancelled when the sending end went without an answer.
    Answer wait();
    // Without waiting: the answer, cancelled when the sending end went without one, else none.
    std::optional<Answer> try_take();

  private:
    std::shared_ptr<ReplySlot::Shared> shared_;
};

// A fresh one-slot channel.
std::pair<ReplySlot, ReplyReceiver> make_reply_channel();

// A request as the main thread receives it.
struct PendingRequest {
    ReplySlot reply;
    std::optional<vault::Url> site;
    std::optional<PasskeyAsk> passkey;
    std::uint64_t connection = 0;
    bool code = false;
    std::optional<vault::ItemId> item;
};

namespace event {
struct Pick {
    PendingRequest request;
};
struct Fill {
    PendingRequest request;
};
struct Show {};
struct HungUp {
    std::uint64_t connection = 0;
};
}  // namespace event
using AutofillEvent = std::variant<event::Pick, event::Fill, event::Show, event::HungUp>;

// Hands an event to the main thread; false when its loop is gone (the event is then dropped).
// Called from the link's threads.
using EventPost = std::function<bool(AutofillEvent)>;

struct ServerLimits {
    std::size_t live_connections = 16;           // sockets beyond this are closed at once
    std::size_t line_bytes = 65536;              // the request line is cut here
    std::chrono::milliseconds line_time{10000};  // from accept to the whole request line
};

// Whether the process at the other end may use the link; runs on the admission thread.
using Admission = std::function<bool(int socket)>;

// The line written when the link cannot start: "kestrava: AutoFill can't reach the app: " and
// the reason.
inline constexpr std::string_view kStartFailure = "kestrava: AutoFill can't reach the app: ";

class AutofillServer {
  public:
    struct State;
    // Removes a stale file at `container`/"autofill.sock", binds there with the umask 077, sets
    // the mode 0600, listens and starts the accept thread. The error is the reason's text: "entity
    // not found" without a container, "path must be shorter than SUN_LEN" for a path of 104
    // bytes or more, else the system's description and " (os error N)".
    static std::expected<std::unique_ptr<AutofillServer>, std::string> start(
        const std::optional<std::filesystem::path>& container, Admission admit, EventPost post,
        ServerLimits limits = {});
    ~AutofillServer();  // stops accepting; connections already admitted run to their end
    AutofillServer(const AutofillServer&) = delete;
    AutofillServer& operator=(const AutofillServer&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // Connections admitted so far and sockets alive (admission, reading or waiting).
    [[nodiscard]] std::uint64_t admitted() const;
    [[nodiscard]] std::size_t live() const;

  private:
    AutofillServer(std::filesystem::path path, std::shared_ptr<State> state, std::thread accept);
    std::filesystem::path path_;
    std::shared_ptr<State> state_;
    std::thread accept_;
};

// The text of a system error as the start-up line writes it.
std::string os_error_text(int error);

}  // namespace kestrava::autofill
