// A real unlocked vault.sqlite, a fixed clock, fake timers and a fake places service for the
// item form's controller tests.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/form/form_events.hpp"
#include "command/form/form_state.hpp"
#include "command/form/item_form.hpp"
#include "command_test_support.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/pending.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/db/trash.hpp"
#include "temp_folder.hpp"

namespace kestrava::testing_support {

// An identity whose e-mail is `email`, named "Identity", newer with a higher seed.
inline vault::Item identity_item(std::uint8_t seed, std::string email) {
    vault::Identity id;
    id.first_name = vault::SecretString("Ana");
    id.email = vault::SecretString(email);
    // The seed sets both id and time: seed 2 gives 1'700'000'000'002, one millisecond later than
    // seed 1.
    vault::Item item =
        vault::new_item(vault::Boxed<vault::Identity>(std::move(id)), 1'700'000'000'000 + seed);
    item.id = test_id(seed);
    item.title = vault::SecretString("Identity");
    return item;
}

// Tasks run when the test moves the clock past their time.
class FakeTimers : public command::form::FormTimers {
  public:
    // Only queues: even a delay of 0 waits for the next `advance`. A queued task cannot be taken
    // back here, so code that replaces a delayed task must make the old one do nothing when it
    // runs.
    void after(int delay_ms, std::function<void()> task) override {
        tasks.push_back({now + delay_ms, std::move(task)});
    }
    // The clock jumps to its new time before any task runs, and due tasks then run in the order
    // they were queued, not by due time. After `advance(600)` a task queued first for 500 runs
    // before one queued second for 100. A task that calls `after(100)` during this is due at 700,
    // so it waits for a later call.
    void advance(std::int64_t ms) {
        now += ms;
        for (bool ran = true; ran;) {
            ran = false;
            // The search starts over after each task, because the task may queue more and so
            // invalidate the iterator.
            for (auto it = tasks.begin(); it != tasks.end(); ++it) {
                if (it->first <= now) {
                    // Moved out and erased before it runs, so the task can change the queue freely
                    // and cannot run twice.
                    auto task = std::move(it->second);
                    tasks.erase(it);
                    task();
                    ran = true;
                    break;
                }
            }
        }
    }
    std::int64_t now = 0;
    // Each entry pairs the due time, on this object's own clock, with its task.
    std::deque<std::pair<std::int64_t, std::function<void()>>> tasks;
};

// Keeps each request until the test answers it.
class FakePlaces : public command::form::PlacesService {
  public:
    struct Request {
        std::string query;
        std::string token;
        std::function<void(std::optional<std::vector<command::form::PlaceSuggestion>>)> done;
    };
    void suggest_places(
        const std::string& query, const std::string& token,
        std::function<void(std::optional<std::vector<command::form::PlaceSuggestion>>)> done) override {
        // Query and token are copied, since the references need only be valid during the call.
        // `done` takes an optional, so a test can answer with a list, an empty list or no result
        // at all.
        requests.push_back({query, token, std::move(done)});
    }
    std::vector<Request> requests;
};

// Holds all that a form depends on, as members that a test can set or inspect. The hooks capture
// `this`, so forms must be gone before the fixture is. Google Test makes a new fixture for each
// test, so nothing carries over.
class FormFixture : public ::testing::Test {
  protected:
    // Later than the 1'700'000'000'000 used for seeded items by about 1,157 days, so those items
    // lie in the past.
    static constexpr std::int64_t kNow = 1'800'000'000'000;

    void SetUp() override {
        i18n::set_current_locale("en");
        // Fills the holder that already exists, so every `services()` call hands out the same
        // vault. A test locks it with `take()`, and open forms notice because they share the
        // holder.
        vault->install(make_unlocked_vault(dir / "vault.sqlite", test_id16(0x11)));
    }

    // Each call returns a new set of hooks over the same members. They read `now` and `page` when
    // called, so changing those also affects forms that are already open.
    command::form::FormServices services() {
        command::form::FormServices s;
        s.vault = vault;
        s.now_ms = [this] { return now; };
        s.timers = &timers;
        s.places = &places;
        s.vault_changed = [this] { ++vault_changes; };
        s.fill_page = [this] { return page; };
        s.log = [this](std::string_view line) { logs.emplace_back(line); };
        // Counts up from "token-1", so a test can tell whether a token was reused or renewed.
        s.new_session_token = [this] { return "token-" + std::to_string(++tokens); };
        s.draft_context = {"US", true};
        return s;
    }

    // Writes to the vault directly and so does not raise `vault_changes`; that counter shows only
    // what the form announced.
    void store(const vault::Item& item) {
        auto r = vault->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::save_item(v, item); });
        ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    std::vector<vault::Item> items() {
        auto r = vault->with_unlocked(
            [](vault::db::OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::All); });
        EXPECT_TRUE(r.has_value());
        // After a failed read the test is marked as failed but goes on with an empty list.
        return r ? std::move(*r) : std::vector<vault::Item>{};
    }
    vault::Item read(const vault::ItemId& id) {
        auto r = vault->with_unlocked([&](vault::db::OpenVault& v) { return vault::db::read_item(v, id); });
        EXPECT_TRUE(r.has_value());
        return r ? std::move(*r) : vault::Item{};
    }
    // A failed read, such as on a locked vault, also gives 0, so a result of 0 alone does not
    // prove that the list was read.
    std::uint64_t pending() {
        auto r = vault->with_unlocked([](vault::db::OpenVault& v) { return vault::db::count_pending(v); });
        return r.value_or(0);
    }
    void clear_pending() {
        (void)vault->with_unlocked([](vault::db::OpenVault& v) -> vault::db::VaultResult<void> {
            // The list is read in full before anything is removed, so removing does not disturb
            // the loop.
            auto list = vault::db::list_pending(v);
            if (!list) return std::unexpected(list.error());
            for (const auto& c : *list) (void)vault::db::remove_pending(v, c.target);
            return {};
        });
    }

    // Wires the form's events into `events`.
    std::unique_ptr<command::form::ItemForm> watch(std::unique_ptr<command::form::ItemForm> form) {
        // Loading an item can return null, so the form is checked before it is wired, and null is
        // passed on for the test to assert.
        if (form) form->on_event = [this](const command::form::ItemFormEvent& e) { events.push_back(e); };
        return form;
    }

    // Declared before the vault so that it is destroyed after it: members go in reverse order, and
    // the vault's file lies in this folder.
    TempFolder dir;
    std::shared_ptr<vault::db::SharedVault> vault = std::make_shared<vault::db::SharedVault>();
    // The time of day that forms see. It is separate from `timers.now`, which starts at 0, and
    // `timers.advance` does not move it.
    std::int64_t now = kNow;
    FakeTimers timers;
    FakePlaces places;
    int vault_changes = 0;
    int tokens = 0;
    std::optional<std::string> page;
    std::vector<std::string> logs;
    std::vector<command::form::ItemFormEvent> events;
};

// Types into an input the way the widget reports it: the text and caret first, then the event.
inline void type_into(command::form::ItemForm& form, command::form::InputTag tag, std::string_view text,
                      std::optional<std::size_t> caret = std::nullopt) {
    using namespace command::form;
    FocusTarget target;
    // Roles that can occur more than once pass their key on, a field code or a row id; the others
    // have a single input and use 0.
    switch (tag.role) {
        case InputRole::Title:
            target = {FocusKind::Title, 0};
            break;
        case InputRole::Field:
            target = {FocusKind::Field, tag.key};
            break;
        case InputRole::Site:
            target = {FocusKind::Site, tag.key};
            break;
        case InputRole::CustomName:
            target = {FocusKind::CustomName, tag.key};
            break;
        case InputRole::CustomValue:
            target = {FocusKind::CustomValue, tag.key};
            break;
        case InputRole::Tag:
            target = {FocusKind::TagInput, 0};
            break;
        case InputRole::CountrySearch:
            target = {FocusKind::CountrySearch, 0};
            break;
        case InputRole::Notes:
            target = {FocusKind::Notes, 0};
            break;
        // There is no text to type for this role, so it returns without changing the form or
        // sending an event.
        case InputRole::Exclude:
            return;
    }
    FormInput* input = input_for(form, target);
    ASSERT_NE(input, nullptr);
    // Replaces the whole text instead of adding to it: typing "two.example" over "one.example"
    // leaves just "two.example".
    input->text = vault::SecretString(text);
    // The default caret is the end of the text, counted in bytes: for "São" in UTF-8 that is 4,
    // not 3.
    input->caret = caret.value_or(text.size());
    on_form_input_event(form, tag, InputEventKind::Changed);
}

inline command::form::InputTag field_tag(std::uint8_t code) {
    return {command::form::InputRole::Field, code};
}

}  // namespace kestrava::testing_support
