/*
 * Holds the security findings of the listed entries together with the selected row and whether
 * ignored ones are shown. load() is the one place here that replaces the findings: construction,
 * new entries and successful vault changes end in it. Keyboard and pointer input move the
 * selection, and confirming a row or changing an alert sends an event, which
 * handle_security_list_event passes on to the host.
 */
#include "command/security_list/security_list.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "kestrava/vault/security/vault_security.hpp"

namespace kestrava::command::security_list {

// Loads at once, so deps.now must be set; the vault getter may be left empty.
SecurityList::SecurityList(EntryMap entries, SecurityListDeps deps)
    : entries_(std::move(entries)), deps_(std::move(deps)) {
    load();
}

std::optional<SecurityRow> SecurityList::selected_finding_row() const {
    const auto all = rows();
    if (selected_ >= all.size() || all[selected_].tag == SecurityRow::Tag::IgnoredHeader) return std::nullopt;
    return all[selected_];
}

std::size_t SecurityList::ignored_count() const {
    return static_cast<std::size_t>(
        std::count_if(findings_.begin(), findings_.end(), [](const auto& f) { return f.dismissed; }));
}

void SecurityList::load() {
    const auto vault = deps_.vault ? deps_.vault() : nullptr;
    ReviewData data = read_review(vault.get(), deps_.now());
    findings_ = keep_listed(std::move(data.findings), entries_);
    breach_check_ = data.breach_check;
    // The selection keeps its position, not its finding: with 3 rows left, position 5 becomes 2,
    // and an empty list gives 0.
    const std::size_t n = rows().size();
    selected_ = n == 0 ? 0 : std::min(selected_, n - 1);
    changed();
}

void SecurityList::refresh_entries(EntryMap entries) {
    // Replaced before load(), which filters the findings by these entries.
    entries_ = std::move(entries);
    load();
}

void SecurityList::confirm() {
    const auto all = rows();
    if (selected_ >= all.size()) return;
    const SecurityRow row = all[selected_];
    if (row.tag == SecurityRow::Tag::IgnoredHeader) {
        show_ignored_ = !show_ignored_;
        changed();
        return;
    }
    // row.index is a place in findings_, not the row's position on screen.
    send({SecurityListEvent::Kind::EditItem, {}, findings_[row.index].item_id});
}

// Stores the row unchecked; readers compare it with the current rows before using it.
void SecurityList::select(std::size_t row) {
    selected_ = row;
    if (scroll_to_row) scroll_to_row(row);
    changed();
}

void SecurityList::select_next() {
    const std::size_t n = rows().size();
    if (n == 0) return;
    select((selected_ + 1) % n);
}

void SecurityList::select_previous() {
    const std::size_t n = rows().size();
    if (n == 0) return;
    // Adding n before subtracting keeps the unsigned value from wrapping: with 4 rows, 0 goes to
    // 3. The inner remainder first brings a stale selection into range.
    select((selected_ % n + n - 1) % n);
}

void SecurityList::click_row(std::size_t position, int click_count) {
    selected_ = position;
    changed();
    // The selection is set first because confirm() acts on it. A third click does not confirm
    // again.
    if (click_count == 2) confirm();
}

void SecurityList::hover_row(std::size_t position) {
    if (selected_ == position) return;
    selected_ = position;
    changed();
}

void SecurityList::click_ignored_header() {
    show_ignored_ = !show_ignored_;
    changed();
}

void SecurityList::set_alert_dismissed() {
    const auto row = selected_finding_row();
    if (!row) return;
    const SecurityFinding finding = findings_[row->index];
    // Taken before the change, as the toast still needs the direction after load() has replaced
    // the findings.
    const bool ignoring = row->tag == SecurityRow::Tag::Finding;
    const auto vault = deps_.vault ? deps_.vault() : nullptr;
    if (!vault || !vault->holds_unlocked()) return;
    const std::int64_t now = deps_.now();
    // The record is read, changed and stored whole in one hold of the vault's lock.
    auto result = vault->with_unlocked([&](vault::db::OpenVault& open) -> vault::db::VaultResult<void> {
        if (ignoring) return vault::dismiss_security_alert(open, finding.item_id, finding.kind, now);
        return vault::restore_security_alert(open, finding.item_id, finding.kind);
    });
    if (deps_.notify_vault_changed) deps_.notify_vault_changed();
    if (!result) {
        if (deps_.error_line)
            deps_.error_line("kestrava: could not change the alert: " + result.error().message());
        return;
    }
    // Must come before the toast event, whose handler reads the review count from this list.
    load();
    send({SecurityListEvent::Kind::Toast,
          i18n::tr(ignoring ? "security.ignoredToast" : "security.shownAgain"),
          {}});
}

void SecurityList::turn_on_breach_check() {
    const auto vault = deps_.vault ? deps_.vault() : nullptr;
    if (!vault || !vault->holds_unlocked()) return;
    auto result =
        vault->with_unlocked([](vault::db::OpenVault& open) { return vault::set_breach_check(open, true); });
    if (deps_.notify_vault_changed) deps_.notify_vault_changed();
    // On failure the list stays as it was, with no message.
    if (result) load();
}

void handle_security_list_event(const SecurityListHost& host, const SecurityList& list,
                                const SecurityListEvent& event) {
    switch (event.kind) {
        case SecurityListEvent::Kind::Close:
            host.close_panes();
            return;
        case SecurityListEvent::Kind::EditItem:
            host.open_item_form(event.item);
            return;
        case SecurityListEvent::Kind::Toast:
            host.set_review_count(list.items_to_review());
            host.show_toast(event.text);
            return;
    }
}

}  // namespace kestrava::command::security_list
