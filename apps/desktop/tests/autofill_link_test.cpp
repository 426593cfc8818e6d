// The main thread's handling of AutoFill requests: one waiting pick, answers only after the
// user's Enter, fills always "locked", hang-ups and retries after session changes.
#include <gtest/gtest.h>

#include <map>

#include "autofill/pending_link.hpp"

namespace kestrava::autofill {
namespace {

// Drives the functions that handle AutoFill events directly, with no thread or window. World plays
// the vault and the application: its callbacks read `open` and `has_code` at the moment they are
// called, so a test changes the vault by assigning those members and then calls the function under
// test. post() sends in a request holding one end of a fresh reply channel and returns the other
// end, and kind() turns what try_take() finds there into a word to compare.
vault::ItemId id(std::uint8_t n) {
    vault::ItemId out;
    out.bytes[15] = n;
    return out;
}

// A vault in miniature: which items can answer which kind of request, and whether it is open.
struct World {
    bool open = true;
    // A missing key means the vault has no such login, while a key with false means a login that
    // can give a password but no code.
    std::map<vault::ItemId, bool> has_code;  // logins, with or without code settings
    int forward = 0, hidden = 0, changed = 0;
    std::vector<vault::ItemId> used;
    std::optional<std::string> site;
    PendingAutofill pending;
    LinkActions actions;

    // The callbacks capture `this`, so a World has to stay where it was built: a copy's actions
    // would still change the first one.
    World() {
        actions.vault_open = [this] { return open; };
        actions.answer = [this](const AutofillRequest& r, const vault::ItemId& item) {
            // A refusal returns before the reply is touched, so the same request can still be
            // answered later. contains() has to come before the lookup, because operator[] would
            // add the unknown item as a login.
            if (!open || !has_code.contains(item) || (r.code && !has_code[item])) return false;
            if (r.code) return r.reply->send(command::autofill_answer::CodeAnswer{"123456"});
            return r.reply->send(command::autofill_answer::PasswordAnswer{"me", "pw"});
        };
        actions.mark_used = [this](const vault::ItemId& item) { used.push_back(item); };
        actions.hide_app = [this] { ++hidden; };
        actions.bring_forward = [this] { ++forward; };
        actions.set_requested_site = [this](const vault::Url& url) {
            site = std::string(url.origin().view());
        };
        actions.pending_changed = [this] { ++changed; };
    }

    // Posts a request like the connection thread does; gives its receiving end.
    ReplyReceiver post(bool pick, std::uint64_t number, std::optional<vault::ItemId> item = {},
                       bool code = false) {
        auto [slot, receiver] = make_reply_channel();
        PendingRequest r;
        r.reply = std::move(slot);
        r.connection = number;
        r.item = item;
        r.code = code;
        r.site = vault::parse_url("https://example.com/");
        if (pick)
            handle_autofill_event(event::Pick{std::move(r)}, pending, actions);
        else
            handle_autofill_event(event::Fill{std::move(r)}, pending, actions);
        return std::move(receiver);
    }
};

std::string kind(const std::optional<Answer>& a) {
    if (!a) return "waiting";
    // The numbers are positions in the Answer variant, so reordering its alternatives changes what
    // these words mean.
    switch (a->index()) {
        case 0:
            return "password";
        case 2:
            return "code";
        case 3:
            return "locked";
        case 4:
            return "cancelled";
        default:
            return "other";
    }
}

TEST(AutofillPending, SecondPickCancelsTheFirstAndSurvivesItsHangUp) {
    World w;
    auto first = w.post(true, 1);
    auto second = w.post(true, 2);
    EXPECT_EQ(kind(first.try_take()), "cancelled");
    EXPECT_EQ(kind(second.try_take()), "waiting");
    // This hang-up arrives after connection 1 was already replaced. It has to be matched by
    // connection number, or it would cancel the pick of connection 2.
    handle_autofill_event(event::HungUp{1}, w.pending, w.actions);
    ASSERT_TRUE(w.pending.request);
    EXPECT_EQ(w.pending.request->connection, 2u);
    handle_autofill_event(event::HungUp{2}, w.pending, w.actions);
    EXPECT_FALSE(w.pending.request);
    EXPECT_EQ(kind(second.try_take()), "cancelled");
}

TEST(AutofillPending, NamedItemWaitsForEnterWhileUnlocked) {
    World w;
    w.has_code[id(1)] = false;
    auto r = w.post(true, 1, id(1));
    EXPECT_EQ(kind(r.try_take()), "waiting");  // nothing sent by itself
    EXPECT_EQ(w.forward, 1);
    EXPECT_EQ(w.site, "https://example.com");
    ASSERT_TRUE(w.pending.request);
    EXPECT_EQ(w.pending.request->item, id(1));  // the window lists it first
    EXPECT_TRUE(answer_chosen_item(w.pending, id(1), w.actions));
    EXPECT_EQ(kind(r.try_take()), "password");
    EXPECT_FALSE(w.pending.request);
}

TEST(AutofillPending, FillIsAlwaysLocked) {
    for (const bool open : {true, false}) {
        World w;
        w.open = open;
        // The item exists and has codes, so with the vault open nothing but the request being a
        // fill can explain the "locked" answer.
        w.has_code[id(1)] = true;
        auto r = w.post(false, 1, id(1));
        EXPECT_EQ(kind(r.try_take()), "locked");
        EXPECT_EQ(w.forward, 0);
        EXPECT_FALSE(w.pending.request);
    }
}

TEST(AutofillPending, PickWhileLockedIsAnsweredAfterUnlockAndEnterOnly) {
    World w;
    w.open = false;
    w.has_code[id(1)] = false;
    auto r = w.post(true, 1, id(1));
    EXPECT_EQ(w.forward, 1);
    w.open = true;
    retry_chosen_item(w.pending, w.actions);  // the unlock alone answers nothing
    EXPECT_EQ(kind(r.try_take()), "waiting");
    w.open = false;
    retry_chosen_item(w.pending, w.actions);  // locking keeps it
    ASSERT_TRUE(w.pending.request);
    w.open = true;
    EXPECT_TRUE(answer_chosen_item(w.pending, id(1), w.actions));
    EXPECT_EQ(kind(r.try_take()), "password");
}

TEST(AutofillPending, CodeRequestAnsweredOnceCodesAreAddedAfterEnter) {
    World w;
    w.has_code[id(1)] = false;
    auto r = w.post(true, 1, id(1), true);
    EXPECT_FALSE(answer_chosen_item(w.pending, id(1), w.actions));
    EXPECT_EQ(kind(r.try_take()), "waiting");
    retry_chosen_item(w.pending, w.actions);  // a change without codes: still waiting
    EXPECT_EQ(kind(r.try_take()), "waiting");
    w.has_code[id(1)] = true;
    retry_chosen_item(w.pending, w.actions);
    EXPECT_EQ(kind(r.try_take()), "code");
    // The answer was tried three times, once on Enter and twice on retry, but only the attempt
    // that sent something may mark the item used and hide the application.
    EXPECT_EQ(w.used, std::vector<vault::ItemId>{id(1)});
    EXPECT_EQ(w.hidden, 1);
}

TEST(AutofillPending, ShowBringsForwardOnlyWhenSomethingWaits) {
    World w;
    handle_autofill_event(event::Show{}, w.pending, w.actions);
    EXPECT_EQ(w.forward, 0);
    auto r = w.post(true, 1);
    handle_autofill_event(event::Show{}, w.pending, w.actions);
    // One call comes from the arrival of the pick and one from Show.
    EXPECT_EQ(w.forward, 2);
    EXPECT_EQ(kind(r.try_take()), "waiting");
}

}  // namespace
}  // namespace kestrava::autofill
