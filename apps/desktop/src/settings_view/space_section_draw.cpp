// The spaces section's widgets: the list with its invitations, the selected space's page with
// its tab bar and People tab, the open menus and the space dialog over the window. Each widget's
// object name is its element id; the list's repeated ones end in their row's key, the People
// tab's carry it in the "key" property. Every text from the service or other people is drawn as
// plain text.
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "command_view/dialog_frame.hpp"
#include "controls/dialog_field.hpp"
#include "controls/look.hpp"
#include "controls/mail_badge.hpp"
#include "controls/notice_bar.hpp"
#include "controls/secret_input.hpp"
#include "controls/tracked_text.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "people/known_people.hpp"
#include "profile/account_stores.hpp"
#include "settings/space/view.hpp"
#include "settings_view/dialog_veil.hpp"
#include "settings_view/page_blocks.hpp"
#include "settings_view/person_avatar.hpp"
#include "settings_view/settings_wiring.hpp"
#include "settings_view/space_activity.hpp"
#include "settings_view/space_activity_fetch.hpp"
#include "settings_view/space_draw_parts.hpp"
#include "settings_view/space_section.hpp"
#include "space_invites/space_invites.hpp"
#include "syncing/syncing.hpp"

namespace kestrava::settings_view {

namespace {

using controls::Ink;
using controls::look;

// The bytes are read as UTF-8, which is what QString::fromStdString expects, so names with accents
// or other scripts come through whole.
QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// The key is looked up again on each call, so a page drawn after a language change gets the new
// texts.
QString tr_q(std::string_view key) {
    return qs(i18n::tr(key));
}

// Rows of the People tab share object names such as "person" and "member-role", so this property
// is what tells one from another. The row, its step button and its pill get the same number, taken
// from the person's or entry's id.
void set_key(QWidget* w, const vault::IdBytes& id) {
    w->setProperty("key", QVariant::fromValue<qulonglong>(space::row_key(id)));
}

// The element id of a repeated control of the spaces list: its name and its row's key.
QString keyed_id(const char* name, const vault::IdBytes& id) {
    // The number is the same row_key that set_key stores, here joined to the name: a row key of 42
    // turns "space-open" into "space-open-42".
    return QString("%1-%2").arg(QLatin1String(name)).arg(qulonglong(space::row_key(id)));
}

QLabel* muted_line(const QString& text, QWidget* parent) {
    auto* label = page_text(text, 12, 400, 16, look()(Ink::MutedForeground), parent);
    return label;
}

// A row's title: 14 px, weight 500, one line cut with "…".
QLabel* row_title(const QString& text, QWidget* parent = nullptr) {
    // The font is set on the finished label, and the colour is written into the style sheet as it
    // is at this moment, so a change of look shows once the row is drawn again. The background
    // stays transparent to let the row's own fill through.
    auto* label = ellipsis_text(text, parent);
    label->setFont(controls::ui_font(14, 500));
    label->setStyleSheet(
        QString("color: %1; background: transparent;").arg(look()(Ink::Foreground).name(QColor::HexArgb)));
    return label;
}

// A rounded square with a name's initials: spaces and invitations in the list.
class SpaceTile final : public QWidget {
  public:
    // The initials come ready-made from the caller; the tile does not shorten or check them. The
    // fixed size keeps the names of neighbouring rows starting at the same x.
    SpaceTile(QString initials, QWidget* parent) : QWidget(parent), text_(std::move(initials)) {
        setFixedSize(36, 36);
    }

  protected:
    // The colours are read from look() at every paint, unlike the style sheets in these pages,
    // which keep the colours of the moment they were built.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // No pen while the square is filled, or it would get an outline; the pen set afterwards is
        // for the letters.
        p.setPen(Qt::NoPen);
        p.setBrush(look()(Ink::MutedBackground));
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        p.setPen(look()(Ink::Foreground));
        p.setFont(controls::ui_font(12, 600));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

  private:
    QString text_;
};

// One row of the lists: avatar, title over caption, trailing element; at least 64 px. `row` is
// the row's own widget, or a plain one when none is given.
QWidget* list_row(QWidget* avatar, QWidget* title, QWidget* caption, QWidget* trailing,
                  QWidget* row = nullptr) {
    // A row passed in must not have a layout yet: a widget holds one layout, and Qt refuses to
    // install a second. The row returned has no parent when it was made here; the section it is
    // put into takes it over.
    if (row == nullptr) row = new QWidget();
    row->setMinimumHeight(64);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRem, 8, 12, 8);
    line->setSpacing(12);
    // The parts arrive without a parent. Giving them to the row makes the row their owner, so
    // deleting the page frees them as well.
    avatar->setParent(row);
    line->addWidget(avatar);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    title->setParent(row);
    column->addWidget(title);
    if (caption != nullptr) {
        caption->setParent(row);
        column->addWidget(caption);
    }
    // The stretch gives the texts the spare width, which keeps the trailing element at the right
    // edge whatever the length of the title.
    line->addLayout(column, 1);
    if (trailing != nullptr) {
        trailing->setParent(row);
        line->addWidget(trailing);
    }
    return row;
}

// This is the entry's label and nothing more; the person or group the menu was opened for plays no
// part in it.
QString menu_target_name(const space::PeopleMenuEntry& e) {
    return qs(e.label);
}

}  // namespace

// Builds the next page and returns it without a parent. Widgets to be kept are moved out first,
// then what belongs to the last draw (open menus and makers that did not run) is dropped, and only
// then is the new page built, because building it fills menu_makers_ again.
QWidget* SpaceSectionView::render_page() {
    // The add-person field and the Activity tab outlive the page they were drawn on.
    park_group_input();
    // As a child of the old page the view would be deleted with it, and its log and filters would
    // be lost. Under the window it waits, hidden, until render_space places it again.
    if (activity_) {
        activity_->hide();
        activity_->setParent(window_);
    }
    // The menus are not part of the page, so they are deleted here by hand. A menu that is already
    // gone reads as null through its QPointer, and deleting null does nothing.
    for (auto& menu : menus_) delete menu.data();
    menus_.clear();
    menu_makers_.clear();
    // The record has to catch up with the window's state before shown_space reads both; otherwise
    // the page could be drawn for the space that was selected before.
    space::follow_window(state_, record_);
    if (const auto* shown = space::shown_space(state_, record_)) return render_space(*shown);
    return render_spaces_page();
}

// Needs the new page in place in the window, since menus are positioned against anchors on it. The
// dialog comes last because its veil is raised over whatever is there by then, open menus
// included.
void SpaceSectionView::after_render() {
    for (auto& make : menu_makers_) make();
    // Emptied once run, so a second call without a new page does not open the same menu twice.
    menu_makers_.clear();
    refocus_group_input();
    render_dialog();
}

// Does not open the menu at once. It turns the entries into popup entries and leaves a maker for
// after_render. Everything the maker needs is copied, because callers pass menus that are
// temporaries, such as the result of put_in_group_menu, and those are gone when the maker runs.
void SpaceSectionView::add_menu(QWidget* anchor, int offset, const space::PeopleMenu& menu, std::uint8_t kind,
                                const vault::IdBytes& target) {
    std::vector<PopupEntry> entries;
    for (const auto& e : menu.entries) {
        if (e.kind == space::PeopleMenuEntry::Kind::Separator) {
            // A separator carries no label and no action, so the remaining fields keep their
            // defaults.
            entries.push_back({.separator = true});
            continue;
        }
        // Each entry keeps its own copy of the target and of itself, and a click hands both to
        // menu_choice, which decides by the menu's kind what the choice means.
        entries.push_back({menu_target_name(e), std::nullopt,
                           [this, kind, target, e] { menu_choice(kind, target, e); },
                           e.kind == space::PeopleMenuEntry::Kind::Destructive, e.checked});
    }
    const QString id = qs(menu.id);
    const int width = menu.width;
    // The anchor is held weakly: if its page is replaced before after_render runs, the maker finds
    // null and opens nothing.
    menu_makers_.push_back([this, anchor = QPointer<QWidget>(anchor), offset, entries, id, width] {
        if (!anchor) return;
        auto* list = popup_list(false, 0, id, entries, anchor, offset, [this] { close_menu(); });
        // The width is fixed before place(), so that placing works with the final size of the
        // list.
        list->setFixedWidth(width);
        list->place();
        // Remembered so that the next render_page can delete it.
        menus_.emplace_back(list);
    });
}

// Combines the section's own notice with the one the window holds in space_page; without a
// space_page the latter counts as no text and no addresses. Returns null when there is nothing to
// say, and the caller then adds no widget and leaves no gap.
QWidget* SpaceSectionView::render_space_notices(const space::SelectedSpace& shown, QWidget* parent) {
    const auto notice = space::space_notice_view(
        shown, state_.space_page ? state_.space_page->notice : std::optional<std::string>(),
        state_.space_page ? state_.space_page->retry : std::vector<std::string>{});
    if (!notice) return nullptr;
    controls::NoticeBarContent content;
    content.id = "space-notice";
    content.icon = qs(notice->icon);
    content.text = qs(notice->text);
    // The addresses are copied into the handler, since `notice` is a local that ends with this
    // call while the link stays clickable as long as the bar lives.
    if (notice->link == space::NoticeLink::TryAgain) {
        content.actions.push_back(
            {"space-notice-link", qs(notice->link_label),
             [this, addresses = notice->addresses] { retry_failed_invitations(addresses); }});
    } else if (notice->link == space::NoticeLink::SeeCode) {
        // The false is the `confirming` argument of open_safety_code_dialog: the link opens the
        // code for looking at, not the confirming form of the dialog.
        content.actions.push_back({"space-notice-link", qs(notice->link_label),
                                   [this, person = notice->person, name = notice->person_name] {
                                       open_safety_code_dialog(person, name, false);
                                   }});
    }
    return new controls::NoticeBar(std::move(content), parent);
}

// `spaces_store_state` and the list's view of it.
space::SpacesListView SpaceSectionView::list_view() const {
    // Keeps "no list yet" apart from "a list with nothing in it". `entries` stays unset while the
    // store is absent, still loading or failed, and is set, perhaps empty, once a list is there;
    // `failed` then separates the failure from the waiting.
    const auto* store = globals_.try_get<profile::stores::SpacesStoreGlobal>();
    std::optional<std::vector<space::SpaceListEntry>> entries;
    bool failed = false;
    if (store != nullptr) {
        if (const auto* list = std::get_if<std::vector<settings::model::Space>>(&store->store.value)) {
            // Set before the loop, so that a loaded list of zero spaces gives an empty vector and
            // not an unset one.
            entries.emplace();
            for (const auto& s : *list) {
                std::string owner =
                    s.owner ? (s.owner->name ? *s.owner->name : s.owner->email) : std::string();
                // The service's word for the role is turned into a space::Role here, so
                // spaces_list_view works with the enum and not with wire strings.
                entries->push_back(
                    {s.id, s.name, space::role_of_wire(s.role), std::move(owner), s.members, s.family});
            }
        }
        failed = std::holds_alternative<settings::stores::Failed>(store->store.value);
    }
    return space::spaces_list_view(state_, record_, entries, failed,
                                   space_invites::pending_space_invitations(globals_), zone,
                                   syncing::computer_signed_out(globals_));
}

// The button belongs to the list alone: with a space shown the heading is that space's, and
// create_space_in_heading refuses the list states that should not have it. The caller has to cope
// with null.
QWidget* SpaceSectionView::create_space_button(QWidget* parent) {
    if (space::shown_space(state_, record_) != nullptr || !space::create_space_in_heading(list_view()))
        return nullptr;
    auto* create =
        controls::text_button("create-space-title", tr_q("settingsWindow.createSpace"), std::nullopt, parent);
    connect(create, &QAbstractButton::clicked, this, [this] {
        // An open menu is closed before the other window appears. The opener is set from outside,
        // so it is tested first: calling an empty std::function throws.
        close_menu();
        if (open_create_space_window) open_create_space_window();
    });
    return create;
}

// Handles the states without a list first, each returning a finished page, so the code after them
// can take it that there are invitations or spaces to draw. Invitations come above the spaces,
// each in a section of its own.
QWidget* SpaceSectionView::render_spaces_page() {
    auto* page = new QWidget();
    page->setObjectName("spaces-page");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    const auto view = list_view();
    if (view.body == space::ListBody::Loading) {
        auto* loading = new QWidget(page);
        loading->setObjectName("spaces-loading");
        auto* lines = new QVBoxLayout(loading);
        lines->setContentsMargins(0, 0, 0, 0);
        // The table header is drawn during loading too, so the columns are already in place when
        // the real rows arrive.
        std::vector<QWidget*> rows{spaces_table_header(loading)};
        for (auto* row : loading_skeleton(2, 3)) rows.push_back(row);
        lines->addWidget(settings_section(tr_q("settingsWindow.yourSpaces"), nullptr, rows, loading));
        column->addWidget(loading);
        return page;
    }
    if (view.body == space::ListBody::SignedOut) {
        column->addWidget(signed_out_block("spaces-signed-out", page));
        return page;
    }
    if (view.body == space::ListBody::Failed) {
        column->addWidget(space_load_failed(
            "spaces-failed", "try-again",
            [self = QPointer<SpaceSectionView>(this)] {
                // The press is handed up because this section does not load the spaces list
                // itself. Nothing happens when the section is gone or the window has set no hook.
                if (self && self->reload_window_data) self->reload_window_data();
            },
            page));
        return page;
    }
    if (view.body == space::ListBody::Empty) {
        auto* create = filled_button("create-space", tr_q("settingsWindow.createSpace"));
        connect(create, &QPushButton::clicked, this, [this] {
            close_menu();
            if (open_create_space_window) open_create_space_window();
        });
        column->addWidget(
            space_empty_state("spaces-empty", "icons/users.svg", tr_q("settingsWindow.noSpaceTitle"),
                              tr_q("settingsWindow.noSpaceDescription"), 380, 340, create, page));
        return page;
    }
    if (!view.invitations.empty()) {
        std::vector<QWidget*> rows;
        for (const auto& inv : view.invitations) {
            // The two buttons share a plain widget because list_row takes a single trailing
            // element.
            auto* buttons = new QWidget();
            auto* pair = new QHBoxLayout(buttons);
            pair->setContentsMargins(0, 0, 0, 0);
            pair->setSpacing(12);
            auto* decline =
                space_button(keyed_id("decline-space", inv.id), qs(inv.decline.label), false, buttons);
            // Whether an answer can be given now is decided in the view, not here; a disabled
            // button emits no click, so answer_space_invitation is not called from it.
            decline->setEnabled(inv.decline.enabled);
            // The id is copied into the handler: `inv` refers to the local view, which is gone by
            // the time someone clicks. The last argument tells declining (false) from joining
            // (true).
            connect(decline, &QPushButton::clicked, this,
                    [this, id = inv.id] { answer_space_invitation(id, false); });
            auto* join = space_button(keyed_id("join-space", inv.id), qs(inv.join.label), true, buttons);
            join->setEnabled(inv.join.enabled);
            connect(join, &QPushButton::clicked, this,
                    [this, id = inv.id] { answer_space_invitation(id, true); });
            pair->addWidget(decline);
            pair->addWidget(join);
            auto* line = muted_line(qs(inv.line), nullptr);
            line->setWordWrap(true);
            QWidget* caption = line;
            // list_row has room for one caption, so when there is a warning the line and the
            // warning are stacked in a widget that takes the caption's place. Without a warning
            // the bare line is used.
            if (!inv.unconfirmed.empty()) {
                auto* lines = new QWidget();
                auto* column = new QVBoxLayout(lines);
                column->setContentsMargins(0, 0, 0, 0);
                column->setSpacing(2);
                line->setParent(lines);
                column->addWidget(line);
                auto* note = page_text(qs(inv.unconfirmed), 12, 400, 16, look()(Ink::Error), lines);
                note->setObjectName("invitation-unconfirmed");
                note->setWordWrap(true);
                column->addWidget(note);
                caption = lines;
            }
            // `rows` is read before this row is added to it, so the last argument is false for the
            // first invitation and true from the second one on.
            auto* row =
                list_row(new SpaceTile(qs(inv.initials), nullptr), row_title(qs(inv.space_name)), caption,
                         buttons, new SpaceRow(keyed_id("space-invitation", inv.id), false, !rows.empty()));
            rows.push_back(row);
        }
        column->addWidget(settings_section(tr_q("settingsWindow.spaceInvitations"), nullptr, rows, page));
    }
    // With invitations but no spaces the page ends here, instead of showing a table that has a
    // header and no rows.
    if (view.spaces.empty()) return page;
    // The view's entries carry no pictures, so the store's list is looked up a second time for
    // them. Without a loaded list the pointer is null and the owners are drawn from their names.
    const auto* store = globals_.try_get<profile::stores::SpacesStoreGlobal>();
    const auto* list =
        store != nullptr ? std::get_if<std::vector<settings::model::Space>>(&store->store.value) : nullptr;
    std::vector<QWidget*> rows{spaces_table_header()};
    for (std::size_t i = 0; i < view.spaces.size(); ++i) {
        const auto& s = view.spaces[i];
        auto* row = new SpaceRow(keyed_id("space", s.id), true, false);
        row->setFixedHeight(64);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(kRem, 0, 12, 0);
        line->setSpacing(12);

        // The button spans the tile and both text lines, so a click on any of them opens the
        // space. The menu button lies beside it in the row and not inside, which keeps the two
        // clicks apart.
        auto* open = new QPushButton(row);
        open->setObjectName(keyed_id("space-open", s.id));
        open->setFlat(true);
        open->setCursor(Qt::PointingHandCursor);
        open->setFixedHeight(48);
        open->setStyleSheet("QPushButton { border: none; background: transparent; }");
        auto* open_line = new QHBoxLayout(open);
        open_line->setContentsMargins(0, 0, 0, 0);
        open_line->setSpacing(12);
        open_line->addWidget(new SpaceTile(qs(s.initials), open));
        auto* names = new QVBoxLayout();
        names->setSpacing(0);
        names->addWidget(row_title(qs(s.name), open));
        names->addWidget(muted_line(qs(s.members_line), open));
        open_line->addLayout(names, 1);
        connect(open, &QPushButton::clicked, this, [this, id = s.id] { select(id); });
        line->addWidget(open, 1);

        auto* owner = new QWidget(row);
        owner->setObjectName("space-owner");
        owner->setFixedWidth(132);
        auto* owner_line = new QHBoxLayout(owner);
        owner_line->setContentsMargins(0, 0, 0, 0);
        owner_line->setSpacing(8);
        if (!s.owner.empty()) {
            // Pictures are matched by position: row 2 of the view takes the image of entry 2 in
            // the store's list. This holds as long as spaces_list_view keeps the store's order. An
            // index past the end or a null image gives null, and the avatar is made from the name.
            const QImage* picture = list != nullptr && i < list->size() && !(*list)[i].image.isNull()
                                        ? &(*list)[i].image
                                        : nullptr;
            owner_line->addWidget(person_avatar(picture, qs(s.owner), 24, 10, 12, owner));
            auto* name = ellipsis_text(qs(s.owner), owner);
            owner_line->addWidget(name, 1);
        } else {
            // A space without an owner still gets the 132 px column, so the access texts below
            // each other stay in line.
            owner_line->addStretch(1);
        }
        line->addWidget(owner);
        auto* access = page_text(qs(s.access), 14, 400, 20, look()(Ink::MutedForeground), row);
        access->setObjectName("space-access");
        access->setFixedWidth(88);
        line->addWidget(access);

        auto* more = new QPushButton(row);
        more->setObjectName(keyed_id("space-more", s.id));
        more->setAccessibleName(qs(i18n::tr("command.moreActions")));
        more->setFixedSize(28, 28);
        more->setCursor(Qt::PointingHandCursor);
        more->setIcon(QIcon(
            controls::tinted_icon("icons/ellipsis-vertical.svg", kRem, look()(Ink::MutedForeground), 2)));
        // The button keeps its hover fill while its menu is open, which shows the row the menu
        // belongs to.
        more->setStyleSheet(
            QString("QPushButton { border: none; border-radius: 8px; background: %1; }"
                    " QPushButton:hover { background: %2; }")
                .arg(look()(s.menu_open ? Ink::MutedBackground : Ink::Transparent).name(QColor::HexArgb),
                     look()(Ink::MutedBackground).name(QColor::HexArgb)));
        // The menu kind alone would not say which row is meant, so the space's id goes along as
        // the target.
        connect(more, &QPushButton::clicked, this,
                [this, id = s.id] { toggle_menu(space::kSpaceRowMenu, id); });
        line->addWidget(more);
        rows.push_back(row);
        // At draw time this only queues the menu, since the row has no place in the window yet.
        // Each entry leads to one tab of this space through choose_space_tab, so a space can be
        // opened on that tab straight from the list.
        if (s.menu_open) {
            std::vector<PopupEntry> entries;
            for (const auto& e : s.menu)
                entries.push_back({qs(e.label), std::nullopt,
                                   [this, id = s.id, tab = e.tab] { choose_space_tab(id, tab); }});
            menu_makers_.push_back([this, anchor = QPointer<QWidget>(more), entries] {
                if (!anchor) return;
                menus_.emplace_back(
                    popup_list(false, 0, "space-menu", entries, anchor, 32, [this] { close_menu(); }));
            });
        }
    }
    column->addWidget(settings_section(tr_q("settingsWindow.yourSpaces"), nullptr, rows, page));
    return page;
}

// Has to run between render_page and after_render: render_page brings the record up to date and
// empties menu_makers_, and the maker queued below for the name's menu must still be there when
// after_render runs them.
QWidget* SpaceSectionView::render_heading(QWidget* parent) {
    const auto* shown = space::shown_space(state_, record_);
    if (shown == nullptr) return nullptr;
    const auto header = space::space_header_view(state_, *shown);
    auto* heading = new QWidget(parent);
    heading->setObjectName("space-heading");
    auto* lines = new QVBoxLayout(heading);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* crumbs = new QHBoxLayout();
    crumbs->setContentsMargins(0, 0, 0, 0);
    crumbs->setSpacing(0);
    // Plain clickable text at the heading's size, not a text button's pill.
    auto* back = new QPushButton(tr_q("spaceWindow.spaces"), heading);
    back->setObjectName("spaces-crumb");
    back->setCursor(Qt::PointingHandCursor);
    back->setFont(controls::ui_font(20, 500));
    back->setStyleSheet(
        QString("QPushButton#spaces-crumb { border: none; padding: 0; background: transparent;"
                " color: %1; } QPushButton#spaces-crumb:hover { color: %2; }")
            .arg(look()(Ink::MutedForeground).name(QColor::HexArgb),
                 look()(Ink::Foreground).name(QColor::HexArgb)));
    // The order matters: the window's state goes back to the plain Spaces section, follow_window()
    // lets the section's record follow, and the redraw then finds no shown space and draws the
    // list.
    connect(back, &QAbstractButton::clicked, this, [this] {
        settings::select_settings_section(state_, settings::SettingsSection::Spaces, {});
        follow_window();
        redraw_();
    });
    crumbs->addWidget(back);
    auto* slash = page_text("/", 20, 500, 28, look()(Ink::MutedForeground), heading);
    slash->setContentsMargins(4, 0, 4, 0);
    crumbs->addWidget(slash);
    auto* name = new QPushButton(qs(header.name), heading);
    name->setObjectName("space-name");
    name->setCursor(Qt::PointingHandCursor);
    name->setFont(controls::ui_font(20, 700));
    // The name is styled as a quiet button: no fill at rest, and the hover fill kept on while its
    // menu is open.
    name->setStyleSheet(
        QString("QPushButton#space-name { border: none; border-radius: 12px; padding: 2px 8px;"
                " color: %1; background: %2; } QPushButton#space-name:hover { background: %3; }")
            .arg(
                look()(Ink::Foreground).name(QColor::HexArgb),
                look()(header.name_menu_open ? Ink::MutedBackground : Ink::Transparent).name(QColor::HexArgb),
                look()(Ink::MutedBackground).name(QColor::HexArgb)));
    // The heading has just one such menu, so there is no row to name and the target is left empty.
    connect(name, &QPushButton::clicked, this, [this] { toggle_menu(space::kSpaceNameMenu, {}); });
    crumbs->addWidget(name);
    crumbs->addStretch(1);
    lines->addLayout(crumbs);
    auto* kind = muted_line(qs(header.kind_line), heading);
    kind->setObjectName("space-kind");
    lines->addWidget(kind);
    if (header.name_menu_open) {
        std::vector<PopupEntry> entries;
        for (const auto& e : header.name_menu) {
            std::function<void()> act;
            // No entry changes anything by itself. Rename and Delete open their dialogs, where the
            // action waits for the confirm step, and Leave goes through leave_command.
            switch (e.action) {
                case space::SpaceNameAction::Rename:
                    act = [this] { open_dialog(space::rename_space_dialog()); };
                    break;
                case space::SpaceNameAction::Delete:
                    // The name is copied because `header` is a local of this call, while the entry
                    // is chosen later.
                    act = [this, space_name = header.name] {
                        open_dialog(space::delete_space_dialog(space_name));
                    };
                    break;
                case space::SpaceNameAction::Leave:
                    act = [this] { leave_command(); };
                    break;
            }
            entries.push_back({qs(e.label), std::nullopt, std::move(act), e.destructive});
        }
        // Queued like the other menus, but with the Left corner, because the name stands at the
        // left of the heading and not at the end of a row.
        menu_makers_.push_back([this, anchor = QPointer<QWidget>(name), entries] {
            if (!anchor) return;
            menus_.emplace_back(popup_list(
                false, 0, "space-name-menu", entries, anchor, 36, [this] { close_menu(); },
                settings::PopupCorner::Left));
        });
    }
    return heading;
}

// `render_space_content`, with the tab strip (each tab a `space_tab_button`) drawn here too.
QWidget* SpaceSectionView::render_space(const space::SelectedSpace& shown) {
    // The tab strip is drawn in every state, so another tab can be chosen while the space loads or
    // after it failed. Below it comes exactly one body: a skeleton, a failure block or the chosen
    // tab.
    const auto header = space::space_header_view(state_, shown);
    auto* page = new QWidget();
    page->setObjectName("space-content");
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRem);

    auto* tabs = new QHBoxLayout();
    tabs->setSpacing(4);
    for (const auto& t : header.tabs) {
        auto* b = new QPushButton(page);
        b->setObjectName(qs(t.id));
        // Checkable for the sake of the :checked style; which tab is selected is decided by the
        // header view and not by Qt's own toggling.
        b->setCheckable(true);
        b->setChecked(t.selected);
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(32);
        // The hover fill is the selected tab's colour at half its opacity: an alpha of 1.0 becomes
        // 0.5. A tab under the pointer therefore looks weaker than the selected one.
        QColor half = look()(Ink::MutedBackground);
        half.setAlphaF(half.alphaF() / 2);
        b->setStyleSheet(
            QString("QPushButton { border: none; border-radius: 12px; background: transparent; }"
                    " QPushButton:hover { background: %1; } QPushButton:checked { background: %2; }")
                .arg(half.name(QColor::HexArgb), look()(Ink::MutedBackground).name(QColor::HexArgb)));
        auto* inside = new QHBoxLayout(b);
        inside->setContentsMargins(12, 0, 12, 0);
        inside->setSpacing(6);
        auto* label = page_text(qs(t.label), 14, 500, 20,
                                look()(t.selected ? Ink::Foreground : Ink::MutedForeground), b);
        label->setObjectName("tab-label");
        // The label covers much of the button; without this flag the presses and the hover would
        // go to the label and not reach the tab.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        inside->addWidget(label);
        if (!t.badge.empty()) {
            auto* badge = page_text(qs(t.badge), 12, 600, 16, look()(Ink::Key), b);
            badge->setObjectName("tab-badge");
            badge->setAttribute(Qt::WA_TransparentForMouseEvents);
            inside->addWidget(badge);
        }
        // A push button measures itself by its own text and icon, and this one has neither, so it
        // would be too narrow for the labels laid inside. With a 40 px label and a 10 px badge the
        // layout asks for 12 + 40 + 6 + 10 + 12 = 80 px.
        b->setMinimumWidth(inside->sizeHint().width());
        // Clicking the tab that is already selected makes Qt uncheck it; the redraw builds the
        // strip again from the state, so the check comes back.
        connect(b, &QPushButton::clicked, this, [this, tab = t.tab] {
            select_tab(tab);
            redraw_();
        });
        tabs->addWidget(b);
    }
    tabs->addStretch(1);
    column->addLayout(tabs);

    switch (header.body) {
        // `space_loading_skeleton`:
        case space::PageBody::Loading: {
            auto* loading = new QWidget(page);
            loading->setObjectName("space-loading");
            auto* lines = new QVBoxLayout(loading);
            lines->setContentsMargins(0, 0, 0, 0);
            // The skeleton's kind and number of rows come from the header view, so the placeholder
            // suits the tab that is being waited for.
            lines->addWidget(settings_section(
                QString(), nullptr, loading_skeleton(header.skeleton.kind, header.skeleton.rows), loading));
            column->addWidget(loading);
            break;
        }
        case space::PageBody::Failed:
            column->addWidget(space_load_failed(
                "space-failed", "space-try-again", [this] { reload(); }, page));
            break;
        case space::PageBody::Tab: {
            auto* body = new QWidget(page);
            body->setObjectName("space-tab-body");
            auto* lines = new QVBoxLayout(body);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(header.gap);
            if (auto* notice = render_space_notices(shown, body)) lines->addWidget(notice);
            // Counts on the header view giving the Tab body only when a SpacePage is loaded; with
            // any other state std::get throws. The notice above is likewise shown only over a
            // loaded page.
            const auto& loaded = std::get<space::SpacePage>(shown.state);
            if (header.tab == space::SpaceTab::People) {
                lines->addWidget(render_space_people_tab(loaded, body));
            } else if (header.tab == space::SpaceTab::Activity) {
                // The view may be one kept from an earlier draw, hidden under the window. Adding
                // it to the layout moves it into this page, but a widget hidden by an explicit
                // hide() stays hidden, hence the show().
                QWidget* activity = activity_tab(shown, loaded);
                lines->addWidget(activity);
                activity->show();
            } else if (header.tab == space::SpaceTab::Groups) {
                // What is neither People, Activity nor Groups falls to the rules page, so a new
                // tab needs a branch of its own before the last else.
                lines->addWidget(render_groups(shown, loaded, body));
            } else {
                lines->addWidget(render_rules(loaded, body));
            }
            column->addWidget(body);
            break;
        }
    }
    column->addStretch(1);
    return page;
}

// Returns the view kept for this space, or replaces it when another space is shown. If the kept
// view has been destroyed, its QPointer is null and a new one is made.
SpaceActivityView* SpaceSectionView::activity_for(const space::SelectedSpace& shown) {
    if (activity_ && activity_space_ == shown.id) return activity_;
    // The old view is deleted from the event loop, so one of its own handlers may still be
    // running. The pointer is cleared at once because a QPointer stays set until the object is
    // really destroyed.
    if (activity_) activity_->deleteLater();
    activity_.clear();
    // Forgotten before the target is looked up, so that the early return below leaves no id behind
    // without a view.
    activity_space_.reset();
    auto target = space_target();
    if (!target) return nullptr;
    // The view gets the clock as a function, cut to whole seconds, so it can ask for the present
    // time long after it was made.
    auto* view = new SpaceActivityView(
        account_activity_hooks(this, *target),
        [] { return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()); },
        zone, window_);
    // Made as a child of the window and not of a page, so it is hidden until render_space puts it
    // in the tab; otherwise it could turn up loose over the window.
    view->hide();
    view->show_space(shown.id, {});
    activity_ = view;
    activity_space_ = shown.id;
    return view;
}

// The Activity tab's `render_space_view`.
QWidget* SpaceSectionView::activity_tab(const space::SelectedSpace& shown, const space::SpacePage& page) {
    // Starts from the page's own people and adds everyone in the known-people store, so that the
    // log can also name persons who are no longer, or not yet, on this page.
    auto context = settings::activity::activity_context(page, i18n::current_locale());
    if (const auto* met = globals_.try_get<people::People>(); met != nullptr && met->people) {
        for (const auto& [id, p] : *met->people) {
            settings::activity::ActivityPerson known{id, p.email, p.name};
            // The picture is looked up by person and avatar version together. If version 3 is held
            // and the person is now at version 4, the lookup finds nothing and no picture is set,
            // rather than the outdated one.
            if (p.avatar_version)
                if (const auto held = pictures_.find({id, *p.avatar_version}); held != pictures_.end())
                    known.picture = held->second;
            context.known.push_back(std::move(known));
        }
    }
    SpaceActivityView* view = activity_for(shown);
    // An empty widget stands in when there is no open vault, so the caller can add and show the
    // result without a null test.
    if (view == nullptr) return new QWidget();
    // Set again at each draw, also on a kept view: names, pictures and language are refreshed
    // while its log and filters stay.
    view->set_context(std::move(context));
    return view;
}

QWidget* SpaceSectionView::render_space_people_tab(const space::SpacePage& page, QWidget* parent) {
    // The pending ids live on the shown space and not on the page; people_tab_view uses them to
    // mark rows with an action under way as busy. Without a shown space nothing is pending.
    const auto* shown = space::shown_space(state_, record_);
    const auto view =
        space::people_tab_view(page, shown != nullptr ? shown->pending_ids : std::vector<vault::IdBytes>{},
                               zone, i18n::ui_in_english());
    auto* tab = new QWidget(parent);
    tab->setObjectName("space-people");
    auto* column = new QVBoxLayout(tab);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // Both the menu's kind and its target must match. One person's row can carry the role menu and
    // the group menu, so the person alone would not tell which of them is open.
    const auto menu_open = [&](std::uint8_t menu, const vault::IdBytes& id) {
        return state_.open_menu && state_.open_menu->menu == menu &&
               state_.open_menu->target == settings::MenuTarget{id};
    };

    std::vector<QWidget*> rows;
    // The invite row comes first in the same card as the people, and is there only when the view
    // grants it.
    if (view.invite_row) {
        auto* invite = new QPushButton();
        invite->setObjectName("invite-people");
        invite->setFlat(true);
        invite->setCursor(Qt::PointingHandCursor);
        invite->setMinimumHeight(60);
        auto* line = new QHBoxLayout(invite);
        line->setContentsMargins(kRem, 12, 12, 12);
        line->setSpacing(12);
        auto* plus = new QLabel(invite);
        plus->setFixedSize(36, 36);
        plus->setAlignment(Qt::AlignCenter);
        // The icon is drawn at the screen's pixel ratio; a plain 16 px pixmap would look blurred
        // on a dense display.
        plus->setPixmap(controls::tinted_icon("icons/plus.svg", 16, look()(Ink::Foreground),
                                              invite->devicePixelRatioF()));
        plus->setStyleSheet(QString("background: %1; border-radius: 18px;")
                                .arg(look()(Ink::MutedBackground).name(QColor::HexArgb)));
        line->addWidget(plus);
        line->addWidget(medium_text(tr_q("spaceWindow.invitePeople"), invite), 1);
        connect(invite, &QPushButton::clicked, this, [this] { open_invite_dialog(); });
        rows.push_back(invite);
    }
    for (const auto& r : view.people) {
        // The view holds indexes into the page's members and not copies, so the view and the page
        // used here must belong together.
        const auto& m = page.members[r.member];
        PersonRow::Lines lines;
        // The picture is set only when one has been loaded; the initials are given in either case,
        // so the row has something to draw without it.
        if (m.avatar) lines.picture = m.avatar->image;
        {
            const std::string shown_name = space::shown_name(m);
            lines.initials = qs(space::initials_of(shown_name));
        }
        lines.title = qs(r.title);
        if (r.you) lines.you = tr_q("spaceWindow.you");
        // A waiting step's text takes the caption's place, so the row says what is missing and not
        // its usual line.
        lines.caption = qs(r.step ? r.step->text : r.caption);
        // The role is written as plain text only when there is no pill, because the pill carries
        // the same label and the role would appear twice.
        if (!r.role_pill) lines.role = qs(r.role_label);
        auto* row = new PersonRow(std::move(lines));
        if (r.step) {
            auto* button = controls::text_button("member-waiting", qs(r.step->button), Ink::Key, nullptr);
            button->setFixedHeight(20);
            set_key(button, m.user_id);
            connect(button, &QAbstractButton::clicked, this,
                    [this, step = r.step->step, id = m.user_id] { act_on_waiting_member(step, id); });
            // Of the steps handled here, this one can have a menu: the groups to choose from hang
            // from the step's own button and are drawn while the window's open menu names this
            // person.
            if (r.step->step == space::HandOverStep::PutInGroup &&
                menu_open(space::kPutInGroupMenu, m.user_id))
                add_menu(button, 24, space::put_in_group_menu(page, m.user_id), space::kPutInGroupMenu,
                         m.user_id);
            // While the action runs the button is dimmed and disabled, so a second click cannot
            // start it again before the first has ended.
            if (r.busy) {
                auto* dim = new QGraphicsOpacityEffect(button);
                dim->setOpacity(0.5);
                button->setGraphicsEffect(dim);
                button->setEnabled(false);
            }
            row->set_step_button(button);
        }
        if (r.role_pill) {
            const bool open = menu_open(space::kMemberRoleMenu, m.user_id);
            auto* pill = menu_pill("member-role", qs(r.role_label), open, nullptr);
            set_key(pill, m.user_id);
            connect(pill, &QPushButton::clicked, this,
                    [this, id = m.user_id] { toggle_menu(space::kMemberRoleMenu, id); });
            if (open) {
                // The roles on offer depend on the viewer's own role and the person's present one.
                // When there is nothing to choose, no menu comes back and none is queued.
                if (auto menu = space::member_role_menu(page.own_role, m.role))
                    add_menu(pill, 36, *menu, space::kMemberRoleMenu, m.user_id);
            }
            row->set_pill(pill);
        }
        row->setObjectName("person");
        set_key(row, m.user_id);
        // A graphics effect belongs to a single widget, so the row needs one of its own besides
        // the button's.
        if (r.busy) {
            auto* dim = new QGraphicsOpacityEffect(row);
            dim->setOpacity(0.6);
            row->setGraphicsEffect(dim);
        }
        rows.push_back(row);
    }
    column->addWidget(settings_section(qs(view.heading), nullptr, rows, tab));

    // An invitation or outsider row: its menu's pill at the right.
    const auto pill_row = [&](const char* name, const char* row_name, std::uint8_t menu,
                              const vault::IdBytes& id, const std::string& pill_label, QWidget* avatar,
                              const std::string& title, const std::string& caption,
                              const space::PeopleMenu& entries) {
        // The pill's look and its menu follow the same test, so they agree. The entries are handed
        // in on every call but are used only for the row whose menu is open.
        const bool open = menu_open(menu, id);
        auto* pill = menu_pill(name, qs(pill_label), open, nullptr);
        set_key(pill, id);
        // `id` is a reference into the page, and capturing it by value copies the bytes, so the
        // handler does not depend on the page still being there.
        connect(pill, &QPushButton::clicked, this, [this, menu, id] { toggle_menu(menu, id); });
        if (open) add_menu(pill, 36, entries, menu, id);
        auto* row = list_row(avatar, row_title(qs(title)), muted_line(qs(caption), nullptr), pill, nullptr);
        row->setObjectName(row_name);
        set_key(row, id);
        return row;
    };
    if (!view.invitations.empty()) {
        std::vector<QWidget*> invitation_rows;
        for (const auto& r : view.invitations)
            invitation_rows.push_back(pill_row("invitation", "sent-invitation", space::kInvitationMenu,
                                               page.invitations[r.invitation].invitation_id, r.pill,
                                               new controls::MailBadge(nullptr), r.title, r.caption,
                                               space::invitation_menu()));
        // The section is added only when it has rows, so a space without open invitations shows no
        // empty card.
        column->addWidget(settings_section(qs(view.invitations_heading), nullptr, invitation_rows, tab));
    }
    if (!view.outsiders.empty()) {
        std::vector<QWidget*> outsider_rows;
        for (const auto& r : view.outsiders)
            outsider_rows.push_back(pill_row(
                "outsider", "outside-person", space::kOutsiderMenu, page.outside[r.outsider].entry_id, r.pill,
                monogram_avatar(qs(r.initials), 36), r.title, r.caption, space::outsider_menu()));
        column->addWidget(settings_section(qs(view.outside_heading), nullptr, outsider_rows, tab));
    } else if (view.outside_failed) {
        // The failure block takes the place of the list when there are no outsiders to show. Its
        // button calls reload(), which loads the whole space again and not this list alone.
        auto* failed = space_load_failed(
            "outside-failed", "outside-try-again", [this] { reload(); }, nullptr);
        // Inside the card, as far from its edges as the rows' own contents.
        failed->layout()->setContentsMargins(16, 14, 16, 14);
        column->addWidget(settings_section(qs(view.outside_heading), nullptr, {failed}, tab));
    }
    return tab;
}

// Draws the open dialog afresh each time: the typed inputs are rescued from the old card, the card
// is deleted, and a new one is built around the same inputs. With no dialog open it removes what
// is left of the last one.
void SpaceSectionView::render_dialog() {
    if (overlay_) {
        // The inputs outlive the card: they keep their text from one draw to the next.
        for (auto& input : inputs_)
            if (input) {
                // The inputs are children of the card, so deleting the overlay would take them and
                // their text along. The window keeps them, hidden, until the new card claims them.
                input->hide();
                input->setParent(window_);
            }
        if (invite_input_) {
            invite_input_->hide();
            invite_input_->setParent(window_);
        }
        // Deleted at once and not later, so the old and the new veil are never over the window
        // together; the QPointer turns null by itself.
        delete overlay_.data();
    }
    if (!state_.dialog.space) {
        // A dialog closed by the window itself (Escape) leaves no typed text behind.
        for (auto& input : inputs_)
            if (input) drop_dialog_input(input);
        inputs_.clear();
        if (invite_input_) {
            // The text is cleared right away because deleteLater only acts once control is back in
            // the event loop.
            invite_input_->clear();
            invite_input_->deleteLater();
        }
        // Let go now, since the QPointer would stay set until the deferred deletion and the next
        // dialog could pick up the dying input.
        invite_input_.clear();
    }
    if (!window_ || !state_.dialog.space) return;
    // The invite dialog has its own drawing and its own input, which is not part of inputs_.
    if (state_.dialog.space->kind == settings::SpaceDialogKind::Invite) return render_invite_dialog();
    // A dialog without a view draws nothing; its inputs stay parked under the window.
    const auto view = space::space_dialog_view(*state_.dialog.space, state_.dialog);
    if (!view) return;
    auto* veil = new DialogVeil(window_, "space-dialog");
    // Remembered at once, so that the next draw finds this veil and can rescue the inputs before
    // deleting it.
    overlay_ = veil;
    const auto [card, column] = space_dialog_card(
        veil, qs(view->title), view->description ? std::optional(qs(*view->description)) : std::nullopt);

    const auto error_text = [&](const std::string& text, const char* id) {
        auto* line = page_text(qs(text), 14, 400, 20, look()(Ink::Error), card);
        line->setObjectName(id);
        line->setWordWrap(true);
        return line;
    };
    // The first input is used only if the body asks for a field and the widget has the matching
    // type. A wrong or vanished input casts to null, and the field is left out instead of being
    // misread.
    auto* name_input = view->body == space::DialogBody::NameField && !inputs_.empty()
                           ? qobject_cast<QLineEdit*>(inputs_[0].data())
                           : nullptr;
    auto* password_input = view->body == space::DialogBody::PasswordField && !inputs_.empty()
                               ? qobject_cast<controls::SecretInput*>(inputs_[0].data())
                               : nullptr;
    if (name_input != nullptr) {
        auto* field = new QVBoxLayout();
        field->setSpacing(6);
        field->addWidget(page_text(qs(view->field_label), 14, 500, 20, look()(Ink::Foreground), card));
        // Moves the input from the window, where it was parked, into the new card; the text typed
        // so far and the cursor come with it.
        name_input->setParent(card);
        name_input->setObjectName("name-field");
        name_input->setMinimumHeight(36);
        name_input->setFont(controls::ui_font(14));
        field->addWidget(name_input);
        // Parking hid the input explicitly, so it does not appear with its new parent and has to
        // be shown.
        name_input->show();
        if (view->field_message) field->addWidget(error_text(*view->field_message, "field-message"));
        column->addLayout(field);
        // Being moved and hidden costs the input its focus. Taking it back at each draw lets
        // typing go on when, say, an error message appears.
        name_input->setFocus();
    }
    if (password_input != nullptr) {
        password_input->setObjectName("password-field");
        controls::DialogFieldState field;
        field.input = password_input;
        field.label = qs(view->field_label);
        field.revealable = true;
        // The field is marked invalid exactly when there is a message for it, so the marking and
        // the text below cannot disagree.
        field.invalid = view->field_message.has_value();
        if (view->field_message) field.below = error_text(*view->field_message, "field-message");
        column->addWidget(new controls::DialogField(std::move(field), card));
        password_input->show();
        password_input->setFocus();
    }
    if (view->body == space::DialogBody::CodePanel) {
        auto* panel = new QWidget(card);
        panel->setObjectName("code-panel");
        auto* grid = new QGridLayout(panel);
        grid->setContentsMargins(kRem, kRem, kRem, kRem);
        grid->setHorizontalSpacing(kRem);
        grid->setVerticalSpacing(8);
        for (std::size_t i = 0; i < view->code_groups.size(); ++i) {
            auto* cell = new QLabel(qs(view->code_groups[i]), panel);
            // Plain text is set outright because a QLabel otherwise guesses from the content
            // whether it is rich text.
            cell->setTextFormat(Qt::PlainText);
            cell->setFont(controls::mono_font(16));
            // Four groups to a row: group 5, counted from 0, goes to row 5 / 4 = 1 and column 5 %
            // 4 = 1. Twelve groups fill three rows.
            grid->addWidget(cell, int(i / 4), int(i % 4));
        }
        column->addWidget(panel);
    }
    // This line concerns the dialog as a whole and stands under the body, while a field's message
    // is drawn with its field.
    if (view->error_line) column->addWidget(error_text(*view->error_line, "dialog-error"));

    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    actions->addStretch(1);
    if (view->cancel) {
        auto* cancel = space_button(qs(view->cancel->id), qs(view->cancel->label), false, card);
        cancel->setEnabled(view->cancel->enabled);
        connect(cancel, &QPushButton::clicked, this, [this] { close_dialog(); });
        actions->addWidget(cancel);
    }
    if (view->action) {
        const auto& a = *view->action;
        auto* button = space_button(qs(a.id), qs(a.label), a.style == space::ButtonStyle::Primary, card);
        if (a.style == space::ButtonStyle::Destructive) destructive_look(button);
        button->setEnabled(a.enabled);
        // Kind and flag are read now and copied, so a click does what this drawn button says,
        // whatever the window's dialog state holds by then.
        const auto kind = state_.dialog.space->kind;
        const bool invite = state_.dialog.space->flag;
        // One button serves three purposes. In the LeaveBlocked dialog the flag picks which way
        // out is offered; in the others an action with the id "close" just closes, and any other
        // id goes to confirm_dialog.
        connect(button, &QPushButton::clicked, this, [this, kind, invite, id = a.id] {
            if (kind == settings::SpaceDialogKind::LeaveBlocked)
                leave_blocked_choice(invite);
            else if (id == "close")
                close_dialog();
            else
                confirm_dialog();
        });
        actions->addWidget(button);
    }
    column->addLayout(actions);
    // A child added to a window that is already visible stays hidden until it is shown, and
    // raising it puts it above the page and the menus made earlier in after_render.
    veil->show();
    veil->raise();
}

}  // namespace kestrava::settings_view
