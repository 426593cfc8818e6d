// The main thread's half of the AutoFill link: what each event of the link's threads does to
// the one waiting request. Any program of this user can ask, so nothing is answered without a
// choice of the user in the command window: a fill is always answered "locked", and a pick
// (also one naming an item) waits for Enter on an item. Qt-free; the start-up wires the actions.
#pragma once

#include <functional>
#include <memory>

#include "command/autofill_answer/autofill_answer.hpp"
#include "kestrava/autofill/server.hpp"

namespace kestrava::autofill {

using command::autofill_answer::AutofillRequest;
using command::autofill_answer::PendingAutofill;

struct LinkActions {
    std::function<bool()> vault_open;
    // Builds the answer from the item and sends it on the request's own channel.
    std::function<bool(const AutofillRequest&, const vault::ItemId&)> answer;
    std::function<void(const vault::ItemId&)> mark_used;
    std::function<void()> hide_app;
    std::function<void()> bring_forward;
    std::function<void(const vault::Url&)> set_requested_site;
    std::function<void()> pending_changed;  // the global's observers
};

// The link's request as the command window's answer code takes it: its reply slot behind the
// answer channel interface, dropped (and so "cancelled") with the last copy of the request.
[[nodiscard]] AutofillRequest autofill_request(PendingRequest request);

// One event, handled completely.
void handle_autofill_event(AutofillEvent event, PendingAutofill& pending, const LinkActions& actions);

// The user pressed Enter on `item` while a request waits: true when it answered. An item that
// cannot answer yet is remembered as chosen and the request keeps waiting.
bool answer_chosen_item(PendingAutofill& pending, const vault::ItemId& item, const LinkActions& actions);

// After a change of the session: a request whose chosen item could not answer before is tried
// again with that item while the vault is open (for example once codes were added to it).
void retry_chosen_item(PendingAutofill& pending, const LinkActions& actions);

}  // namespace kestrava::autofill
