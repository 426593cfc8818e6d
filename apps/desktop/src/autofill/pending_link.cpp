/*
 * Applies the events of the link to one waiting request and lets the user's choice of an item
 * answer it. A pick becomes the waiting request, replacing an older one, while a fill is turned
 * down at once with a locked answer. The reply slot travels inside the request, so resetting or
 * replacing the request also gives up its hold on the reply. A choice that can't be answered yet
 * puts the request back with the item remembered, and a later retry goes through the same
 * answering path once the vault is open.
 */
#include "autofill/pending_link.hpp"

namespace kestrava::autofill {

namespace {

class SlotChannel final : public command::autofill_answer::ReplyChannel {
  public:
    explicit SlotChannel(ReplySlot slot) : slot_(std::move(slot)) {}
    bool send(command::autofill_answer::AutofillAnswer answer) override {
        // Both variants carry the same answers but are different types, so the held alternative is
        // unpacked and wrapped again as the link's `Answer`.
        return slot_.send(std::visit([](auto&& a) { return Answer{std::move(a)}; }, std::move(answer)));
    }

  private:
    ReplySlot slot_;
};

void call(const std::function<void()>& f) {
    if (f) f();
}

}  // namespace

AutofillRequest autofill_request(PendingRequest request) {
    AutofillRequest out;
    out.code = request.code;
    out.passkey = std::move(request.passkey);
    out.reply = std::make_shared<SlotChannel>(std::move(request.reply));
    out.site = std::move(request.site);
    out.connection = request.connection;
    out.item = request.item;
    return out;
}

void handle_autofill_event(AutofillEvent event, PendingAutofill& pending, const LinkActions& actions) {
    if (auto* pick = std::get_if<event::Pick>(&event)) {
        // Copied first, because the request is moved from before the site is used.
        const std::optional<vault::Url> site = pick->request.site;
        pending.request.reset();  // the older request's connection answers "cancelled"
        pending.request = autofill_request(std::move(pick->request));
        call(actions.pending_changed);
        if (site && actions.set_requested_site) actions.set_requested_site(*site);
        call(actions.bring_forward);
    } else if (auto* fill = std::get_if<event::Fill>(&event)) {
        // Without the system's own picker between the asker and the vault, a fill never answers
        // by itself: the program then asks through a pick, which waits for the user.
        (void)fill->request.reply.send(LockedAnswer{});
    } else if (std::holds_alternative<event::Show>(event)) {
        if (!pending.request) return;
        if (pending.request->site && actions.set_requested_site)
            actions.set_requested_site(*pending.request->site);
        call(actions.bring_forward);
    } else if (auto* hung = std::get_if<event::HungUp>(&event)) {
        // Compared by connection, so a late hang-up of a replaced request leaves the newer one
        // waiting: with connection 7 pending, a hang-up of 5 removes nothing.
        if (pending.request && pending.request->connection == hung->connection) pending.request.reset();
        call(actions.pending_changed);
    }
}

bool answer_chosen_item(PendingAutofill& pending, const vault::ItemId& item, const LinkActions& actions) {
    if (!pending.request || !actions.answer) return false;
    // Taken out before the action runs, so nothing is pending while it works; a refusal puts the
    // same request back below.
    AutofillRequest request = std::move(*pending.request);
    pending.request.reset();
    if (actions.answer(request, item)) {
        call(actions.pending_changed);
        return true;
    }
    request.chosen = item;
    pending.request = std::move(request);
    call(actions.pending_changed);
    return false;
}

void retry_chosen_item(PendingAutofill& pending, const LinkActions& actions) {
    if (!pending.request || !pending.request->chosen) return;
    if (!actions.vault_open || !actions.vault_open()) return;
    // A copy, since answering moves the request, and the chosen item inside it, out of `pending`.
    const vault::ItemId item = *pending.request->chosen;
    if (!answer_chosen_item(pending, item, actions)) return;
    if (actions.mark_used) actions.mark_used(item);
    call(actions.hide_app);
}

}  // namespace kestrava::autofill
