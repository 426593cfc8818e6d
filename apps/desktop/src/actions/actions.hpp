// The application's named actions: 71 types in 15 namespaces, their registrations and the
// operations every action value offers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava {

// Gives each user command its own type, usable through one polymorphic base that can name, clone
// and compare a value. Every type has one static registration record, and the address of that
// record stands for the type wherever types are compared or cast. Two template bases supply the
// virtual methods, one for actions without fields and one for actions with them, so a concrete
// type adds only its fields, its equality and its record. The registry holds pointers to the same
// records, which leads from a name to a build function.
class Action;

// Building one of the five data actions from JSON; the text is fixed per action.
struct ActionBuildError {
    std::string message;
};

using ActionBuild = std::expected<std::unique_ptr<Action>, ActionBuildError> (*)(nlohmann::json value);

// What each action type hands the registry. The address of the record is the type identity.
struct ActionRegistration {
    // A view, not a copy: the characters must live as long as the record. The registrations use
    // string literals.
    std::string_view name;
    // A plain function pointer, so a builder can hold no state of its own.
    ActionBuild build;
    std::vector<std::string_view> former_names;
    std::optional<std::string_view> deprecation_note;
    std::optional<std::string_view> help_text;
    // A copy of a record has another address and so another identity; pass records by reference or
    // pointer.
    [[nodiscard]] const void* type_identity() const { return this; }
};

class Action {
  public:
    // Clones and built actions are owned as unique_ptr<Action>, so deletion through the base must
    // reach the concrete type.
    virtual ~Action() = default;
    [[nodiscard]] virtual const ActionRegistration& registration() const = 0;
    [[nodiscard]] virtual std::unique_ptr<Action> boxed_clone() const = 0;
    [[nodiscard]] virtual bool equals(const Action& other) const = 0;
    [[nodiscard]] const void* type_identity() const { return registration().type_identity(); }
    [[nodiscard]] std::string_view name() const { return registration().name; }

    // A checked downcast that compares record addresses instead of using dynamic_cast. The
    // static_cast is valid because each concrete type returns its own record: a Jump asked for
    // as<Extend>() gives null. T must offer registration_record(), so Action itself cannot be
    // asked for.
    template <typename T>
    [[nodiscard]] const T* as() const {
        return type_identity() == T::registration_record().type_identity() ? static_cast<const T*>(this)
                                                                           : nullptr;
    }
};

// Every registered action, answered by name or by type identity.
class ActionRegistry {
  public:
    [[nodiscard]] static const ActionRegistry& instance();
    [[nodiscard]] const ActionRegistration* find(std::string_view name) const;
    [[nodiscard]] const ActionRegistration* find_by_type(const void* type_identity) const;
    // A view into the registry's own vector, which is filled in the constructor and not changed
    // afterwards.
    [[nodiscard]] std::span<const ActionRegistration* const> all() const { return registrations_; }

  private:
    ActionRegistry();
    // Pointers, not copies, because a copied record would lose its identity.
    std::vector<const ActionRegistration*> registrations_;
};

// Base of the 66 actions without data: all values of one type are equal.
template <typename Derived>
class UnitAction : public Action {
  public:
    // Derived is the concrete type itself, so this shared body reaches that type's own static
    // record.
    [[nodiscard]] const ActionRegistration& registration() const override {
        return Derived::registration_record();
    }
    // With no fields to carry over, a new default-built value is a full clone.
    [[nodiscard]] std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Derived>(); }
    // Types with the same short name stay different: item_form::TogglePin does not equal
    // generator::TogglePin, since their records differ.
    [[nodiscard]] bool equals(const Action& other) const override {
        return other.type_identity() == registration().type_identity();
    }
    // The JSON is ignored whatever it holds, null included, and the build always succeeds.
    static std::expected<std::unique_ptr<Action>, ActionBuildError> build(nlohmann::json) {
        return std::make_unique<Derived>();
    }
};

// The names are fully qualified so the macro works inside nested namespaces too. It only declares
// registration_record(); the definition comes from the lists in actions.cpp, so a new action needs
// an entry there as well.
#define KESTRAVA_UNIT_ACTION(Type)                                          \
    struct Type final : ::kestrava::UnitAction<Type> {                      \
        static const ::kestrava::ActionRegistration& registration_record(); \
    };

KESTRAVA_UNIT_ACTION(About)
KESTRAVA_UNIT_ACTION(CheckForUpdates)
KESTRAVA_UNIT_ACTION(CloseWindow)
KESTRAVA_UNIT_ACTION(Export)
KESTRAVA_UNIT_ACTION(Hide)
KESTRAVA_UNIT_ACTION(HideOthers)
KESTRAVA_UNIT_ACTION(Import)
KESTRAVA_UNIT_ACTION(LockVault)
KESTRAVA_UNIT_ACTION(Minimize)
KESTRAVA_UNIT_ACTION(OpenSettings)
KESTRAVA_UNIT_ACTION(Quit)
KESTRAVA_UNIT_ACTION(ShowAll)
KESTRAVA_UNIT_ACTION(SyncNow)
KESTRAVA_UNIT_ACTION(Unavailable)

namespace command_window {
// Short names may repeat across namespaces. Each use makes a separate type with its own record, so
// this Confirm is unrelated to the one in item_history.
KESTRAVA_UNIT_ACTION(Confirm)
KESTRAVA_UNIT_ACTION(Dismiss)
KESTRAVA_UNIT_ACTION(SelectPrevious)
KESTRAVA_UNIT_ACTION(SelectNext)
KESTRAVA_UNIT_ACTION(ToggleArchive)
KESTRAVA_UNIT_ACTION(GeneratePassword)
KESTRAVA_UNIT_ACTION(CreateItem)

enum class JumpTarget : std::uint8_t { First = 0, Last = 1, PageUp = 2, PageDown = 3 };

// Base of the five actions with data: equal when type and fields are equal; never from JSON.
template <typename Derived>
class DataAction : public Action {
  public:
    [[nodiscard]] const ActionRegistration& registration() const override {
        return Derived::registration_record();
    }
    // Copies through Derived's copy constructor, so the fields go along. The cast relies on each
    // type naming itself as the template argument.
    [[nodiscard]] std::unique_ptr<Action> boxed_clone() const override {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    // The type is checked first, and the fields are compared only when the cast succeeds. Derived
    // must therefore supply an operator==.
    [[nodiscard]] bool equals(const Action& other) const override {
        const auto* o = other.as<Derived>();
        return o != nullptr && *o == static_cast<const Derived&>(*this);
    }
};

// No build() is inherited here, unlike for the actions without data; the record's builder refuses
// JSON, so values are made through the constructor.
struct Delete final : DataAction<Delete> {
    bool forward = false;
    explicit Delete(bool forward_ = false) : forward(forward_) {}
    friend bool operator==(const Delete& a, const Delete& b) { return a.forward == b.forward; }
    static const ActionRegistration& registration_record();
};
struct Jump final : DataAction<Jump> {
    bool yield_to_search = false;
    JumpTarget to = JumpTarget::First;
    Jump(bool yield_to_search_ = false, JumpTarget to_ = JumpTarget::First)
        : yield_to_search(yield_to_search_), to(to_) {}
    // Every field must be compared here, or two different values would count as equal: Jump(false,
    // PageUp) and Jump(true, PageUp) differ. A field added to the type needs adding here too.
    friend bool operator==(const Jump& a, const Jump& b) {
        return a.yield_to_search == b.yield_to_search && a.to == b.to;
    }
    static const ActionRegistration& registration_record();
};
struct Extend final : DataAction<Extend> {
    bool down = false;
    explicit Extend(bool down_ = false) : down(down_) {}
    friend bool operator==(const Extend& a, const Extend& b) { return a.down == b.down; }
    static const ActionRegistration& registration_record();
};
struct ChooseSpace final : DataAction<ChooseSpace> {
    // Holds 0 to 255, and its range is not checked here. A larger integer passed to the
    // constructor wraps: 256 becomes 0.
    std::uint8_t number = 0;
    explicit ChooseSpace(std::uint8_t number_ = 0) : number(number_) {}
    friend bool operator==(const ChooseSpace& a, const ChooseSpace& b) { return a.number == b.number; }
    static const ActionRegistration& registration_record();
};
}  // namespace command_window

namespace item_details {
KESTRAVA_UNIT_ACTION(CopySelected)
KESTRAVA_UNIT_ACTION(CopyField)
KESTRAVA_UNIT_ACTION(Fill)
KESTRAVA_UNIT_ACTION(ToggleReveal)
KESTRAVA_UNIT_ACTION(GoBack)
KESTRAVA_UNIT_ACTION(OpenActions)
KESTRAVA_UNIT_ACTION(Edit)
KESTRAVA_UNIT_ACTION(ToggleFavorite)
KESTRAVA_UNIT_ACTION(TogglePin)
}  // namespace item_details

namespace item_form {
KESTRAVA_UNIT_ACTION(NextField)
KESTRAVA_UNIT_ACTION(PreviousField)
KESTRAVA_UNIT_ACTION(Generate)
KESTRAVA_UNIT_ACTION(OpenActions)
KESTRAVA_UNIT_ACTION(Submit)
KESTRAVA_UNIT_ACTION(Save)
KESTRAVA_UNIT_ACTION(TogglePin)
}  // namespace item_form

namespace item_history {
KESTRAVA_UNIT_ACTION(Confirm)
KESTRAVA_UNIT_ACTION(ToggleReveal)
KESTRAVA_UNIT_ACTION(GoBack)
}  // namespace item_history

namespace item_share {
KESTRAVA_UNIT_ACTION(Share)
KESTRAVA_UNIT_ACTION(PickLevel)
}  // namespace item_share

namespace generator {
KESTRAVA_UNIT_ACTION(CopyPassword)
KESTRAVA_UNIT_ACTION(Another)
KESTRAVA_UNIT_ACTION(SaveAsLogin)
KESTRAVA_UNIT_ACTION(NextField)
KESTRAVA_UNIT_ACTION(PreviousField)
KESTRAVA_UNIT_ACTION(TogglePin)
}  // namespace generator

namespace new_item {
// Six types, each with a name of its own, where ChooseSpace carries its number as data. That lets
// each of these be built by name through the registry.
KESTRAVA_UNIT_ACTION(Choose1)
KESTRAVA_UNIT_ACTION(Choose2)
KESTRAVA_UNIT_ACTION(Choose3)
KESTRAVA_UNIT_ACTION(Choose4)
KESTRAVA_UNIT_ACTION(Choose5)
KESTRAVA_UNIT_ACTION(Choose6)
}  // namespace new_item

namespace move_to_space {
KESTRAVA_UNIT_ACTION(Confirm)
KESTRAVA_UNIT_ACTION(GoBack)
struct Choose final : command_window::DataAction<Choose> {
    // An unchecked position: the type knows nothing of the list it refers to, so whoever handles
    // the action has to compare it with the list's length.
    std::size_t position = 0;
    explicit Choose(std::size_t position_ = 0) : position(position_) {}
    friend bool operator==(const Choose& a, const Choose& b) { return a.position == b.position; }
    static const ActionRegistration& registration_record();
};
}  // namespace move_to_space

namespace security_list {
KESTRAVA_UNIT_ACTION(Confirm)
KESTRAVA_UNIT_ACTION(ToggleIgnored)
KESTRAVA_UNIT_ACTION(GoBack)
}  // namespace security_list

namespace settings_window {
// Inside this namespace, an unqualified CloseWindow or Dismiss means these types; the
// application-wide one is ::kestrava::CloseWindow.
KESTRAVA_UNIT_ACTION(Dismiss)
KESTRAVA_UNIT_ACTION(CloseWindow)
}  // namespace settings_window

namespace transfer_window {
KESTRAVA_UNIT_ACTION(Dismiss)
KESTRAVA_UNIT_ACTION(CloseWindow)
}  // namespace transfer_window

namespace feedback_window {
KESTRAVA_UNIT_ACTION(SendFeedback)
}

namespace locked {
KESTRAVA_UNIT_ACTION(CloseHelp)
}

namespace code_field {
// The declaring macro is undefined after this last use, so files that include the header do not
// see it.
KESTRAVA_UNIT_ACTION(PasteCode)
}

#undef KESTRAVA_UNIT_ACTION

}  // namespace kestrava
