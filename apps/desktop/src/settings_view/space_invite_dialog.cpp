// The invite dialog over the settings window: the chip field around the kept e-mail input, the
// one message line, the role (an owner's dropdown with its menu), Cancel and the invite button.
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "controls/chips.hpp"
#include "controls/look.hpp"
#include "settings_view/dropdown_trigger.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/space_draw_parts.hpp"
#include "settings_view/space_section.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;

QString invite_qs(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

// Draws the dialog afresh from what invite_dialog_view derives from state_ and record_. With no
// view to show, or with the input gone, it returns before making a widget, so open_invite_dialog
// has to create the input before it asks for a redraw.
void SpaceSectionView::render_invite_dialog() {
    const auto view = space::invite_dialog_view(state_, record_);
    if (!view || !invite_input_) return;
    auto* veil = new DialogVeil(window_, "space-dialog");
    overlay_ = veil;
    const auto [card, column] = space_dialog_card(veil, invite_qs(view->title), invite_qs(view->text));

    auto* body = new QVBoxLayout();
    body->setSpacing(12);
    auto* field_column = new QVBoxLayout();
    field_column->setSpacing(8);
    controls::ChipField field;
    field.id = "invite-field";
    for (const auto& c : view->chips) field.chips.push_back({invite_qs(c.address), c.invalid});
    // The input is not made here. make_invite_input creates it when the dialog opens, and later
    // draws hand the same object to the new field, so half-typed text does not depend on the
    // view's data.
    field.input = invite_input_;
    field.invalid = view->any_invalid;
    field.disabled = view->busy;
    field.show_input = true;
    // The index goes unchanged to remove_invite_entry, so the chips have to be pushed in the order
    // of the entry list.
    field.on_remove = [this](std::size_t index) {
        space::remove_invite_entry(state_, record_, index);
        redraw_();
    };
    field.on_backspace = [this] {
        space::remove_last_invite_entry(state_, record_);
        redraw_();
    };
    // The field is moved into the widget, so anything it needs must be set above this line.
    auto* chips = new controls::ChipFieldWidget(std::move(field), card);
    chips->setObjectName("invite-field");
    field_column->addWidget(chips);
    if (view->message) {
        auto* message = page_text(invite_qs(view->message->text), 14, 400, 20,
                                  look()(view->message->error ? Ink::Error : Ink::MutedForeground), card);
        message->setObjectName("invite-message");
        message->setWordWrap(true);
        field_column->addWidget(message);
    }
    body->addLayout(field_column);

    auto* role_row = new QHBoxLayout();
    role_row->setSpacing(8);
    role_row->addWidget(page_text(invite_qs(view->joins_label), 14, 400, 20, look()(Ink::Foreground), card));
    if (view->role_choice) {
        auto* trigger =
            dropdown_trigger("invite-role", invite_qs(view->role_label), view->role_menu_open, card);
        // The menu id and the empty target given here must match those passed to add_menu below.
        // menu_choice later uses this id to tell the invitation's role from a member's role.
        connect(trigger, &QPushButton::clicked, this, [this] { toggle_menu(space::kInviteRoleMenu, {}); });
        role_row->addWidget(trigger);
        if (view->role_menu_open)
            add_menu(trigger, 36, {"invite-role-menu", 160, view->role_menu}, space::kInviteRoleMenu, {});
    } else {
        auto* role = page_text(invite_qs(view->role_label), 14, 400, 20, look()(Ink::SubtleForeground), card);
        role->setObjectName("invite-role-label");
        role_row->addWidget(role);
    }
    role_row->addStretch(1);
    body->addLayout(role_row);
    column->addLayout(body);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    actions->addStretch(1);
    auto* cancel = space_button(invite_qs(view->cancel.id), invite_qs(view->cancel.label), false, card);
    cancel->setEnabled(view->cancel.enabled);
    connect(cancel, &QPushButton::clicked, this, [this] { close_dialog(); });
    actions->addWidget(cancel);
    auto* confirm = space_button(invite_qs(view->confirm.id), invite_qs(view->confirm.label), true, card);
    confirm->setEnabled(view->confirm.enabled);
    confirm->setProperty("loading", view->confirm.loading);
    connect(confirm, &QPushButton::clicked, this, [this] { confirm_dialog(); });
    actions->addWidget(confirm);
    column->addLayout(actions);
    // Qt keeps a child made after its parent was shown hidden until show(), and raise() puts it
    // above its siblings.
    veil->show();
    veil->raise();
    // Removing or committing a chip ends in a redraw, so the focus has to be given again here for
    // typing to go on.
    invite_input_->setFocus();
    // The menus are made after the draw: the role menu sits over the dialog.
    for (auto& make : menu_makers_) make();
    // Emptied so that the next draw does not run this draw's makers a second time.
    menu_makers_.clear();
}

}  // namespace kestrava::settings_view
