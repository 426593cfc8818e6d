// The dialog that stands over the details pane's sheets as a plain record: removing a keeper of
// a spare key, making a new recovery code, or leaving an item shared with the user; and the
// pure texts it names people with. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrava/vault/db/error.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::details {

// A person who keeps one of the user's spare keys, chosen for removal.
struct KeeperToRemove {
    std::string email{};
    std::optional<std::string> name{};
    vault::db::Id16 person{};  // the keeper's user id, whose access goes
    friend bool operator==(const KeeperToRemove&, const KeeperToRemove&) = default;
};
struct NewCodeDialog {
    friend bool operator==(const NewCodeDialog&, const NewCodeDialog&) = default;
};
struct LeaveDialog {
    friend bool operator==(const LeaveDialog&, const LeaveDialog&) = default;
};
using SheetDialogKind = std::variant<KeeperToRemove, NewCodeDialog, LeaveDialog>;

enum class MessagePlace : std::uint8_t { Dialog, PasswordField };
struct DialogMessage {
    std::string text{};
    MessagePlace place = MessagePlace::Dialog;
    friend bool operator==(const DialogMessage&, const DialogMessage&) = default;
};

struct SheetDialog {
    SheetDialogKind kind{};
    bool new_code = false;  // removing a keeper: also make a new recovery code
    std::optional<DialogMessage> message{};
    bool busy = false;  // its request runs
    // What the password field holds; wiped when the dialog goes.
    vault::SecretString password{};
};

// The first word of `text`, words parted by Unicode white space; empty when there is none.
[[nodiscard]] std::string_view first_word(std::string_view text);

// The first word of the name, else the e-mail.
[[nodiscard]] std::string keeper_display_name(std::string_view email, const std::optional<std::string>& name);

// One text naming the people: "Ana", "Ana and Bia", "Ana and 2 more"; none for nobody.
[[nodiscard]] std::optional<std::string> keeper_names_text(const std::vector<std::string>& names);

// A keeper of a spare key as the spare-key state knows them.
struct KeeperPerson {
    std::string email{};
    std::optional<std::string> name{};
    friend bool operator==(const KeeperPerson&, const KeeperPerson&) = default;
};
// The new-code dialog's description naming who keeps the code: nobody, the one known keeper,
// all known keepers, or "whoever keeps the code" when the count and the known list differ.
[[nodiscard]] std::string new_code_dialog_text(std::uint64_t keeper_count,
                                               const std::vector<KeeperPerson>& known);

}  // namespace kestrava::command::details
