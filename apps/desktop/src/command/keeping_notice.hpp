// The keeping notices' Accept and Decline: one answer at a time per window (`spare_key_busy`),
// the outcome shown while the window lives. Qt-free; main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account/call_error.hpp"
#include "command/command_state.hpp"

namespace kestrava::command {

using KeepingOutcome = std::expected<void, account::CallError>;
// Starts the answer (true agree) for the person and calls back with its outcome.
using KeepingStarter =
    std::function<void(bool agree, const vault::IdBytes& person, std::function<void(KeepingOutcome)> done)>;

// What the buttons read and change of the window; the window keeps it with its view, clicks
// hold it only weakly. `state` is the window's, alive as long as this record.
struct KeepingNoticeView {
    CommandState* state = nullptr;
    KeepingStarter start;
    std::function<void()> notify;                        // redraw
    std::function<void(const std::string&)> show_toast;  // the message alone
};

// A click on "home-notice-agree" (agree) or "home-notice-decline" of a keeping row: ignored
// while an answer of this window runs; otherwise marks the window busy, redraws and starts it.
void keeping_notice_clicked(const std::shared_ptr<KeepingNoticeView>& view, bool agree,
                            const HomeNoticeRow& row);

// Busy cleared; a failure's sentence, or after a decline "You declined to keep <name>'s spare
// key"; a redraw.
void show_keeping_outcome(KeepingNoticeView& view, bool agree, const HomeNoticeRow& row,
                          const KeepingOutcome& outcome);

}  // namespace kestrava::command
