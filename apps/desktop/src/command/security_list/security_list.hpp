// The security review pane's controller: the findings of the last review, the entries it may
// show, the selection and the ignored section; ignoring an alert, showing it again and turning
// the leak check on. It talks to the command window only through its events. Qt-free; main
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/security_list/security_review.hpp"
#include "kestrava/vault/db/shared_vault.hpp"

namespace kestrava::command::security_list {

struct SecurityListEvent {
    enum class Kind : std::uint8_t { Toast, Close, EditItem };
    Kind kind = Kind::Close;
    std::string text;      // Toast: already translated
    vault::ItemId item{};  // EditItem
};

struct SecurityListDeps {
    // The open vault, null while locked.
    std::function<std::shared_ptr<vault::db::SharedVault>()> vault;
    std::function<std::int64_t()> now;
    std::function<void()> notify_vault_changed;
    std::function<void(std::string_view)> error_line;  // one line to standard error
};

class SecurityList {
  public:
    // Reads the first review at once.
    SecurityList(EntryMap entries, SecurityListDeps deps);

    [[nodiscard]] const std::vector<SecurityFinding>& findings() const { return findings_; }
    [[nodiscard]] const EntryMap& entries() const { return entries_; }
    [[nodiscard]] bool breach_check() const { return breach_check_; }
    [[nodiscard]] std::size_t selected() const { return selected_; }
    [[nodiscard]] bool show_ignored() const { return show_ignored_; }
    [[nodiscard]] std::vector<SecurityRow> rows() const {
        return security_rows(findings_, entries_, show_ignored_);
    }
    [[nodiscard]] std::vector<FindingGroup> groups() const { return group_findings(findings_, entries_); }
    // The selected row when it is a finding (active or ignored).
    [[nodiscard]] std::optional<SecurityRow> selected_finding_row() const;
    // Items with an alert that is not ignored.
    [[nodiscard]] std::size_t items_to_review() const { return vault::count_distinct_items(findings_); }
    [[nodiscard]] std::size_t ignored_count() const;

    void load();
    void refresh_entries(EntryMap entries);

    void confirm();
    void select_next();
    void select_previous();
    // Mouse: a click on a finding row selects it (a double click confirms); hovering selects.
    void click_row(std::size_t position, int click_count);
    void hover_row(std::size_t position);
    void click_ignored_header();
    void go_back() const { send({SecurityListEvent::Kind::Close, {}, {}}); }

    void set_alert_dismissed();
    void turn_on_breach_check();

    std::function<void(const SecurityListEvent&)> on_event;
    std::function<void()> on_changed;
    std::function<void(std::size_t)> scroll_to_row;

  private:
    void send(const SecurityListEvent& e) const {
        if (on_event) on_event(e);
    }
    void changed() const {
        if (on_changed) on_changed();
    }
    void select(std::size_t row);

    EntryMap entries_;
    SecurityListDeps deps_;
    std::vector<SecurityFinding> findings_;
    bool breach_check_ = false;
    std::size_t selected_ = 0;
    bool show_ignored_ = false;
};

// The command window's side of the review's events.
struct SecurityListHost {
    std::function<void()> close_panes;  // every review pane; then the results, the search focus
    std::function<void(const vault::ItemId&)> open_item_form;
    std::function<void(std::size_t)> set_review_count;
    std::function<void(const std::string&)> show_toast;
};
void handle_security_list_event(const SecurityListHost& host, const SecurityList& list,
                                const SecurityListEvent& event);

}  // namespace kestrava::command::security_list
