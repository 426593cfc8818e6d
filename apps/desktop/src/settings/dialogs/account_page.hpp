// What the settings window's Account page shows, decided without widgets: the profile block's
// form (loading, loaded, from the vault when the profile failed, the load-failed block), the
// keepers text of a spare key and the one spare-key status. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/keeper_state.hpp"

namespace kestrava::settings::dialogs {

enum class ProfileForm : std::uint8_t {
    Loading,    // the placeholder row
    Loaded,     // the person with "Edit profile"
    NotLoaded,  // the vault's account with "Couldn't load your profile." and "Try again"
    Failed,     // the load-failed block (the vault is locked)
    SignedOut,  // the service signed this computer out: who it held, with only "Sign out"
};

// The profile block: the name as its title, else the e-mail; the e-mail under a name.
struct ProfileBlock {
    ProfileForm form = ProfileForm::Loading;
    std::string title{};
    std::optional<std::string> email_line{};
    std::string initials_source{};  // the name, else the e-mail
};

// The person store's state as the page reads it.
struct StoredPerson {
    std::string email{};
    std::optional<std::string> name{};
};
enum class StoreState : std::uint8_t { Loading, Loaded, Failed };

// `vault_email`: the e-mail of the open vault's account; none while it is locked. `signed_out`:
// the service signed this computer out, so the profile cannot load; the person as last loaded,
// else the vault's account, in the signed-out form.
[[nodiscard]] ProfileBlock profile_block(StoreState store, const std::optional<StoredPerson>& person,
                                         const std::optional<std::string>& vault_email,
                                         bool signed_out = false);

// "With Ana." when everyone with access is known by name, "With 2 people." when not all are,
// "Waiting for bea@example.com." for a first waiting invitation, else "Nobody keeps it yet.".
[[nodiscard]] std::string keepers_text(const sync::SpareKeyEntry& entry);

// The new-recovery-code dialog's description: who sees the new code (nobody without an entry).
[[nodiscard]] std::string new_code_description(const std::optional<sync::SpareKeyEntry>& entry);

enum class SpareKeyStatus : std::uint8_t { NoneKept, AccountKeyWithoutCopy, Pending, Protected };
// The page's status over the present spare keys; none when nothing may be said yet.
[[nodiscard]] std::optional<SpareKeyStatus> spare_key_status(const backup::State& state);

struct StatusLook {
    std::string_view text_key;
    std::string_view icon;
};
[[nodiscard]] StatusLook status_look(SpareKeyStatus status);

}  // namespace kestrava::settings::dialogs
