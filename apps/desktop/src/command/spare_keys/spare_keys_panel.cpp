// The spare-keys card's operations and the panel's submission.
#include "command/spare_keys/spare_keys_panel.hpp"

#include <utility>

#include "i18n/translations.hpp"
#include "kestrava/sync/backup/spare_key_state.hpp"
#include "kestrava/vault/support/white_space.hpp"

namespace kestrava::command::spare_keys {

namespace {

// One submission: the invitations in the order of the chosen keys and what each brought back.
struct Submission {
    // One slot for each invitation, empty until its answer arrives; sized before the first
    // invitation starts, so a callback can write its slot by index.
    std::vector<std::optional<InvitationResult>> outcomes;
    std::vector<std::shared_ptr<bool>> dropped;
    // Index of the first outcome not taken yet; a failure moves it to the end.
    std::size_t next = 0;
    // Set once every invitation has been started; until then answers are only recorded.
    bool started = false;
    bool done = false;
    bool failed = false;
    // The first taken outcome's text, replaced by the error's when a later one fails.
    std::optional<std::string> text;
    std::string email;
    bool recovery_first = false;
};

// The open flag is read before the menu is closed, so that focus moves and a refresh runs only
// when a panel was really showing.
void close_panel(const SpareKeysPanelServices& services, CommandState& state) {
    const bool was_open = state.spare_keys_input_open;
    close_spare_keys_menu(state);
    if (!was_open) return;
    if (services.focus_search) services.focus_search();
    if (services.refresh) services.refresh();
}

void show_error(const SpareKeysPanelServices& services, CommandState& state, std::string text) {
    state.spare_keys_error = std::move(text);
    if (services.refresh) services.refresh();
}

// Takes the outcomes that arrived, in order; at the end (all taken, or a failure) applies the
// result to whatever panel the window shows then.
void take_outcomes(const std::weak_ptr<SpareKeysPanelHost>& weak, const std::shared_ptr<Submission>& run) {
    if (!run->started || run->done) return;
    // Stops at the first empty slot. With two invitations, an answer to the second alone leaves
    // `next` at 0; when the first one's answer comes, both are taken in one pass and the first
    // supplies the text.
    while (run->next < run->outcomes.size() && run->outcomes[run->next]) {
        const InvitationResult& outcome = *run->outcomes[run->next];
        ++run->next;
        if (!outcome) {
            run->failed = true;
            run->text = account::sharing_error_text(outcome.error());
            // The ones not taken yet are not waited for, and what they bring is not recorded.
            for (std::size_t i = run->next; i < run->dropped.size(); ++i) *run->dropped[i] = true;
            // Jumping to the end lets the check below pass, so a failure is reported at once
            // although other slots may still be empty.
            run->next = run->outcomes.size();
            break;
        }
        if (!run->text)
            run->text = account::keeper_result_text(*outcome, run->email, false, run->recovery_first);
    }
    if (run->next < run->outcomes.size()) return;
    // Set before any service is called, so a later answer finds the submission finished and cannot
    // report it twice.
    run->done = true;
    // The state is a plain pointer, so it is reached only through a host that is still alive; the
    // lock also keeps the services alive while they run.
    const auto host = weak.lock();
    if (!host) return;
    CommandState& state = *host->state;
    const SpareKeysPanelServices& services = host->services;
    if (!run->failed) {
        close_panel(services, state);
        // With the panel already closed by the user, `close_panel` does no refresh, but the toast
        // still tells the result.
        if (run->text && services.show_toast) services.show_toast(*run->text);
    } else if (state.spare_keys_input_open) {
        state.spare_keys_sending = false;
        state.spare_keys_error = run->text;
    } else if (services.show_toast) {
        services.show_toast(*run->text);
    }
    if (services.refresh) services.refresh();
}

}  // namespace

SpareKeysPanel::SpareKeysPanel(CommandState& state, SpareKeysPanelServices services)
    : host_(std::make_shared<SpareKeysPanelHost>(SpareKeysPanelHost{&state, std::move(services)})) {}

void SpareKeysPanel::notice_action(CommandState& state) {
    const auto& services = host_->services;
    if (!state.spare_key_summary) return;
    const SpareKeySummary& card = *state.spare_key_summary;
    if (card.variant != 0) {
        if (services.resend) services.resend(card.kinds);
        return;
    }
    // Two kinds need a choice, so the notice toggles the panel; with fewer, it goes straight to
    // the one key.
    if (card.kinds.size() >= 2) {
        if (state.spare_keys_input_open) {
            close_panel(services, state);
        } else {
            open_spare_keys_menu(state);
            if (services.refresh) services.refresh();
        }
        return;
    }
    // A card without kinds is treated as one about the recovery code.
    const std::uint8_t kind = card.kinds.empty() ? sync::kRecoveryCodeKind : card.kinds.front();
    const auto item = services.own_spare_key ? services.own_spare_key(kind) : std::nullopt;
    if (item) {
        if (services.open_keep_pane) services.open_keep_pane(*item);
    } else if (services.open_account_settings) {
        services.open_account_settings();
    }
}

void SpareKeysPanel::submit_invite(CommandState& state) {
    const auto& services = host_->services;
    if (!state.spare_keys_input_open || state.spare_keys_sending) return;
    // A trimmed copy, so the address checked is the one sent, whatever happens to the field while
    // answers are pending.
    const std::string email(vault::trim_white_space(state.spare_keys_email));
    if (email.empty()) return;
    const std::string own = services.own_email ? services.own_email().value_or(std::string()) : std::string();
    if (services.check_email) {
        if (auto problem = services.check_email(email, own))
            return show_error(services, state, std::move(*problem));
    }
    // This order fixes the order of the invitations, and so whose result text is shown.
    std::vector<std::uint8_t> kinds;
    if (state.recovery_chosen) kinds.push_back(sync::kRecoveryCodeKind);
    if (state.key_chosen) kinds.push_back(sync::kAccountKeyKind);
    std::vector<vault::ItemId> items;
    std::optional<std::uint8_t> first_kind;
    for (const std::uint8_t kind : kinds) {
        auto item = services.own_spare_key ? services.own_spare_key(kind) : std::nullopt;
        // A chosen key the account lacks is skipped. With both chosen and only the account key
        // present, `items` holds one entry and `first_kind` is the account key's.
        if (!item) continue;
        items.push_back(*item);
        if (!first_kind) first_kind = kind;
    }
    if (items.empty() || !services.start_invitation)
        return show_error(services, state, i18n::tr("backup.pickOne"));

    // Set only after all checks have passed, so a refused submission can be sent again, while a
    // second one during sending returns early.
    state.spare_keys_sending = true;
    state.spare_keys_error.reset();
    if (services.refresh) services.refresh();

    auto run = std::make_shared<Submission>();
    run->outcomes.resize(items.size());
    run->email = email;
    // Worded for the key the first invitation is about: a chosen key the account lacks sends nothing.
    run->recovery_first = first_kind == sync::kRecoveryCodeKind;
    // The callbacks share ownership of `run` but hold the host weakly, so pending answers do not
    // keep it alive after the panel is gone.
    const std::weak_ptr<SpareKeysPanelHost> weak = host_;
    for (std::size_t i = 0; i < items.size(); ++i) {
        run->dropped.push_back(std::make_shared<bool>(false));
        services.start_invitation(items[i], email, run->dropped.back(),
                                  [weak, run, i](InvitationResult result) {
                                      run->outcomes[i] = std::move(result);
                                      take_outcomes(weak, run);
                                  });
    }
    run->started = true;
    // Takes whatever was recorded during the loop; with nothing there yet it returns, and the
    // callbacks carry on.
    take_outcomes(weak, run);
}

}  // namespace kestrava::command::spare_keys
