// The item form as plain data: the inputs as text models, the lists of rows, the popups and
// the confirmation, and what the form needs from outside (vault, clock, timers, places). The
// widgets under command_view/form mirror this record; every change goes through the functions
// of this folder. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command/generator/generator.hpp"
#include "kestrava/vault/db/shared_vault.hpp"
#include "kestrava/vault/draft/draft.hpp"
#include "kestrava/vault/item/item.hpp"
#include "kestrava/vault/item/item_id.hpp"
#include "kestrava/vault/support/secret.hpp"

namespace kestrava::command::form {

using SpaceId = std::array<std::uint8_t, 16>;

// What can hold the keyboard focus inside the form. `key` is the field code for Field, the
// row id for Site, CustomName and CustomValue, unused otherwise.
enum class FocusKind : std::uint8_t {
    None,
    Title,
    Field,
    Notes,
    Site,
    CustomName,
    CustomValue,
    TagInput,
    CountrySearch,
    FormHandle,    // the form itself, no input
    Menu,          // an open popup list
    Confirmation,  // the open question
    Elsewhere,     // a button or another widget of the window
};
struct FocusTarget {
    FocusKind kind = FocusKind::None;
    std::uint32_t key = 0;
    friend bool operator==(const FocusTarget&, const FocusTarget&) = default;
};

// One text input as the widget shows it. `revision` grows whenever the form itself replaces
// the text, so the widget knows to copy text and caret back.
struct FormInput {
    vault::SecretString text;
    std::string placeholder;
    bool masked = false;
    std::size_t caret = 0;  // byte offset into text
    std::uint64_t revision = 0;
};

// Which input spoke, as the subscription of each input tags it.
enum class InputRole : std::uint8_t {
    Title = 0,
    Field = 1,
    Site = 2,
    CustomName = 3,
    CustomValue = 4,
    Tag = 5,
    Exclude = 6,
    CountrySearch = 7,
    Notes = 8,
};
struct InputTag {
    InputRole role = InputRole::Title;
    std::uint32_t key = 0;  // field code or row id
};
enum class InputEventKind : std::uint8_t { FocusGained, Changed, FocusLost };

struct SiteRow {
    std::uint32_t id = 0;
    FormInput input;
};
struct CustomRow {
    FormInput name;
    FormInput value;
    std::uint32_t id = 0;
    bool concealed = false;
};
struct PasskeyRow {
    std::string label;
    std::size_t index = 0;  // into the stored login's passkeys
};
struct SignInRow {
    std::string provider;
    std::string account;
    std::size_t index = 0;  // into the stored login's sign-ins
};
struct EmailSuggestion {
    std::string address;
    std::size_t count = 0;
    friend bool operator==(const EmailSuggestion&, const EmailSuggestion&) = default;
};

// Cancels a deferred task when dropped: the task still fires but finds its flag cleared.
class PendingTask {
  public:
    PendingTask() : alive_(std::make_shared<bool>(true)) {}
    PendingTask(const PendingTask&) = delete;
    PendingTask& operator=(const PendingTask&) = delete;
    ~PendingTask() { *alive_ = false; }
    std::weak_ptr<bool> flag() const { return alive_; }

  private:
    std::shared_ptr<bool> alive_;
};

// One-shot timers on the main thread (a QTimer in the window, a fake clock in tests).
class FormTimers {
  public:
    virtual ~FormTimers() = default;
    virtual void after(int delay_ms, std::function<void()> task) = 0;
};

// Three texts per suggestion, as the places service returns them.
struct PlaceSuggestion {
    std::string primary;
    std::string secondary;
    std::string place_id;
    friend bool operator==(const PlaceSuggestion&, const PlaceSuggestion&) = default;
};
// The full address of a chosen suggestion, each part empty when the service gave none.
struct ResolvedAddress {
    std::string line1;
    std::string line2;
    std::string city;
    std::string region;
    std::string postal_code;
    std::string country;
    friend bool operator==(const ResolvedAddress&, const ResolvedAddress&) = default;
};
// The address search. `done` runs on the main thread; none for a failed request.
class PlacesService {
  public:
    virtual ~PlacesService() = default;
    virtual void suggest_places(const std::string& query, const std::string& session_token,
                                std::function<void(std::optional<std::vector<PlaceSuggestion>>)> done) = 0;
    // False when no request was started (then `done` never runs).
    virtual bool resolve_place(const std::string& /*place_id*/, const std::string& /*session_token*/,
                               std::function<void(std::optional<ResolvedAddress>)> /*done*/) {
        return false;
    }
};

struct AddressLookup {
    std::string session_token;
    std::vector<PlaceSuggestion> suggestions;
    std::size_t highlighted = 0;
    std::unique_ptr<PendingTask> pending;
};

struct BulkEntry {
    vault::ItemId id;
    std::int64_t updated_at = 0;
};
struct BulkEdit {
    std::vector<BulkEntry> items;
    vault::Draft common;
    bool kinds_differ = false;
    bool titles_differ = false;
};

struct SpaceChoice {
    SpaceId id{};
    std::string name;
    bool new_items_here = false;  // the space's rule: new items go into it
};

struct DiscardQuestion {};
struct KindChangeQuestion {
    std::vector<std::string> lost;  // display texts, in order
    std::uint8_t kind = 0;
};
using FormConfirmation = std::variant<std::monostate, DiscardQuestion, KindChangeQuestion>;

inline constexpr std::uint8_t kPopupNone = 255;
inline constexpr std::uint8_t kPopupActions = 0;
inline constexpr std::uint8_t kPopupKinds = 1;
inline constexpr std::uint8_t kPopupSpaces = 2;

// What the form tells its owner.
struct FormClosed {};
struct FormSaved {
    vault::ItemId id;
};
struct FormSavedMany {
    std::size_t count = 0;
};
struct FormTogglePin {};
using ItemFormEvent = std::variant<FormClosed, FormSaved, FormSavedMany, FormTogglePin>;

// Where a new item goes, recorded under the same hold of the vault as its save (so no sync pass
// can send it in between); the error message when the space refuses it.
using SetItemDestination = std::function<std::optional<std::string>(
    vault::db::OpenVault& vault, const vault::ItemId& item, const SpaceId& space)>;

// Everything the form reaches outside itself. Unset members mean "not available".
struct FormServices {
    std::shared_ptr<vault::db::SharedVault> vault;
    std::function<std::int64_t()> now_ms;  // wall clock; vault::current_time_millis when unset
    FormTimers* timers = nullptr;
    PlacesService* places = nullptr;
    std::function<void()> vault_changed;                    // after every write attempt under the lock
    std::function<std::optional<std::string>()> fill_page;  // the page the window came up for
    SetItemDestination set_item_destination;
    std::function<void(std::string_view)> log;       // one line for standard error
    std::function<std::string()> new_session_token;  // a version-4 UUID when unset
    // Runs a site-icon lookup's vault reads off the main thread and `done` back on it; both
    // run at once when unset.
    std::function<void(std::function<void()> work, std::function<void()> done)> run_icon_lookup;
    // The icon fetcher, for a host the vault has no icon of; answers on the main thread.
    std::function<void(const std::string& host, std::function<void(std::optional<vault::SiteIcon>)> done)>
        fetch_site_icon;
    // Tells the icon fetcher that a login of this host was saved: its next look may fetch the
    // host again, even when an earlier fetch found nothing.
    std::function<void(const std::string& host)> retry_site_icon;
    // A save stored a new item of this kind (the usage event).
    std::function<void(std::uint8_t kind)> item_created;
    vault::DraftContext draft_context;
    generator::PasswordSource password_source;  // the system's generator when unset
};

struct ItemForm {
    ItemForm() = default;
    ItemForm(const ItemForm&) = delete;
    ItemForm& operator=(const ItemForm&) = delete;

    FormServices services;
    // The owner's handler; it may drop the form, but a widget showing it only later
    // (deleteLater), since the event can come from inside the widget's own handlers.
    std::function<void(const ItemFormEvent&)> on_event;
    std::function<void()> redraw;  // the widget asks to be drawn again
    // The generator panel's slot: it reads its exclude input when that input changes.
    std::function<void(ItemForm&)> exclude_changed;
    // The lookups' slots for Enter: take the highlighted country, address or e-mail. The
    // e-mail one answers whether the highlighted row lay within the field's list.
    std::function<void(ItemForm&)> pick_country;
    std::function<void(ItemForm&)> pick_address;
    std::function<bool(ItemForm&)> pick_email;

    std::optional<vault::ItemId> item_id;
    std::optional<std::int64_t> loaded_updated_at;
    std::optional<BulkEdit> bulk_edit;
    std::uint8_t kind = vault::kKindLogin;
    bool is_company = false;
    std::uint8_t wifi_security = vault::kNoWifiSecurity;
    bool pinned = false;
    vault::Draft saved_draft;
    std::string phone_region;

    FormInput title_input;
    FormInput notes_input;
    std::map<std::uint8_t, FormInput> field_inputs;
    std::vector<SiteRow> site_inputs;
    std::vector<CustomRow> custom_rows;
    std::uint32_t next_row_id = 0;

    std::vector<std::string> tags;
    std::vector<std::string> known_tags;
    std::optional<FormInput> tag_input;
    std::size_t tag_choice = 0;
    std::optional<FormInput> country_search;
    std::size_t country_choice = 0;

    std::vector<PasskeyRow> passkey_rows;
    std::vector<SignInRow> sign_in_rows;
    std::size_t previous_password_count = 0;

    std::vector<EmailSuggestion> email_suggestions;
    bool email_query_active = false;
    std::size_t email_choice = 0;
    bool email_suggestions_closed = false;

    // The password generator under the password field; it also keeps the recipe saved with
    // the item. Shared so that the panel showing it may outlive a rebuilt form.
    std::shared_ptr<generator::FormGenerator> generator;
    // An account item's e-mail and code: no input shows them, so they ride along unchanged.
    std::optional<std::pair<vault::SecretString, vault::SecretString>> account_code;

    std::map<std::uint8_t, std::uint8_t> field_errors;  // field code -> error code
    AddressLookup address_lookup;
    bool address_filling = false;

    std::vector<SpaceChoice> space_choices;
    std::optional<SpaceId> destination_space;

    std::uint8_t popup = kPopupNone;
    std::optional<std::size_t> menu_choice;
    std::optional<std::pair<std::size_t, std::unique_ptr<PendingTask>>> submenu_close_task;
    FormConfirmation confirmation;

    std::optional<vault::SiteIcon> site_icon;
    std::optional<std::string> looked_up_host;  // the site the icon is wanted for
    std::unique_ptr<PendingTask> icon_task;
    // What the last address fill wrote, by field code.
    std::map<std::uint8_t, std::string> last_address_fill;
    bool changed_elsewhere = false;

    FocusTarget focus;
    // Bumps when the form asks the body to scroll to its end (an added row).
    std::uint64_t scroll_to_end = 0;
    // Bumps whenever the widget should move the keyboard focus to `focus`.
    std::uint64_t focus_revision = 0;

    // The form dropped: deferred tasks find it gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    ~ItemForm() { *alive = false; }
};

// Concealed field codes: built masked, shown only while focused.
[[nodiscard]] bool concealed_field(std::uint8_t code) noexcept;

// Replaces the text of an input the way the form does: caret at `caret` (end when none).
void set_input_text(FormInput& input, std::string_view text, std::optional<std::size_t> caret = std::nullopt);

// Gives `target` the keyboard focus.
void focus_on(ItemForm& form, FocusTarget target);

void request_redraw(ItemForm& form);
void emit_form_event(ItemForm& form, const ItemFormEvent& event);
void log_line(const ItemForm& form, std::string_view line);
[[nodiscard]] std::int64_t form_now(const ItemForm& form);

}  // namespace kestrava::command::form
