// A login made in the item form of a space's owner, through the stand-in run as a process: the
// form offers the space and starts on it when the space's rule sends new items there; the saved
// login goes up into the space with the owner's sync pass and reaches the device of another
// member, an admin who holds the space's key.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../../sync/tests/circles_pass.hpp"
#include "../../../sync/tests/engine_support.hpp"
#include "command/form/form_destinations.hpp"
#include "command/form/form_save.hpp"
#include "command/form/form_state.hpp"
#include "form_test_support.hpp"
#include "kestrava/standin/circles.hpp"
#include "kestrava/sync/engine/sync_pass.hpp"
#include "kestrava/sync/spaces/space_requests.hpp"
#include "kestrava/vault/db/item_rows.hpp"
#include "kestrava/vault/db/server_tables.hpp"

namespace kestrava::command::form {
namespace {

using sync::testing::in_vault;
using sync::testing::Person;
using vault::db::OpenVault;

// Takes one login from the item form on the owner's device to a second person's device, through a
// space they share. Setup creates the space, brings the member in and hands over the key; the test
// then sets the space's rule, saves a login, pushes it with the owner's pass and pulls it with the
// member's. The order matters: the rule must be set before the form opens, and the owner's pass
// must run before the member's. The space's id and the owner's pass, both made in setup, tie the
// steps together.
class FormIntoASpace : public sync::testing::StandInPeople {
  protected:
    void SetUp() override {
        StandInPeople::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the code below would use an owner that may not be ready.
        if (HasFatalFailure()) return;
        i18n::set_current_locale("en");
        member_ = std::make_unique<Person>(sync::testing::make_person(s(), "member@example.com"));
        // Built first because creating the space, and later changing its rule, both take the
        // owner's pass as an argument.
        pass_ = sync::sync_pass_over(owner().vault->shared(), owner().account.identity_epoch);
        auto id = sync::submit_new_space(sync::testing::call_of(owner()), pass_, "Shared", false);
        ASSERT_TRUE(id.has_value()) << id.error().message();
        space_ = *id;
        auto inv = standin::invite(s(), owner().account, standin::TestCircle{space_, space_, 1, {}, {}},
                                   member_->account, "admin");
        ASSERT_TRUE(inv) << inv.error();
        ASSERT_TRUE(standin::accept_invitation(s(), member_->account, *inv));
        // Comes last, once the member has accepted. The test later reads the title and username on
        // the member's device, which takes the space's key.
        ASSERT_TRUE(sync::give_member_key(sync::testing::call_of(owner()), space_, member_->id()));
    }

    // The owner's new-login form as the window opens it.
    std::unique_ptr<ItemForm> new_login_form() {
        FormServices services;
        // The holder outlives the form; the pointer shares nothing.
        services.vault =
            std::shared_ptr<vault::db::SharedVault>(std::shared_ptr<void>(), &owner().vault->shared());
        services.timers = &timers_;
        // The real function rather than a fake, because the sync pass afterwards has to send the
        // item into the chosen space.
        services.set_item_destination = record_item_destination;
        // Collected so that the test can show that the save logged nothing.
        services.log = [this](std::string_view line) { logs_.emplace_back(line); };
        services.draft_context = {"US", true};
        return open_item_form(std::nullopt, vault::kKindLogin, false, std::move(services));
    }

    // ASSERT cannot be used in a function that returns a value. A failed read is reported by
    // EXPECT and gives an empty list, so the search that follows fails too instead of crashing.
    std::vector<vault::Item> live_items(Person& p) {
        auto items =
            in_vault(p, [](OpenVault& v) { return vault::db::list_items(v, vault::db::ItemFilter::Live); });
        EXPECT_TRUE(items.has_value());
        return items.value_or(std::vector<vault::Item>{});
    }

    std::unique_ptr<Person> member_;
    sync::SyncPass pass_;
    // All zeros until SetUp stores the id of the created space.
    sync::IdBytes space_{};
    // The test never advances these timers, so work that a form delays through them does not run.
    testing_support::FakeTimers timers_;
    std::vector<std::string> logs_;
};

TEST_F(FormIntoASpace, TheSpacesRuleMakesItTheDestinationAndTheLoginReachesAnotherMember) {
    {
        // The inner scope closes this form before the rule changes; the form that is saved is a
        // fresh one.
        auto form = new_login_form();
        ASSERT_NE(form, nullptr);
        // ASSERT rather than EXPECT, because the next line reads element 0.
        ASSERT_EQ(form->space_choices.size(), 1u) << "the space the owner holds the key of";
        EXPECT_EQ(form->space_choices[0].name, "Shared");
        EXPECT_EQ(form->destination_space, std::nullopt) << "no rule yet: the personal vault";
    }
    // Without this rule the form starts on the personal vault, as just checked. The next form must
    // start on the space with no choice made by the test.
    ASSERT_TRUE(sync::update_space_policies(sync::testing::call_of(owner()), pass_, space_,
                                            sync::PoliciesJson{false, false, true}));

    auto form = new_login_form();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->destination_space, std::optional<SpaceId>(space_)) << "new items go where the rule says";
    testing_support::type_into(*form, {InputRole::Title, 0}, "Router");
    testing_support::type_into(*form, testing_support::field_tag(0), "admin");
    save_form(*form);
    // The message after << is evaluated only when the check fails, so `front()` is not called on
    // an empty list.
    EXPECT_TRUE(logs_.empty()) << logs_.front();
    ASSERT_TRUE(form->item_id);
    // The id set by the save is the thread through the rest of the test: the same id is looked up
    // in the owner's server rows and on the member's device.
    const vault::ItemId item = *form->item_id;

    auto pushed = pass_(owner().client, owner().token());
    ASSERT_TRUE(pushed.has_value()) << pushed.error().message();
    auto row = in_vault(owner(), [&](OpenVault& v) { return vault::db::read_server_item(v, item); });
    // Two layers have to hold before the row is used: the read succeeded, and it found a row for
    // this id.
    ASSERT_TRUE(row.has_value() && row->has_value());
    EXPECT_EQ((*row)->owner, (vault::Member{vault::MemberKind::Space, space_}))
        << "the login went into the space";

    // The member needs a separate pass over their own vault and identity epoch; `pass_` works on
    // the owner's vault.
    const auto member_pass = sync::sync_pass_over(member_->vault->shared(), member_->account.identity_epoch);
    auto pulled = member_pass(member_->client, member_->token());
    ASSERT_TRUE(pulled.has_value()) << pulled.error().message();
    const auto on_member = live_items(*member_);
    const auto found = std::ranges::find_if(on_member, [&](const vault::Item& i) { return i.id == item; });
    ASSERT_NE(found, on_member.end()) << "the other member's device has it";
    EXPECT_EQ(found->title.view(), "Router");
    // `std::get` throws if the item arrived as another kind, which also fails the test.
    EXPECT_EQ(std::get<vault::Login>(found->content).username.view(), "admin");
}

}  // namespace
}  // namespace kestrava::command::form
