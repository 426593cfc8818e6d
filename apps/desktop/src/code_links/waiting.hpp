// Verification-code links that wait until the command window can attach one to a login: the
// application global and its one writer. Main thread.
#pragma once

#include <deque>
#include <memory>
#include <string_view>

#include "command/actions/browser_link.hpp"
#include "globals/globals.hpp"

namespace kestrava::code_links {

using command::actions::CodeLink;

// First in, first out; readers look at the front. A dropped entry's secret is zeroed by its
// own buffers.
struct Waiting {
    static constexpr std::string_view kGlobalName = "kestrava::code_links::Waiting";
    std::deque<CodeLink> links;
};

// Replaces the whole queue and notifies the observers (also for an empty queue).
void set_waiting_link(globals::Globals& globals, std::deque<CodeLink> links);
// Adds links behind those still waiting, in order, and notifies the observers.
void add_waiting_links(globals::Globals& globals, std::deque<CodeLink> links);

// The command window's view of the global.
class WaitingQueue final : public command::actions::CodeLinkQueue {
  public:
    explicit WaitingQueue(globals::Globals& globals) : globals_(globals) {}
    [[nodiscard]] std::optional<CodeLink> oldest() const override;
    void drop_oldest() override;
    [[nodiscard]] std::size_t size() const override;

  private:
    globals::Globals& globals_;
};

// The queue the command window's item actions take links from; none before start-up made it.
[[nodiscard]] command::actions::CodeLinkQueue* waiting_queue(globals::Globals& globals);

// Creates the empty global.
void start_waiting_links(globals::Globals& globals);

}  // namespace kestrava::code_links
