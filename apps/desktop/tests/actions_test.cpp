// The action vocabulary: names, registrations, building from JSON and equality.
#include "actions/actions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace kestrava {
namespace {

// Pins the set of registered actions as a whole, then checks how single actions are built and
// compared. The registry is one shared instance, and looking an action up by name or by type has
// to give the very same registration. Adding, removing or moving an action changes the totals and
// the table here. Actions that carry arguments compare by them and can't be built from JSON.
TEST(Actions, RegistryHoldsTheVocabulary) {
    const auto all = ActionRegistry::instance().all();
    EXPECT_EQ(all.size(), 71u);
    std::set<std::string_view> names;
    std::map<std::string, int> per_namespace;
    for (const auto* r : all) {
        names.insert(r->name);
        // The namespace is the text before the first "::", so new_item::Choose4 counts under
        // new_item.
        per_namespace[std::string(r->name.substr(0, r->name.find("::")))]++;
        EXPECT_TRUE(r->former_names.empty());
        EXPECT_FALSE(r->deprecation_note.has_value());
        EXPECT_FALSE(r->help_text.has_value());
        EXPECT_EQ(ActionRegistry::instance().find(r->name), r);
        EXPECT_EQ(ActionRegistry::instance().find_by_type(r->type_identity()), r);
    }
    // A set drops duplicates, so reaching the full count proves that no two actions share a name.
    EXPECT_EQ(names.size(), 71u);
    // The fifteen counts add up to the 71 above, so the table and both totals have to be changed
    // together.
    const std::map<std::string, int> want = {
        {"kestrava", 14},       {"command_window", 11}, {"item_details", 9},    {"item_form", 7},
        {"generator", 6},       {"new_item", 6},        {"item_history", 3},    {"move_to_space", 3},
        {"security_list", 3},   {"item_share", 2},      {"settings_window", 2}, {"transfer_window", 2},
        {"feedback_window", 1}, {"locked", 1},          {"code_field", 1}};
    EXPECT_EQ(per_namespace, want);
    EXPECT_EQ(new_item::Choose4().name(), "new_item::Choose4");
}

TEST(Actions, BuildFromJson) {
    for (const nlohmann::json& value :
         {nlohmann::json(nullptr), nlohmann::json::object(), nlohmann::json{{"unknown", 1}}}) {
        SCOPED_TRACE(value.dump());
        auto built = ActionRegistry::instance().find("item_form::Save")->build(value);
        ASSERT_TRUE(built.has_value());
        // Save has no arguments, so null, an empty object and an unknown key all give an equal
        // action; the unknown key is ignored, not refused.
        EXPECT_TRUE((*built)->equals(item_form::Save()));
    }
    for (const char* name : {"command_window::Delete", "command_window::Jump", "command_window::Extend",
                             "command_window::ChooseSpace", "move_to_space::Choose"}) {
        SCOPED_TRACE(name);
        auto built = ActionRegistry::instance().find(name)->build(nlohmann::json::object());
        // All five take constructor arguments. Even an empty object is refused with an error that
        // names the action, instead of filling in defaults.
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error().message, std::string(name) + " cannot be built from JSON");
    }
}

TEST(Actions, Equality) {
    using namespace command_window;
    EXPECT_TRUE(Delete(true).equals(Delete(true)));
    EXPECT_FALSE(Delete(true).equals(Delete(false)));
    EXPECT_FALSE(Delete(false).equals(item_details::CopyField()));
    // This line and the next change one argument at a time, so leaving either out of the
    // comparison would fail a check.
    EXPECT_FALSE(Jump(false, JumpTarget::Last).equals(Jump(false, JumpTarget::First)));
    EXPECT_FALSE(Jump(true, JumpTarget::Last).equals(Jump(false, JumpTarget::Last)));
    EXPECT_TRUE(Extend(true).equals(*Extend(true).boxed_clone()));
    EXPECT_TRUE(move_to_space::Choose(3).equals(*move_to_space::Choose(3).boxed_clone()));
    EXPECT_FALSE(move_to_space::Choose(3).equals(move_to_space::Choose(4)));
    EXPECT_TRUE(Confirm().equals(Confirm()));
    // Both are called Confirm and carry no data; the type alone keeps them apart.
    EXPECT_FALSE(Confirm().equals(item_history::Confirm()));
    // The clone is a temporary that dies at the end of the statement, so the pointer can't be kept
    // and the next line makes its own clone.
    ASSERT_NE(ChooseSpace(7).boxed_clone()->as<ChooseSpace>(), nullptr);
    EXPECT_EQ(ChooseSpace(7).boxed_clone()->as<ChooseSpace>()->number, 7);
}

}  // namespace
}  // namespace kestrava
