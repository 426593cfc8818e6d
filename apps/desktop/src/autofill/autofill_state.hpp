// Whether the AutoFill program is turned on: the tri-state global, the one-shot channel of one
// query and its two ends. The state source answers on a worker thread (the pool stands in for
// the system's completion thread) and the answer is applied on the main thread; a query that is
// never answered changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "globals/globals.hpp"

namespace kestrava::autofill {

// No answer yet (none), off (false) or on (true). Start-up installs it empty; only the waiting
// task of a query changes it. Readers treat only on as enabled. Main thread.
struct AutofillEnabled {
    static constexpr std::string_view kGlobalName = "kestrava::autofill::AutofillEnabled";
    std::optional<bool> value;
};

// Where the enabled state is read. Runs on a worker thread; none means it never answered.
// Not installed until a state source exists on this system: then no query is made.
struct AutofillStateSource {
    static constexpr std::string_view kGlobalName = "kestrava::autofill::AutofillStateSource";
    std::function<std::optional<bool>()> read;
};

struct StateSlot;

// The sending end of one query's channel; any thread. Dropping it without a send closes the
// channel.
class StateSender {
  public:
    explicit StateSender(std::shared_ptr<StateSlot> slot) : slot_(std::move(slot)) {}
    StateSender(StateSender&&) noexcept = default;
    StateSender& operator=(StateSender&&) noexcept;
    StateSender(const StateSender&) = delete;
    StateSender& operator=(const StateSender&) = delete;
    ~StateSender();
    // Puts the byte in without waiting; dropped when the channel already holds one or is closed.
    void send(std::uint8_t byte);

  private:
    void close();
    std::shared_ptr<StateSlot> slot_;
};

// A fresh channel: the sender, and the receiving end as a callback that runs exactly once, on
// the thread that sends or closes, with the byte or none.
[[nodiscard]] StateSender make_state_channel(std::function<void(std::optional<std::uint8_t>)> on_settled);

// The completion handler's body: sends `is_enabled` as one byte (1 on, 0 off).
void autofill_state_reply(StateSender& sender, bool is_enabled);

// The waiting task's end on the main thread: a byte notifies the observers of
// `AutofillEnabled` and stores on or off; none changes nothing.
void await_autofill_state(globals::Globals& globals, std::optional<std::uint8_t> byte);

// One query: nothing unless `bundled` and a state source is installed; otherwise a fresh
// channel whose answer is carried to the main thread, and the source read through `run`
// (the "kestrava-api" pool when empty). Main thread.
void query_autofill_state(globals::Globals& globals, bool bundled,
                          const std::function<void(std::function<void()>)>& run = {});

}  // namespace kestrava::autofill
