// Registration records of every action and the registry over them.
#include "actions/actions.hpp"

#include <nlohmann/json.hpp>

namespace kestrava {

// Defines the registration record of each action type and the registry that looks them up. Two
// lists of type and name pairs drive everything: expanded once, they define a
// registration_record() per type, and expanded again in the registry's constructor, they collect
// the addresses of those records. Each record is a function-local static, built on first use and
// kept at one address, which is what lets the address serve as the type's identity. This macro
// serves actions without data, whose build function comes from their base class.
#define KESTRAVA_REGISTER_UNIT(Type, Name)                                                          \
    const ActionRegistration& Type::registration_record() {                                         \
        static const ActionRegistration record{Name, &Type::build, {}, std::nullopt, std::nullopt}; \
        return record;                                                                              \
    }

// For actions that carry data: the build function is a lambda without captures, so it converts to
// the plain function pointer the record holds, and it refuses whatever JSON it gets. Name must be
// a string literal, since it is joined to the text at compile time: Jump's error reads
// "command_window::Jump cannot be built from JSON".
#define KESTRAVA_REGISTER_DATA(Type, Name)                                                   \
    const ActionRegistration& Type::registration_record() {                                  \
        static const ActionRegistration record{                                              \
            Name,                                                                            \
            [](nlohmann::json) -> std::expected<std::unique_ptr<Action>, ActionBuildError> { \
                return std::unexpected(ActionBuildError{Name " cannot be built from JSON"}); \
            },                                                                               \
            {},                                                                              \
            std::nullopt,                                                                    \
            std::nullopt};                                                                   \
        return record;                                                                       \
    }

// Each entry needs its type declared in the header. A type declared there but left out here has no
// definition of registration_record(), so code that creates one does not link. Nothing compares
// the string with the type, so a mistyped name compiles and is then the name find() answers to.
// Actions outside a nested namespace are registered under "kestrava::", the others under their own
// namespace without that prefix.
#define KESTRAVA_ALL_UNIT_ACTIONS(X)                                        \
    X(About, "kestrava::About")                                             \
    X(CheckForUpdates, "kestrava::CheckForUpdates")                         \
    X(CloseWindow, "kestrava::CloseWindow")                                 \
    X(Export, "kestrava::Export")                                           \
    X(Hide, "kestrava::Hide")                                               \
    X(HideOthers, "kestrava::HideOthers")                                   \
    X(Import, "kestrava::Import")                                           \
    X(LockVault, "kestrava::LockVault")                                     \
    X(Minimize, "kestrava::Minimize")                                       \
    X(OpenSettings, "kestrava::OpenSettings")                               \
    X(Quit, "kestrava::Quit")                                               \
    X(ShowAll, "kestrava::ShowAll")                                         \
    X(SyncNow, "kestrava::SyncNow")                                         \
    X(Unavailable, "kestrava::Unavailable")                                 \
    X(command_window::Confirm, "command_window::Confirm")                   \
    X(command_window::Dismiss, "command_window::Dismiss")                   \
    X(command_window::SelectPrevious, "command_window::SelectPrevious")     \
    X(command_window::SelectNext, "command_window::SelectNext")             \
    X(command_window::ToggleArchive, "command_window::ToggleArchive")       \
    X(command_window::GeneratePassword, "command_window::GeneratePassword") \
    X(command_window::CreateItem, "command_window::CreateItem")             \
    X(item_details::CopySelected, "item_details::CopySelected")             \
    X(item_details::CopyField, "item_details::CopyField")                   \
    X(item_details::Fill, "item_details::Fill")                             \
    X(item_details::ToggleReveal, "item_details::ToggleReveal")             \
    X(item_details::GoBack, "item_details::GoBack")                         \
    X(item_details::OpenActions, "item_details::OpenActions")               \
    X(item_details::Edit, "item_details::Edit")                             \
    X(item_details::ToggleFavorite, "item_details::ToggleFavorite")         \
    X(item_details::TogglePin, "item_details::TogglePin")                   \
    X(item_form::NextField, "item_form::NextField")                         \
    X(item_form::PreviousField, "item_form::PreviousField")                 \
    X(item_form::Generate, "item_form::Generate")                           \
    X(item_form::OpenActions, "item_form::OpenActions")                     \
    X(item_form::Submit, "item_form::Submit")                               \
    X(item_form::Save, "item_form::Save")                                   \
    X(item_form::TogglePin, "item_form::TogglePin")                         \
    X(item_history::Confirm, "item_history::Confirm")                       \
    X(item_history::ToggleReveal, "item_history::ToggleReveal")             \
    X(item_history::GoBack, "item_history::GoBack")                         \
    X(item_share::Share, "item_share::Share")                               \
    X(item_share::PickLevel, "item_share::PickLevel")                       \
    X(generator::CopyPassword, "generator::CopyPassword")                   \
    X(generator::Another, "generator::Another")                             \
    X(generator::SaveAsLogin, "generator::SaveAsLogin")                     \
    X(generator::NextField, "generator::NextField")                         \
    X(generator::PreviousField, "generator::PreviousField")                 \
    X(generator::TogglePin, "generator::TogglePin")                         \
    X(new_item::Choose1, "new_item::Choose1")                               \
    X(new_item::Choose2, "new_item::Choose2")                               \
    X(new_item::Choose3, "new_item::Choose3")                               \
    X(new_item::Choose4, "new_item::Choose4")                               \
    X(new_item::Choose5, "new_item::Choose5")                               \
    X(new_item::Choose6, "new_item::Choose6")                               \
    X(move_to_space::Confirm, "move_to_space::Confirm")                     \
    X(move_to_space::GoBack, "move_to_space::GoBack")                       \
    X(security_list::Confirm, "security_list::Confirm")                     \
    X(security_list::ToggleIgnored, "security_list::ToggleIgnored")         \
    X(security_list::GoBack, "security_list::GoBack")                       \
    X(settings_window::Dismiss, "settings_window::Dismiss")                 \
    X(settings_window::CloseWindow, "settings_window::CloseWindow")         \
    X(transfer_window::Dismiss, "transfer_window::Dismiss")                 \
    X(transfer_window::CloseWindow, "transfer_window::CloseWindow")         \
    X(feedback_window::SendFeedback, "feedback_window::SendFeedback")       \
    X(locked::CloseHelp, "locked::CloseHelp")                               \
    X(code_field::PasteCode, "code_field::PasteCode")

// Kept apart from the list above because these types have no static build() for the other macro to
// point at.
#define KESTRAVA_ALL_DATA_ACTIONS(X)                              \
    X(command_window::Delete, "command_window::Delete")           \
    X(command_window::Jump, "command_window::Jump")               \
    X(command_window::Extend, "command_window::Extend")           \
    X(command_window::ChooseSpace, "command_window::ChooseSpace") \
    X(move_to_space::Choose, "move_to_space::Choose")

// Expanded inside namespace kestrava, which is why the lists can write command_window::Confirm
// without a prefix.
KESTRAVA_ALL_UNIT_ACTIONS(KESTRAVA_REGISTER_UNIT)
KESTRAVA_ALL_DATA_ACTIONS(KESTRAVA_REGISTER_DATA)

const ActionRegistry& ActionRegistry::instance() {
    // Built on the first call, once even if several threads arrive together. It is const from then
    // on, so the record pointers it holds do not change.
    static const ActionRegistry registry;
    return registry;
}

// Calling every registration_record() here completes the records before the registry itself is
// complete. Statics are destroyed in reverse order, so the records outlive the registry that
// points to them.
ActionRegistry::ActionRegistry() {
// The address taken is that of the record the call returns, not of the function.
#define KESTRAVA_COLLECT(Type, Name) registrations_.push_back(&Type::registration_record());
    // List order becomes the order of all(): the 66 actions without data first, then the 5 with
    // data, 71 pointers in total.
    KESTRAVA_ALL_UNIT_ACTIONS(KESTRAVA_COLLECT)
    KESTRAVA_ALL_DATA_ACTIONS(KESTRAVA_COLLECT)
#undef KESTRAVA_COLLECT
}

// Compares the full registered name, case included: "item_form::Save" is found, "Save" is not. The
// records' former_names are not searched. A linear scan, with null for an unknown name; were two
// records to share a name, the earlier in list order would win.
const ActionRegistration* ActionRegistry::find(std::string_view name) const {
    for (const auto* r : registrations_) {
        if (r->name == name) return r;
    }
    return nullptr;
}

// Compares addresses only and never reads through the argument, so null or a foreign pointer
// simply finds nothing.
const ActionRegistration* ActionRegistry::find_by_type(const void* type_identity) const {
    for (const auto* r : registrations_) {
        if (r->type_identity() == type_identity) return r;
    }
    return nullptr;
}

}  // namespace kestrava
