// The item form's widgets. Every handler calls the controller and lets the form's redraw
// request bring the widgets up to date on the next turn of the event loop.
#include "command_view/form/item_form_view.hpp"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "actions/actions.hpp"
#include "command/actions/menus.hpp"
#include "command/form/form_confirm.hpp"
#include "command/form/form_events.hpp"
#include "command/form/form_frame.hpp"
#include "command/form/form_keys.hpp"
#include "command/form/form_popup.hpp"
#include "command/form/form_rows.hpp"
#include "command/form/form_save.hpp"
#include "command/form/form_state.hpp"
#include "command_view/form/lookup_rows.hpp"
#include "command_view/pane_frame.hpp"
#include "command_view/strength_label.hpp"
#include "controls/accessibility.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "controls/menu.hpp"
#include "controls/secret_input.hpp"
#include "controls/wiped_text.hpp"
#include "controls/wiped_text_area.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"
#include "kestrava/vault/draft/draft_kinds.hpp"
#include "keymap/keymap.hpp"

namespace kestrava::command_view::form {

namespace {

using namespace command::form;
using controls::Ink;
using controls::look;

// One factory serves all forms. It is empty until set_generator_panel_factory fills it, so
// build_row tests it before the call.
ItemFormView::PanelFactory& generator_factory() {
    static ItemFormView::PanelFactory factory;
    return factory;
}

using design::q;
QString qtr(std::string_view key) {
    return q(i18n::tr(key));
}

// The plain format is set before the text, so item text that looks like markup is shown as it was
// typed.
QLabel* plain_label(const QString& text, int px, int weight, Ink ink, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(controls::ui_font(px, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, look()(ink));
    l->setPalette(p);
    return l;
}

// The inputs and buttons in the theme's colours: cards with a rounded border that takes the
// ring colour while focused; the primary button filled, the others on the muted background.
QString form_style_sheet() {
    const auto& l = look();
    // Names are written with their alpha part, so a translucent palette colour stays translucent
    // in the style sheet.
    const auto c = [&](Ink ink) { return l(ink).name(QColor::HexArgb); };
    // In a Qt type selector `--` stands for the `::` of a namespaced class. The first arg call
    // takes nine strings and fills %1 to %9; the second one fills the %10 that is left.
    return QString(
               "QLineEdit, kestrava--controls--WipedTextArea, QFrame#secret-box { background: %1; color: %2; "
               "border: 1px solid "
               "%3;"
               " border-radius: 8px; padding: 4px 8px; selection-background-color: %4; }"
               "QLineEdit:focus, kestrava--controls--WipedTextArea:focus { border-color: %4; }"
               "QFrame#secret-box QWidget { background: transparent; border: none; padding: 0; }"
               "QPushButton:!flat { background: %5; color: %2; border: 1px solid %6; border-radius: 8px;"
               " padding: 5px 12px; }"
               "QPushButton:!flat:hover { background: %7; }"
               "QPushButton:!flat:focus { border-color: %4; }"
               "QPushButton:!flat:pressed { background: %10; color: %2; }"
               // A chosen chip (Person or Company, the Wi-Fi security) reads like the primary button.
               "QPushButton:!flat:checked, QPushButton#save { background: %8; color: %9; border-color: %8; }"
               "QPushButton#save, QPushButton#actions, QPushButton#regenerate { border-radius: 15px; "
               "padding: 0; }")
        .arg(c(Ink::Card), c(Ink::Foreground), c(Ink::InputBorder), c(Ink::Ring), c(Ink::MutedBackground),
             c(Ink::Border), c(Ink::KeyHover), c(Ink::Foreground), c(Ink::Background))
        .arg(c(Ink::KeyActive));
}

// The `:!flat` rules of the form's style sheet dress these buttons; the header's back and pin
// buttons are made flat to stay out of them.
QPushButton* small_button(const QString& id, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    b->setFont(controls::ui_font(13, 500));
    b->setCursor(Qt::PointingHandCursor);
    // Tab can reach the button, but a click leaves the focus in the input being edited.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}

controls::MenuEntry menu_entry_of(QString label, std::function<void()> click) {
    controls::MenuEntry e;
    e.label = std::move(label);
    e.on_click = std::move(click);
    return e;
}

// A code above 2 falls to the translated caption for an open network; row 33 asks for the codes 0
// to 3.
QString wifi_caption(std::uint8_t code) {
    switch (code) {
        case 0:
            return QStringLiteral("WPA2");
        case 1:
            return QStringLiteral("WPA3");
        case 2:
            return QStringLiteral("WEP");
        default:
            return qtr("fields.wifiOpen");
    }
}

// Runs `done` once the mouse button held now is released (or after a while, should the
// release go elsewhere), then goes.
class ReleaseWatch : public QObject {
  public:
    // The filter sits on the application because the release may be delivered to a widget outside
    // the form. The object name is what the redraw callback searches for to keep a single watch,
    // and the owner as parent ends the watch together with the view.
    ReleaseWatch(QObject* owner, std::function<void()> done) : QObject(owner), done_(std::move(done)) {
        setObjectName("release-watch");
        qApp->installEventFilter(this);
        // The timer is bound to this object, so it is dropped when the watch is deleted first.
        QTimer::singleShot(1500, this, [this] { finish(); });
    }
    // Returns false for all events: the watch observes them and leaves their delivery alone.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            // After the release itself has been delivered.
            QTimer::singleShot(0, this, [this] { finish(); });
        }
        return false;
    }

  private:
    // Both the release and the 1500 ms timer can arrive here; the flag lets `done_` run once.
    // deleteLater leaves the object alive until control is back in the event loop, so `done_` can
    // still be called after it.
    void finish() {
        if (finished_) return;
        finished_ = true;
        qApp->removeEventFilter(this);
        deleteLater();
        if (done_) done_();
    }
    std::function<void()> done_;
    bool finished_ = false;
};

// The confirmation dialog's two buttons, "Keep editing" first; empty while no dialog is up.
std::vector<QPushButton*> dialog_buttons(const QWidget* overlay) {
    if (overlay == nullptr) return {};
    auto* keep = overlay->findChild<QPushButton*>("keep-editing");
    auto* confirm = overlay->findChild<QPushButton*>("confirm-ask");
    // An overlay that holds a menu has neither button, so it gives the same empty list as no
    // overlay, and the two functions below then do nothing.
    if (keep == nullptr || confirm == nullptr) return {};
    return {keep, confirm};
}

// Tab and Shift+Tab go round the dialog's buttons; nothing behind the dialog takes the focus.
void move_dialog_focus(const QWidget* overlay, int step) {
    const auto buttons = dialog_buttons(overlay);
    if (buttons.empty()) return;
    const auto at = std::ranges::find(buttons, QApplication::focusWidget());
    // A focus outside the dialog counts as being on the first button, so Tab then goes to the
    // second.
    const std::size_t from = at == buttons.end() ? 0 : static_cast<std::size_t>(at - buttons.begin());
    // The size is added before the modulo to keep the unsigned sum from going below zero. With two
    // buttons, a step back from the first is (0 + 2 + 1) % 2 = 1, the second.
    const std::size_t to = (from + buttons.size() + (step > 0 ? 1 : buttons.size() - 1)) % buttons.size();
    buttons[to]->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

// Return presses the dialog's focused button, "Keep editing" when neither has the focus.
void press_dialog_button(const QWidget* overlay) {
    const auto buttons = dialog_buttons(overlay);
    if (buttons.empty()) return;
    const auto at = std::ranges::find(buttons, QApplication::focusWidget());
    (at == buttons.end() ? buttons.front() : *at)->click();
}

// The text of a line edit as UTF-8 and its caret as a byte offset, with no unwiped copy made.
std::pair<vault::SecretString, std::size_t> line_state(const QLineEdit* e) {
    const QString text = e->text();  // shares the field's buffer
    // The cursor position counts UTF-16 units and the record counts bytes: with the caret after a
    // single "é" the position is 1 and the stored offset 2. `sync` makes the reverse conversion.
    return {controls::utf8_secret(text), controls::utf8_length(text, e->cursorPosition())};
}

}  // namespace

// The width is fractional, and callers that need whole pixels round it themselves. Empty text
// gives 0 without a font being made.
double text_width(const QString& text, int pixel_size, int weight) {
    if (text.isEmpty()) return 0;
    return QFontMetricsF(controls::ui_font(pixel_size, weight)).horizontalAdvance(text);
}

// Takes over the form, which must not be null, hooks its redraw callback and then builds the
// widgets once. The layout has to be set before `rebuild`, which casts it and fills it.
ItemFormView::ItemFormView(std::unique_ptr<ItemForm> form, QWidget* parent)
    : QWidget(parent), form_(std::move(form)) {
    setObjectName("item-form");
    // `key_hint` looks bindings up under this same context name, so the two must stay equal for
    // the hints to match the keys that work here.
    keymap::set_key_context(this, "ItemForm");
    // The view itself must be able to hold the focus: `rebuild` parks it here, and `sync_focus`
    // leaves it here while a menu is open.
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, look()(Ink::Background));
    p.setColor(QPalette::WindowText, look()(Ink::Foreground));
    p.setColor(QPalette::PlaceholderText, look()(Ink::MutedForeground));
    p.setColor(QPalette::Text, look()(Ink::Foreground));
    p.setColor(QPalette::Base, look()(Ink::Card));
    setPalette(p);
    setStyleSheet(form_style_sheet());
    // The flag folds the requests of one turn into a single refresh, and waiting a turn means that
    // a button's handler does not replace that very button while its click is being delivered. A
    // view that goes away takes its pending timer along.
    form_->redraw = [this] {
        if (refresh_queued_) return;
        refresh_queued_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared before the refresh, so a request made during it queues another turn instead
            // of getting lost.
            refresh_queued_ = false;
            // A press that took the focus from a field (and with it a row of suggestions) is still
            // down: the layout waits for its release, so the click lands where it was aimed.
            if (QGuiApplication::mouseButtons() != Qt::NoButton) {
                // Further requests while the button is held find the watch that is already there.
                // On release it asks for a redraw again, which makes up for the refresh skipped
                // here.
                if (findChild<QObject*>("release-watch", Qt::FindDirectChildrenOnly) == nullptr) {
                    new ReleaseWatch(this, [this] {
                        if (form_->redraw) form_->redraw();
                    });
                }
                return;
            }
            refresh();
        });
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

// Runs while the child widgets still exist, since QWidget deletes them after this body, so the
// line edits in `inputs_` can still be reached.
ItemFormView::~ItemFormView() {
    // The inputs' texts are wiped with the record; the line edits' own buffers here.
    for (auto& [w, _] : inputs_) {
        if (auto* e = qobject_cast<QLineEdit*>(w)) controls::wipe_line_edit(*e);
    }
    // The title's placeholder can be made of item text, so it is wiped apart from the typed texts.
    vault::wipe_text(form_->title_input.placeholder);
    // `form_` is destroyed after this body; without the callback, a redraw asked for at that stage
    // cannot reach a view that is half gone.
    form_->redraw = nullptr;
}

// `build_row` reads the factory as it builds, so rows that are already up keep what they have
// until the next rebuild.
void ItemFormView::set_generator_panel_factory(PanelFactory factory) {
    generator_factory() = std::move(factory);
}

// Gives the widget registered in `inputs_`; for a concealed field that is the SecretInput and not
// the box around it. Null means the target has no input in the current build, as with the form
// handle or a dialog, and `sync_focus` then looks further.
QWidget* ItemFormView::input_widget(FocusTarget target) const {
    for (const auto& [w, t] : inputs_) {
        if (t.first == target) return w;
    }
    return nullptr;
}

// Writes whatever decides which widgets exist, and the fixed texts they are built with, into one
// string. `refresh` compares it with the string of the last build and rebuilds when they differ;
// hiding custom field 3, for example, turns "c3v" into "c3h". State that the builders draw and
// `sync` does not update needs a part here, or the change stays off the screen.
std::string ItemFormView::structure_key() const {
    const ItemForm& f = *form_;
    std::string key =
        std::to_string(f.kind) + "/" + std::to_string(f.is_company) + "/" + std::to_string(f.wifi_security);
    // The placeholder takes part because `make_input` sets it once, and `sync` renews the title's
    // alone.
    for (const auto& [code, in] : f.field_inputs) key += "f" + std::to_string(code) + in.placeholder;
    for (const auto& s : f.site_inputs) key += "s" + std::to_string(s.id);
    for (const auto& c : f.custom_rows) key += "c" + std::to_string(c.id) + (c.concealed ? "h" : "v");
    // The separator keeps different lists apart: without it the tags "a" and "b" would give
    // "tatb", and so would the single tag "atb".
    for (const auto& t : f.tags) key += "t" + t + '\x1f';
    for (const auto& p : f.passkey_rows) key += "p" + std::to_string(p.index);
    for (const auto& s : f.sign_in_rows) key += "i" + std::to_string(s.index);
    key += f.tag_input ? "T" : "-";
    if (f.tag_input) {
        // Suggestions follow the typed tag, so typing there can rebuild the rows. The rebuild then
        // puts text, caret and focus back from the record.
        const auto s = tag_suggestions(f);
        for (const auto& m : s.matches) key += "m" + m;
        key += s.create.value_or("") + std::to_string(f.tag_choice);
    }
    for (const auto& [code, err] : f.field_errors)
        key += "e" + std::to_string(code) + ":" + std::to_string(err);
    key += "c" + std::to_string(f.confirmation.index()) + "p" + std::to_string(f.popup);
    key += f.menu_choice ? std::to_string(*f.menu_choice) : "n";
    key += f.changed_elsewhere ? "E" : "-";
    key += f.pinned ? "P" : "-";
    key += f.destination_space ? "D" : "-";
    key += lookup_structure_key(f);
    // The frame's own state: Generate another, the header's icon and destination (Save's dimming
    // and the generate button follow in `sync`, so typing does not rebuild the rows).
    key += offers_another(f) ? "A" : "-";
    key += generated_password_line(f).value_or("");
    const FormIcon icon = form_icon(f);
    // An icon without an issuer is written as 255.
    key += "i" + std::to_string(icon.card_issuer.value_or(255)) + (icon.site_image ? "s" : "-");
    key += destination_label(f);
    key += card_issuer_name(f).value_or("");
    return key;
}

// The cheaper `sync` runs while the structure is unchanged, so widgets, scroll position and focus
// stay in place during ordinary typing.
void ItemFormView::refresh() {
    // Brought up to date first, because `sync` copies the placeholder into the title and sizes the
    // title by it.
    refresh_title_placeholder(*form_);
    if (structure_key() != built_key_) {
        rebuild();
    } else {
        sync();
    }
}

// Replaces the header, rows, footer and overlay with new ones made from the record, then restores
// texts, scroll position and focus. Unsaved input survives because `input_edited` has already put
// it in the record; nothing is read back from the old widgets except the scroll value.
void ItemFormView::rebuild() {
    refresh_title_placeholder(*form_);
    // A screen reader names the form by what it edits: the kind, or the kinds of several items.
    controls::set_accessible_role(this, QAccessible::Form);
    setAccessibleName(q(form_second_line(*form_)));
    // While this is set, focus and edit signals caused by the teardown are not passed to the
    // controller as the user's own. `focusInEvent` heeds it too, so parking the focus below does
    // not send it straight back.
    syncing_ = true;
    // Hiding the focused input would hand the focus on to the next widget, and the view would
    // take that for a move to the next field. The view holds the focus meanwhile; the new
    // input of the record's focus takes it back below.
    const QWidget* focused = QApplication::focusWidget();
    if (focused && isAncestorOf(focused)) setFocus(Qt::OtherFocusReason);
    // The maps are keyed by the widgets about to go. Emptied first, they make `eventFilter` pass
    // over late events from the old inputs.
    inputs_.clear();
    revisions_.clear();
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // Deleting a layout item leaves its widget alive, so the widget is dealt with first. It is
    // hidden at once, as it stays a child of the view until deleteLater takes effect, and deletion
    // is deferred for the case that one of its own events led here.
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // The overlay lies outside the layout, so the loop above does not reach it.
    if (overlay_) {
        overlay_->hide();
        overlay_->deleteLater();
        overlay_ = nullptr;
    }
    // The old scroll area is still alive here, because its deletion is deferred. On the first
    // build there is none and the value is 0.
    const int scroll = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
    header_ = build_header();
    layout->addWidget(header_);
    scroll_ = new QScrollArea(this);
    controls::set_accessible_role(scroll_, QAccessible::Pane);
    scroll_->setAccessibleName(accessibleName());
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The body is made without a parent; the scroll area becomes its owner.
    scroll_->setWidget(build_body());
    layout->addWidget(scroll_, 1);
    footer_ = build_footer();
    layout->addWidget(footer_);
    build_overlay();
    // Taken after the builders have run, so it describes what is now on the screen.
    built_key_ = structure_key();
    syncing_ = false;
    // The inputs were made empty; this call writes the record's texts into them. It has to follow
    // the reset of `syncing_`, which it sets and clears itself.
    sync();
    // A scroll to the end requested by the record is queued by `sync` for a later turn, so it wins
    // over this restored position.
    scroll_->verticalScrollBar()->setValue(scroll);
    // Forced, since the widgets are new even when the record's focus has not moved.
    sync_focus(true);
}

// Key caps are joined with spaces, so "Ctrl" and "K" become "Ctrl K". Without a key map or a
// binding the text is empty, and the callers then leave out the chip or the suffix.
QString ItemFormView::key_hint(const Action& action) const {
    if (keys_ == nullptr) return {};
    const auto caps = command::actions::binding_keycaps(action, "ItemForm", *keys_);
    if (!caps) return {};
    QStringList parts;
    for (const auto& c : *caps) parts << q(c);
    return parts.join(' ');
}

// Lays out the back button, icon, title block, destination button and pin from left to right. The
// bar and the title block get this view as event filter, which is how a press on them becomes a
// window move or a focus on the title.
QWidget* ItemFormView::build_header() {
    ItemForm& f = *form_;
    const auto& lk = look();
    const qreal dpr = devicePixelRatioF();
    auto* bar = new QWidget(this);
    bar->setObjectName("form-header");
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(10);
    auto* back = small_button("back", qtr("details.back"), bar);
    back->setFlat(true);
    back->setIcon(QIcon(controls::tinted_icon("icons/chevron-left.svg", 18, lk(Ink::Foreground), dpr)));
    back->setToolTip(qtr("details.back"));
    connect(back, &QPushButton::clicked, this, [this] { dismiss_form(*form_); });
    h->addWidget(back);

    const FormIcon icon = form_icon(f);
    QWidget* icon_widget = nullptr;
    // Several kinds at once come before a site's image, and the plain kind icon is the last
    // resort.
    if (icon.mixed_kinds) {
        icon_widget = stacked_items_icon(bar);
    } else if (icon.site_image) {
        icon_widget = site_icon_widget(f, bar);
    }
    // Reached without a site image, and also when `site_icon_widget` gave no widget.
    if (icon_widget == nullptr) {
        controls::KindIcon kind;
        kind.item_kind = icon.kind;
        kind.large = true;
        if (icon.card_issuer) kind.brand = controls::CardBrand(*icon.card_issuer);
        icon_widget = controls::kind_icon_element(kind, bar);
        // A drawn pixmap cannot be asked which asset it came from, so the path is kept as a
        // property.
        icon_widget->setProperty("kestrava.icon", q(controls::kind_glyph_asset(icon.kind)));
    }
    // A name already given by one of the icon helpers is kept.
    if (icon_widget->objectName().isEmpty()) icon_widget->setObjectName("form-icon");
    h->addWidget(icon_widget);

    auto* block = new QWidget(bar);
    block->setObjectName("title-block");
    auto* v = new QVBoxLayout(block);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    // Made like the other inputs, so it is tracked and filled by `sync`. The object name set next
    // is what the local style sheet selects to remove the card frame that the form's style gives
    // line edits.
    QWidget* title = make_input({FocusKind::Title, 0}, {InputRole::Title, 0}, block);
    title->setObjectName("title");
    // The field shows no label of its own; a screen reader calls it by the one it stands for.
    title->setAccessibleName(qtr("form.titleLabel"));
    title->setFont(controls::ui_font(24, 700));
    title->setStyleSheet(
        QString("QLineEdit#title { border: none; background: transparent; padding: 0; color: %1; }")
            .arg(lk(Ink::Foreground).name()));
    // Left alignment lets the title keep the width that `sync` computes from its text. The rest of
    // the block belongs to the block itself, and the event filter turns a press there into a focus
    // on the title.
    v->addWidget(title, 0, Qt::AlignLeft);
    auto* second = plain_label(q(form_second_line(f)), 13, 400, Ink::MutedForeground, block);
    second->setObjectName("form-second-line");
    v->addWidget(second);
    block->installEventFilter(this);
    title_block_ = block;
    h->addWidget(block, 1);

    // A destination can be picked for a new item; an existing item or a bulk edit gets no such
    // button.
    if (!f.item_id && !f.bulk_edit) {
        auto* save_in = new QPushButton(bar);
        save_in->setObjectName("save-in");
        save_in->setCursor(Qt::PointingHandCursor);
        save_in->setFocusPolicy(Qt::TabFocus);
        save_in->setCheckable(true);
        // A checkable button flips by itself when clicked. The popup is part of the structure key,
        // so the rebuild that follows sets the mark from the record again.
        save_in->setChecked(f.popup == kPopupSpaces);
        auto* row = new QHBoxLayout(save_in);
        row->setContentsMargins(12, 4, 12, 4);
        row->setSpacing(6);
        auto* caption = plain_label(qtr("form.saveIn"), 13, 400, Ink::MutedForeground, save_in);
        caption->setObjectName("save-in-caption");
        auto* where = plain_label(q(destination_label(f)), 13, 600, Ink::Foreground, save_in);
        where->setObjectName("save-in-destination");
        for (QLabel* l : {caption, where}) {
            // Without this the labels would lie between the pointer and the button that holds
            // them.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(l);
        }
        // A push button computes its own size hint from its text and icon, and this one has
        // neither, so the minimum comes from the row of labels.
        save_in->setMinimumSize(row->sizeHint());
        connect(save_in, &QPushButton::clicked, this,
                [this] { toggle_form_popup(*form_, kPopupSpaces, false); });
        h->addWidget(save_in);
    }
    auto* pin = small_button("pin", QString(), bar);
    pin->setFlat(true);
    pin->setFixedSize(36, 36);
    const char* pin_icon = f.pinned ? "icons/pin-filled.svg" : "icons/pin.svg";
    pin->setIcon(
        QIcon(controls::tinted_icon(pin_icon, 18, lk(f.pinned ? Ink::KeyMark : Ink::MutedForeground), dpr)));
    pin->setProperty("kestrava.icon", QString::fromLatin1(pin_icon));
    const QString pin_label = qtr(f.pinned ? "details.unpin" : "details.pin");
    const QString pin_hint = key_hint(item_form::TogglePin{});
    // The accessible name stays free of the keystroke, which appears in the tooltip alone.
    pin->setAccessibleName(pin_label);
    pin->setToolTip(pin_hint.isEmpty() ? pin_label : pin_label + "  " + pin_hint);
    connect(pin, &QPushButton::clicked, this, [this] { toggle_form_pin(*form_); });
    h->addWidget(pin);
    // Dragging the header moves the window.
    bar->installEventFilter(this);
    return bar;
}

// Composes a button from child labels, as a push button has one text and here the caption and the
// key hint have different fonts and backgrounds. An empty hint leaves the chip out.
QPushButton* ItemFormView::footer_button(const QString& id, const QString& caption, const QString& hint,
                                         bool muted, QWidget* parent) {
    const auto& lk = look();
    auto* b = new QPushButton(parent);
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(b);
    row->setContentsMargins(14, 6, 10, 6);
    row->setSpacing(8);
    const bool primary = id == "save";
    // Muted wins over primary, so an unchanged form's Save has muted text on the primary fill.
    const QColor text = muted     ? lk(Ink::MutedForeground)
                        : primary ? lk(Ink::Background)
                                  : lk(Ink::Foreground);
    auto* label = new QLabel(caption, b);
    label->setObjectName("caption");
    label->setFont(controls::ui_font(14, 600));
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(text.name()));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
    if (!hint.isEmpty()) {
        // The key-hint chip: a pill with the keystroke in 12 px, weight 600, on 16 px lines.
        auto* chip = new QLabel(hint, b);
        chip->setObjectName("hint");
        chip->setFont(controls::ui_font(12, 600));
        chip->setFixedHeight(18);
        // The chip's background is the text colour at 14 % opacity, so it follows the caption's
        // colour in all three cases.
        QColor back = text;
        back.setAlphaF(0.14);
        chip->setStyleSheet(QString("color: %1; background: %2; border-radius: 9px; padding: 0 6px;")
                                .arg(text.name(), back.name(QColor::HexArgb)));
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chip);
    }
    // `sync_frame` reads this property to tell whether the footer on screen still fits the form's
    // state.
    b->setProperty("kestrava.muted", muted);
    b->setMinimumSize(row->sizeHint());
    // Qt draws square corners when the radius exceeds half the height: a fixed 30 px keeps the pill.
    b->setFixedHeight(30);
    return b;
}

// Called by `rebuild` and again by `sync_frame`, so it reads all it needs from the record and
// leaves `footer_` for the caller to set.
QWidget* ItemFormView::build_footer() {
    ItemForm& f = *form_;
    auto* bar = new QWidget(this);
    bar->setObjectName("form-footer");
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(12, 8, 12, 12);
    h->setSpacing(0);
    if (f.item_id || f.bulk_edit) {
        auto* actions =
            footer_button("actions", qtr("command.actions"), key_hint(item_form::OpenActions{}), false, bar);
        actions->setCheckable(true);
        // The list of kinds opens beside the actions menu, so the button stays marked while either
        // of the two is up.
        actions->setChecked(f.popup == kPopupActions || f.popup == kPopupKinds);
        connect(actions, &QPushButton::clicked, this,
                [this] { toggle_form_popup(*form_, kPopupActions, false); });
        h->addWidget(actions);
    } else {
        auto* placeholder = new QWidget(bar);
        placeholder->setObjectName("actions-placeholder");
        h->addWidget(placeholder);
    }
    h->addStretch(1);
    const bool another = offers_another(f);
    // An unchanged form dims the button but does not disable it: a click still reaches
    // `save_form`.
    auto* save =
        footer_button("save", qtr("form.save"), key_hint(item_form::Submit{}), form_unchanged(f), bar);
    // With "generate another" beside it, Save loses its right corners and the other button its
    // left ones, so the pair reads as one pill. Alone, Save gets an empty style sheet and keeps
    // the form's rounding.
    save->setStyleSheet(
        another ? "QPushButton#save { border-top-right-radius: 0; border-bottom-right-radius: 0; }"
                : QString());
    connect(save, &QPushButton::clicked, this, [this] { save_form(*form_); });
    h->addWidget(save);
    if (another) {
        auto* again =
            footer_button("regenerate", qtr("form.regenerate"), key_hint(item_form::Generate{}), false, bar);
        again->setStyleSheet(
            "QPushButton#regenerate { border-top-left-radius: 0; border-bottom-left-radius: 0; }");
        connect(again, &QPushButton::clicked, this, [this] {
            if (form_->generator) form_->generator->generate();
        });
        h->addWidget(again);
    }
    return bar;
}

// Creates the input for a target, hooks its edits and events, and registers it with the tag that
// the controller is told about. Returns null when the record has no such input. For a concealed
// text the result is the surrounding box, so a caller that wants the SecretInput has to search
// inside it. The text stays empty until `sync` fills it.
QWidget* ItemFormView::make_input(FocusTarget target, InputTag tag, QWidget* parent) {
    FormInput* in = input_for(*form_, target);
    if (!in) return nullptr;
    QWidget* w = nullptr;
    // A built-in field is secret by its code, a custom value by its mask at the time of the build.
    const bool secret =
        (target.kind == FocusKind::Field && concealed_field(static_cast<std::uint8_t>(target.key))) ||
        (target.kind == FocusKind::CustomValue && in->masked);
    if (target.kind == FocusKind::Notes) {
        auto* e = new controls::WipedTextArea(parent);
        e->setMinimumHeight(68);
        connect(e, &controls::WipedTextArea::text_edited, this, [this, e] { input_edited(e); });
        w = e;
    } else if (secret) {
        // A box like the line edits' frame around the secret input, which draws none.
        auto* box = new QFrame(parent);
        box->setObjectName("secret-box");
        box->setFrameShape(QFrame::StyledPanel);
        auto* inner = new QHBoxLayout(box);
        inner->setContentsMargins(4, 2, 4, 2);
        auto* e = new controls::SecretInput(box);
        e->set_placeholder(q(in->placeholder));
        e->setAccessibleName(q(in->placeholder));
        connect(e, &controls::SecretInput::text_edited, this, [this, e] { input_edited(e); });
        inner->addWidget(e);
        e->installEventFilter(this);
        // The inner input is registered, not the box, because the inner one receives the focus and
        // the keys.
        inputs_[e] = {target, tag};
        // All bits set means that nothing has been written yet: the first `sync` sees a different
        // revision and fills in the text.
        revisions_[e] = ~std::uint64_t{0};
        return box;
    } else {
        auto* e = new QLineEdit(parent);
        controls::wipe_replaced_texts(*e);
        e->setPlaceholderText(q(in->placeholder));
        // Named by its row's label where it has one (`build_row`), else by what it asks for.
        e->setAccessibleName(q(in->placeholder));
        e->setFont(controls::ui_font(14));
        // QLineEdit emits textEdited for the user's changes and not for setText, so a text written
        // by `sync` does not come back as an edit.
        connect(e, &QLineEdit::textEdited, this, [this, e] { input_edited(e); });
        w = e;
    }
    w->installEventFilter(this);
    inputs_[w] = {target, tag};
    revisions_[w] = ~std::uint64_t{0};
    return w;
}

// Moves what was typed from the widget into the record and then tells the controller, in that
// order, so the controller finds the new text already there. An unregistered widget, or one whose
// record entry is gone, is ignored.
void ItemFormView::input_edited(QWidget* widget) {
    // Signals from a widget that the view itself is filling are not edits.
    if (syncing_) return;
    auto it = inputs_.find(widget);
    if (it == inputs_.end()) return;
    FormInput* in = input_for(*form_, it->second.first);
    if (!in) return;
    if (auto* e = qobject_cast<QLineEdit*>(widget)) {
        auto [text, caret] = line_state(e);
        in->text = std::move(text);
        in->caret = caret;
    } else if (auto* s = qobject_cast<controls::SecretInput*>(widget)) {
        in->text = s->secret();
        // The caret is set to the end of the text here; the other two inputs report their real
        // position.
        in->caret = in->text.size();
    } else if (auto* p = qobject_cast<controls::WipedTextArea*>(widget)) {
        in->text = p->text();
        in->caret = p->cursor();
    }
    // Marked as seen before the controller runs: `sync` then does not write the same text back,
    // while a revision raised by the controller differs from this one and is still brought to the
    // widget.
    revisions_[widget] = in->revision;
    on_form_input_event(*form_, it->second.second, InputEventKind::Changed);
}

// Builds the widgets for one row code. Codes below kDraftFieldCount are single fields, 31 to 37
// are rows put together from several inputs or buttons. Null means there is nothing to show, for a
// field without an input, an empty list or an unknown code, and `build_body` skips it.
QWidget* ItemFormView::build_row(std::uint8_t row, QWidget* parent) {
    ItemForm& f = *form_;
    auto framed = [&](const QString& label, bool focused_code_invalid) {
        auto* w = new QWidget(parent);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(12, 4, 12, 4);
        h->setSpacing(12);
        auto* l = plain_label(label, 14, focused_code_invalid ? 500 : 400,
                              focused_code_invalid ? Ink::Error : Ink::MutedForeground, w);
        // The 12 px margin, 128 px label and 12 px gap put the input at x = 152, which the error
        // line and the generator panel below use as their left margin.
        l->setFixedWidth(128);
        h->addWidget(l);
        return std::pair{w, h};
    };
    // The row's label names its input for a screen reader (the secret input sits in a box).
    auto label_input = [](QWidget* row, QWidget* input) {
        // The caption is the first label made in the row. An empty caption leaves the name that
        // `make_input` took from the placeholder.
        auto* label = row->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        if (label == nullptr || input == nullptr || label->text().isEmpty()) return;
        auto* secret = input->findChild<controls::SecretInput*>();
        (secret != nullptr ? static_cast<QWidget*>(secret) : input)->setAccessibleName(label->text());
    };
    if (row < vault::kDraftFieldCount) {
        if (!f.field_inputs.contains(row)) return nullptr;
        // Security code 3 is captioned as an open network, which has no password row. The code is
        // part of the structure key, so choosing another chip brings the row back.
        if (f.kind == vault::kKindWifi && f.wifi_security == 3 && row == 1) return nullptr;
        auto* box = new QWidget(parent);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        const bool invalid = f.field_errors.contains(row);
        auto [w, h] = framed(q(form_field_label(row, f.is_company)), invalid);
        QWidget* input = make_input({FocusKind::Field, row}, {InputRole::Field, row}, w);
        label_input(w, input);
        // A field with a set width leaves the rest of the line to the stretch added further down;
        // without one the input takes the line itself.
        const auto width = field_box_width(row);
        if (width) {
            input->setFixedWidth(*width);
            h->addWidget(input);
        } else {
            h->addWidget(input, 1);
        }
        if (row == 1) {
            // Without a generator, or while it reports no strength, the label is left out. The
            // text is made first in the normal ink and then takes the level's own colour.
            if (const auto level = f.generator ? f.generator->strength() : std::nullopt) {
                const auto label = strength_label(*level);
                auto* strength = plain_label(label.text, 13, 500, Ink::Foreground, w);
                strength->setObjectName("password-strength");
                QPalette sp = strength->palette();
                sp.setColor(QPalette::WindowText, label.color);
                strength->setPalette(sp);
                h->addWidget(strength);
            }
            // A concealed input comes back inside its box, so it is looked up there.
            if (auto* secret = input->findChild<controls::SecretInput*>())
                secret->set_glyph_runs(offers_another(f));
            auto* generate = small_button("generate", qtr("form.generate"), w);
            const QString hint = key_hint(item_form::Generate{});
            if (!hint.isEmpty()) generate->setText(generate->text() + "  " + hint);
            // Built even while it is not wanted, so that `sync_frame` can show or hide it during
            // typing without a rebuild of the rows.
            generate->setVisible(generate_button_shown(f));
            connect(generate, &QPushButton::clicked, this, [this] {
                if (form_->generator) form_->generator->generate();
            });
            h->addWidget(generate);
        }
        if (row == 6) {
            if (const auto issuer = card_issuer_name(f)) {
                auto* name = plain_label(q(*issuer), 14, 400, Ink::MutedForeground, w);
                name->setObjectName("card-issuer");
                h->addWidget(name);
            }
        }
        if (width) h->addStretch(1);
        v->addWidget(w);
        if (invalid) {
            static const char* kKeys[] = {"form.invalidTotp", "form.invalidExpiry", "form.invalidDate"};
            // Codes 0, 1 and 2 pick the three texts in order; the limit makes a larger code use
            // the last one instead of reading past the array.
            auto* err =
                plain_label(qtr(kKeys[std::min<int>(f.field_errors.at(row), 2)]), 14, 400, Ink::Error, box);
            err->setContentsMargins(152, 0, 12, 4);
            err->setWordWrap(true);
            v->addWidget(err);
        }
        // The callback lets the lookup rows make their search input through `make_input`, so it is
        // registered, filled and focused like the others.
        add_lookup_rows(f, row, input, h, v, [this](QWidget* panel) {
            return make_input({FocusKind::CountrySearch, 0}, {InputRole::CountrySearch, 0}, panel);
        });
        if (row == 1) {
            auto& factory = generator_factory();
            if (factory) {
                // The factory may decline by returning null, and the field then stands without a
                // panel.
                if (QWidget* panel = factory(f, box)) {
                    // In line with the rows' inputs.
                    panel->setContentsMargins(152, 2, 12, 4);
                    if (auto* line = panel->findChild<QLabel*>("generated-line"))
                        line->setText(q(generated_password_line(f).value_or("")));
                    v->addWidget(panel);
                }
            }
        }
        return box;
    }
    switch (row) {
        case 31: {
            auto [w, h] = framed(qtr(f.is_company ? "form.contactName" : "form.fullName"), false);
            // The three parts of the name share one line in equal widths; a part the record has no
            // input for is skipped and the others widen.
            for (std::uint8_t c : {10, 11, 12}) {
                if (QWidget* in = make_input({FocusKind::Field, c}, {InputRole::Field, c}, w))
                    h->addWidget(in, 1);
            }
            return w;
        }
        case 32: {
            auto [w, h] = framed(qtr("form.entity"), false);
            for (int company = 0; company < 2; ++company) {
                auto* chip = small_button(company ? "company" : "person",
                                          qtr(company ? "form.company" : "form.person"), w);
                chip->setCheckable(true);
                // The marks come from the record: with `is_company` false the first chip is
                // checked and the second is not.
                chip->setChecked(f.is_company == (company == 1));
                connect(chip, &QPushButton::clicked, this, [this, company] {
                    // Changing the record is enough: the flag is in the structure key, so the
                    // refresh rebuilds the rows for a person or a company.
                    form_->is_company = company == 1;
                    request_redraw(*form_);
                });
                h->addWidget(chip);
            }
            h->addStretch(1);
            return w;
        }
        case 33: {
            auto [w, h] = framed(qtr("fields.wifiSecurity"), false);
            static const char* kIds[] = {"wifi-wpa2", "wifi-wpa3", "wifi-wep", "wifi-open"};
            for (std::uint8_t code = 0; code < 4; ++code) {
                auto* chip = small_button(kIds[code], wifi_caption(code), w);
                chip->setCheckable(true);
                chip->setChecked(f.wifi_security == code);
                connect(chip, &QPushButton::clicked, this, [this, code] {
                    // A second click on the chosen chip takes the choice back: with WPA3 set,
                    // clicking WPA3 stores kNoWifiSecurity.
                    form_->wifi_security = form_->wifi_security == code ? vault::kNoWifiSecurity : code;
                    request_redraw(*form_);
                });
                h->addWidget(chip);
            }
            h->addStretch(1);
            return w;
        }
        case 34: {
            auto* box = new QWidget(parent);
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(0);
            for (const auto& s : f.site_inputs) {
                auto [w, h] = framed(qtr("fields.url"), false);
                h->addWidget(make_input({FocusKind::Site, s.id}, {InputRole::Site, s.id}, w), 1);
                auto* remove = small_button(QString("remove-site-%1").arg(s.id), "×", w);
                remove->setToolTip(qtr("form.removeSite"));
                // The handler keeps the site's id and not a position or reference, so it still
                // names the right row after others have been added or removed.
                const auto id = s.id;
                connect(remove, &QPushButton::clicked, this, [this, id] { remove_site_row(*form_, id); });
                h->addWidget(remove);
                v->addWidget(w);
            }
            // An empty label holds the caption's place, which lines the button up with the inputs
            // above.
            auto [w, h] = framed(QString(), false);
            auto* add = small_button("add-site", "+ " + qtr("form.addSite"), w);
            connect(add, &QPushButton::clicked, this, [this] { add_site_row(*form_); });
            h->addWidget(add);
            h->addStretch(1);
            v->addWidget(w);
            return box;
        }
        case 35:
        case 36: {
            // An empty list gives no row at all, so the form has no bare caption for it.
            if ((row == 35 ? f.passkey_rows.size() : f.sign_in_rows.size()) == 0) return nullptr;
            auto* box = new QWidget(parent);
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            // Passkeys and sign-in methods share this row; they differ in caption, detail text and
            // the function that removes them.
            auto add_row = [&](const QString& label, const QString& text, const QString& detail,
                               const QString& id, std::function<void()> remove) {
                auto [w, h] = framed(label, false);
                auto* main = plain_label(text, 16, 500, Ink::Foreground, w);
                // The last text takes the spare width and so pushes the button to the right edge:
                // the detail when there is one, otherwise the main text.
                h->addWidget(main, detail.isEmpty() ? 1 : 0);
                if (!detail.isEmpty()) h->addWidget(plain_label(detail, 14, 400, Ink::MutedForeground, w), 1);
                auto* b = small_button(id, qtr("form.remove"), w);
                connect(b, &QPushButton::clicked, this, std::move(remove));
                h->addWidget(b);
                v->addWidget(w);
            };
            if (row == 35) {
                for (const auto& p : f.passkey_rows) {
                    const auto index = p.index;
                    add_row(qtr("item.passkey"), q(p.label), QString(),
                            QString("remove-passkey-%1").arg(index),
                            [this, index] { remove_passkey_row(*form_, index); });
                }
            } else {
                for (const auto& s : f.sign_in_rows) {
                    const auto index = s.index;
                    add_row(qtr("item.signInMethod"), q(s.provider), q(s.account),
                            QString("remove-sign-in-%1").arg(index),
                            [this, index] { remove_sign_in_row(*form_, index); });
                }
            }
            return box;
        }
        case 37: {
            // The last group of the form: the custom fields, a line of buttons and tags, the tag
            // suggestions while one is being typed, and the notes.
            auto* box = new QWidget(parent);
            auto* v = new QVBoxLayout(box);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(0);
            for (const auto& c : f.custom_rows) {
                auto* w = new QWidget(box);
                auto* h = new QHBoxLayout(w);
                h->setContentsMargins(12, 4, 12, 4);
                QWidget* name = make_input({FocusKind::CustomName, c.id}, {InputRole::CustomName, c.id}, w);
                // The name is itself an input but stands where other rows have their label, hence
                // the label's width.
                name->setFixedWidth(128);
                h->addWidget(name);
                h->addWidget(make_input({FocusKind::CustomValue, c.id}, {InputRole::CustomValue, c.id}, w),
                             1);
                // Copied, because the loop's reference is gone by the time a button is clicked.
                // Both handlers find the field by this id.
                const auto id = c.id;
                auto* hide = small_button(QString("hide-field-%1").arg(c.id),
                                          c.concealed ? qtr("form.showValue") : qtr("form.hideValue"), w);
                connect(hide, &QPushButton::clicked, this,
                        [this, id] { toggle_custom_field_hidden(*form_, id); });
                h->addWidget(hide);
                auto* remove = small_button(QString("remove-field-%1").arg(c.id), "×", w);
                remove->setToolTip(qtr("form.removeField"));
                connect(remove, &QPushButton::clicked, this, [this, id] { remove_custom_field(*form_, id); });
                h->addWidget(remove);
                v->addWidget(w);
            }
            auto* adds = new QWidget(box);
            auto* h = new QHBoxLayout(adds);
            h->setContentsMargins(12, 4, 12, 4);
            auto* add_field = small_button("add-field", "+ " + qtr("form.addField"), adds);
            connect(add_field, &QPushButton::clicked, this, [this] { add_custom_field(*form_); });
            h->addWidget(add_field);
            for (std::size_t i = 0; i < f.tags.size(); ++i) {
                auto* chip = small_button(QString("remove-tag-%1").arg(i), "#" + q(f.tags[i]) + "  ×", adds);
                chip->setToolTip(qtr("form.removeTag"));
                // The button's object name uses the position, but removal goes by the tag's text,
                // which does not shift when an earlier tag goes.
                const std::string tag = f.tags[i];
                connect(chip, &QPushButton::clicked, this, [this, tag] { remove_tag(*form_, tag); });
                h->addWidget(chip);
            }
            if (f.tag_input) {
                QWidget* in = make_input({FocusKind::TagInput, 0}, {InputRole::Tag, 0}, adds);
                const QString typed = q(f.tag_input->text.view());
                // Text width plus 32 px, at least 96: a typed tag 40 px wide gives 96, one 100 px
                // wide gives 132. `sync` applies the same formula after each edit, so the two have
                // to be changed together.
                in->setFixedWidth(static_cast<int>(std::max(96.0, text_width(typed, 14, 600) + 32)));
                h->addWidget(in);
            } else {
                auto* add_tag_button = small_button("add-tag", "+ " + qtr("form.addTag"), adds);
                connect(add_tag_button, &QPushButton::clicked, this, [this] { open_tag_input(*form_); });
                h->addWidget(add_tag_button);
            }
            h->addStretch(1);
            v->addWidget(adds);
            if (f.tag_input) {
                const auto s = tag_suggestions(f);
                // Counts the matches so that the line offering a new tag gets the next index. With
                // two matches, `tag_choice` 0 or 1 makes a match bold and 2 the new tag.
                std::size_t i = 0;
                for (const auto& m : s.matches) {
                    auto* l =
                        plain_label("#" + q(m), 13, i++ == f.tag_choice ? 600 : 400, Ink::Foreground, box);
                    l->setContentsMargins(24, 0, 12, 2);
                    v->addWidget(l);
                }
                if (s.create) {
                    auto* l = plain_label(q(i18n::tr("form.createTag", {{"tag", *s.create}})), 13,
                                          i == f.tag_choice ? 600 : 400, Ink::Foreground, box);
                    l->setContentsMargins(24, 0, 12, 2);
                    v->addWidget(l);
                }
            }
            auto [notes_box, nh] =
                framed(qtr(f.kind == vault::kKindSecureNote ? "form.note" : "fields.notes"), false);
            notes_box->setParent(box);
            QWidget* notes = make_input({FocusKind::Notes, 0}, {InputRole::Notes, 0}, notes_box);
            label_input(notes_box, notes);
            // Replaces the 68 px minimum from `make_input`; a secure note consists mainly of this
            // text, so it gets far more room.
            notes->setMinimumHeight(f.kind == vault::kKindSecureNote ? 288 : 68);
            nh->addWidget(notes, 1);
            // Otherwise the caption would be centred beside a tall text area instead of standing
            // by its first line.
            nh->setAlignment(nh->itemAt(0)->widget(), Qt::AlignTop);
            v->addWidget(notes_box);
            return box;
        }
        default:
            return nullptr;
    }
}

// Puts the rows in the order that draft_fields_for_kind gives for the kind, below a warning strip
// when the item was changed elsewhere. The closing stretch keeps a short form's rows at the top.
QWidget* ItemFormView::build_body() {
    auto* body = new QWidget;
    body->setObjectName("form-rows");
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(12, 8, 12, 72);
    v->setSpacing(8);
    if (form_->changed_elsewhere) {
        auto* strip = new QWidget(body);
        strip->setObjectName("changed-elsewhere");
        auto* sh = new QHBoxLayout(strip);
        sh->setContentsMargins(0, 4, 0, 8);
        sh->setSpacing(8);
        auto* icon = new QLabel(strip);
        icon->setObjectName("changed-elsewhere-icon");
        icon->setPixmap(
            controls::tinted_icon("icons/triangle-alert.svg", 18, look()(Ink::Error), devicePixelRatioF()));
        icon->setFixedSize(18, 18);
        sh->addWidget(icon, 0, Qt::AlignTop);
        auto* l = plain_label(qtr("errors.changedElsewhere"), 14, 400, Ink::Error, strip);
        l->setWordWrap(true);
        sh->addWidget(l, 1);
        v->addWidget(strip);
    }
    for (std::uint8_t row : vault::draft_fields_for_kind(form_->kind, form_->is_company)) {
        if (QWidget* w = build_row(row, body)) v->addWidget(w);
    }
    v->addStretch(1);
    return body;
}

// Shows a confirmation or an open menu above the form and leaves `overlay_` unset when there is
// neither. A confirmation comes first: while one is up, an open popup is not drawn. The overlay
// covers the whole view and is not in the layout, so its geometry is set by hand.
void ItemFormView::build_overlay() {
    ItemForm& f = *form_;
    if (std::holds_alternative<std::monostate>(f.confirmation) && f.popup == kPopupNone) return;
    overlay_ = new QWidget(this);
    overlay_->setAutoFillBackground(true);
    QPalette shade = overlay_->palette();
    QColor dim = look()(Ink::Background);
    // 200 of 255 is about 78 % opacity, so the form stays faintly visible.
    dim.setAlpha(200);
    shade.setColor(QPalette::Window, dim);
    overlay_->setPalette(shade);
    auto* outer = new QVBoxLayout(overlay_);
    if (!std::holds_alternative<std::monostate>(f.confirmation)) {
        const auto texts = confirmation_texts(f);
        auto* card = new QFrame(overlay_);
        card->setObjectName("form-confirmation");
        card->setFrameShape(QFrame::StyledPanel);
        card->setAutoFillBackground(true);
        QPalette cp = card->palette();
        cp.setColor(QPalette::Window, look()(Ink::Card));
        card->setPalette(cp);
        card->setFixedWidth(420);
        controls::name_dialog(card, q(texts.heading), q(texts.text));
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(20, 20, 20, 20);
        v->addWidget(plain_label(q(texts.heading), 18, 600, Ink::Foreground, card));
        auto* text = plain_label(q(texts.text), 14, 400, Ink::MutedForeground, card);
        text->setWordWrap(true);
        // The card's 420 px less 20 px of margin on each side leaves 380 px for the text;
        // reserving the height of the wrapped text at that width keeps a long one from being cut.
        text->setMinimumHeight(text->heightForWidth(380));
        v->addWidget(text);
        for (const auto& line : texts.lines)
            v->addWidget(plain_label(q(line), 14, 400, Ink::Foreground, card));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* keep = small_button("keep-editing", qtr("form.keepEditing"), card);
        // Replaces the Tab-only policy of `small_button`, so that a click can focus the dialog's
        // buttons as well.
        keep->setFocusPolicy(Qt::StrongFocus);
        connect(keep, &QPushButton::clicked, this, [this] { cancel_confirmation(*form_); });
        auto* confirm = small_button("confirm-ask", q(texts.confirm), card);
        confirm->setFocusPolicy(Qt::StrongFocus);
        connect(confirm, &QPushButton::clicked, this, [this] { confirm_confirmation(*form_); });
        buttons->addWidget(keep);
        buttons->addWidget(confirm);
        v->addLayout(buttons);
        // One part of the spare height goes above the card and two below: with 300 px to spare it
        // starts 100 px down.
        outer->addStretch(1);
        outer->addWidget(card, 0, Qt::AlignHCenter);
        outer->addStretch(2);
    } else {
        // Describes one popup as data for a MenuWidget. The entries keep the view and an index,
        // not the local `f`, since they are called long after this function has returned.
        auto menu_of = [&](std::uint8_t list) {
            controls::Menu menu;
            if (list == kPopupActions) {
                menu.id = "form-actions";
                // Indexed by the value of FormMenuEntry, so the order must follow that enum.
                static const char* kLabels[] = {"form.menuAddField", "form.menuAddTag", "form.menuAddSite",
                                                "form.changeKind", "form.discardChanges"};
                std::size_t i = 0;
                for (auto e : form_menu_entries(f)) {
                    // The position in the list being built, not the enum's value;
                    // `click_popup_entry` receives this number.
                    const std::size_t index = i++;
                    controls::MenuEntry entry =
                        menu_entry_of(qtr(kLabels[static_cast<int>(e)]),
                                      [this, index] { click_popup_entry(*form_, kPopupActions, index); });
                    // The separator takes no index, so the entries after it keep counting on from
                    // those before.
                    if (e == FormMenuEntry::Discard) menu.items.push_back(controls::menu_item::Separator{});
                    if (e == FormMenuEntry::ChangeKind) {
                        menu.items.push_back(controls::menu_item::WithSubmenu{std::move(entry)});
                    } else {
                        menu.items.push_back(controls::menu_item::Entry{std::move(entry)});
                    }
                }
                // While the kinds are open, `menu_choice` belongs to their list, and the actions
                // menu keeps the entry that opened it highlighted.
                menu.highlighted = f.popup == kPopupKinds ? change_kind_position(f) : f.menu_choice;
            } else if (list == kPopupKinds) {
                menu.id = "form-kinds";
                std::size_t i = 0;
                for (std::uint8_t k : kind_list(f)) {
                    const std::size_t index = i++;
                    menu.items.push_back(controls::menu_item::Entry{
                        menu_entry_of(q(i18n::kind_label(i18n::kKindNames[k])),
                                      [this, index] { click_popup_entry(*form_, kPopupKinds, index); })});
                }
                menu.highlighted = f.menu_choice;
            } else {
                menu.id = "form-spaces";
                menu.items.push_back(controls::menu_item::Section{qtr("form.saveIn")});
                // Entry 0 is the personal vault and the spaces follow from 1, so the second space
                // is entry 2. No destination, or one that is not in the list, marks entry 0.
                const std::size_t chosen = [&] {
                    for (std::size_t k = 0; k < f.space_choices.size(); ++k) {
                        if (f.destination_space == f.space_choices[k].id) return k + 1;
                    }
                    return std::size_t{0};
                }();
                const QPixmap badge = space_badge(devicePixelRatioF());
                for (std::size_t k = 0; k <= f.space_choices.size(); ++k) {
                    QString name = k == 0 ? qtr("form.personal") : q(f.space_choices[k - 1].name);
                    if (k == chosen) name = "✓ " + name;
                    auto entry =
                        menu_entry_of(name, [this, k] { click_popup_entry(*form_, kPopupSpaces, k); });
                    // The personal entry goes without the badge.
                    if (k > 0) entry.image = badge;
                    menu.items.push_back(controls::menu_item::Entry{std::move(entry)});
                }
                menu.highlighted = f.menu_choice;
            }
            // The list's code goes along because two menus can be up at once and their row numbers
            // overlap.
            menu.on_hover = [this, list](std::size_t row, bool hovered) {
                hover_menu_entry(*form_, list, row, hovered);
            };
            return menu;
        };
        // The leading stretch moves the menus to the right, and the list of kinds is added first,
        // so it stands to the left of the actions menu.
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        if (f.popup == kPopupKinds)
            row->addWidget(new controls::MenuWidget(menu_of(kPopupKinds), overlay_), 0, Qt::AlignTop);
        row->addWidget(new controls::MenuWidget(
                           menu_of(f.popup == kPopupSpaces ? kPopupSpaces : kPopupActions), overlay_),
                       0, Qt::AlignTop);
        outer->setContentsMargins(12, 56, 12, 12);
        outer->addLayout(row);
        outer->addStretch(1);
        // Installed for menus and not for a confirmation, so a press beside the dialog does not
        // close it.
        overlay_->installEventFilter(this);
    }
    overlay_->setGeometry(rect());
    overlay_->show();
    // Raised above the header, scroll area and footer, which are children of the same view.
    overlay_->raise();
}

// No layout manages the overlay, so it has to follow the view's size here.
void ItemFormView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (overlay_) overlay_->setGeometry(rect());
}

// Carries the record's state into the widgets that already exist: masks, widths, texts and carets,
// then the footer, the focus and a requested scroll. A text is written when its revision differs
// from the one last seen, so an input the user is typing in is not reset under the caret.
void ItemFormView::sync() {
    syncing_ = true;
    for (auto& [w, t] : inputs_) {
        FormInput* in = input_for(*form_, t.first);
        if (!in) continue;
        // Set on each pass, ahead of the revision test, so a mask that changed while the text did
        // not is still applied.
        if (auto* s = qobject_cast<controls::SecretInput*>(w)) s->set_masked(in->masked);
        if (t.first.kind == FocusKind::Title) {
            // The title grows and shrinks with its text, and is as wide as its placeholder when empty.
            auto* e = static_cast<QLineEdit*>(w);
            // Its placeholder may be made of item text: no copy of it is dropped unwiped.
            QString placeholder = q(in->placeholder);
            const bool placed = e->placeholderText() != placeholder;
            if (placed) {
                QString old = e->placeholderText();  // the field's own, dropped by the new one
                controls::wipe_qstring(old);
                e->setPlaceholderText(placeholder);  // the field now shares `placeholder`
            }
            QString shown = in->text.empty() ? placeholder : q(in->text.view());
            // Rounded up with 11 px to spare: a text 100.2 px wide gives 101 + 11 = 112.
            e->setFixedWidth(static_cast<int>(std::ceil(text_width(shown, 24, 700))) + 11);
            // With typed text `shown` is a copy of its own and is wiped. With an empty title it
            // shares the placeholder's buffer, which the field may be displaying.
            if (!in->text.empty()) controls::wipe_qstring(shown);
            // Lets go of that shared buffer before the placeholder is dealt with.
            shown = QString();
            // If it was placed, the field shares this buffer and a wipe would blank the visible
            // placeholder; if not, this is a spare copy.
            if (!placed) controls::wipe_qstring(placeholder);
        }
        if (t.first.kind == FocusKind::TagInput) {
            w->setFixedWidth(static_cast<int>(std::max(96.0, text_width(q(in->text.view()), 14, 600) + 32)));
        }
        // `input_edited` stores the revision after each keystroke, so ordinary typing ends here.
        if (revisions_[w] == in->revision) continue;
        revisions_[w] = in->revision;
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            QString text = q(in->text.view());
            if (e->text() != text) {
                QString old = e->text();  // the field's buffer, dropped by the new text
                controls::wipe_qstring(old);
                e->setText(text);  // the field now shares `text`'s buffer, wiped when the form goes
            } else {
                // The field already shows this text, so the fresh copy is wiped and the field left
                // as it is.
                controls::wipe_qstring(text);
            }
            // The caret is a byte offset, so the text before it is converted and its length taken:
            // offset 2 after "é" gives a string of length 1, the position Qt expects.
            QString before = q(in->text.view().substr(0, in->caret));
            e->setCursorPosition(static_cast<int>(before.size()));
            controls::wipe_qstring(before);
        } else if (auto* s = qobject_cast<controls::SecretInput*>(w)) {
            // Rewriting an equal text is avoided in this input and in the text area below.
            if (s->secret().view() != in->text.view()) s->set_secret(in->text.view());
        } else if (auto* p = qobject_cast<controls::WipedTextArea*>(w)) {
            if (p->text().view() != in->text.view()) p->set_text(in->text.view());
        }
    }
    syncing_ = false;
    // These two run with `syncing_` cleared; `sync_focus` sets it again for the moment it needs
    // it.
    sync_frame();
    sync_focus();
    // A change of the value asks for one scroll. It waits a turn so that rows just added can be
    // laid out and counted in the maximum, and the guarded pointer covers a scroll area that a
    // rebuild has replaced by then.
    if (scroll_seen_ != form_->scroll_to_end && scroll_) {
        scroll_seen_ = form_->scroll_to_end;
        QTimer::singleShot(0, scroll_, [s = QPointer<QScrollArea>(scroll_)] {
            if (s) s->verticalScrollBar()->setValue(s->verticalScrollBar()->maximum());
        });
    }
}

// Updates the parts of the frame that typing can change without a rebuild of the rows: whether the
// generate button shows, and whether Save is dimmed.
void ItemFormView::sync_frame() {
    QWidget* body = scroll_ != nullptr ? scroll_->widget() : nullptr;
    if (auto* generate = body != nullptr ? body->findChild<QPushButton*>("generate") : nullptr)
        generate->setVisible(generate_button_shown(*form_));
    auto* save = footer_ != nullptr ? footer_->findChild<QPushButton*>("save") : nullptr;
    // The property holds the state Save was built with. While it matches, the footer stays, so a
    // keystroke replaces it just when the form turns changed or unchanged.
    if (save != nullptr && save->property("kestrava.muted").toBool() == form_unchanged(*form_)) return;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // Remembered before the old footer is taken out, so the new one goes back to the same place;
    // without an old one it is appended.
    const int at = footer_ != nullptr ? layout->indexOf(footer_) : -1;
    QWidget* fresh = build_footer();
    if (footer_ != nullptr) {
        layout->removeWidget(footer_);
        footer_->hide();
        footer_->deleteLater();
    }
    layout->insertWidget(at < 0 ? layout->count() : at, fresh);
    footer_ = fresh;
}

// Moves Qt's focus to whatever the record names. The revision limits this to once for each change,
// so a focus the user has moved since is not pulled back at each refresh; `rebuilt` overrides that
// for new widgets and when the view itself is focused.
void ItemFormView::sync_focus(bool rebuilt) {
    if (!rebuilt && focus_seen_ == form_->focus_revision) return;
    focus_seen_ = form_->focus_revision;
    if (QWidget* w = input_widget(form_->focus)) {
        // Keeps `eventFilter` from reporting this focus change to the controller as one made by
        // the user.
        syncing_ = true;
        w->setFocus(Qt::OtherFocusReason);
        syncing_ = false;
    } else if (form_->focus.kind == FocusKind::Confirmation && !dialog_buttons(overlay_).empty()) {
        // The dialog holds the focus on its safe button; Return then keeps editing.
        dialog_buttons(overlay_).front()->setFocus(Qt::OtherFocusReason);
    } else if (form_->focus.kind == FocusKind::FormHandle || form_->focus.kind == FocusKind::Confirmation ||
               form_->focus.kind == FocusKind::Menu) {
        // With no input to focus, the view takes the keys itself, and `keyPressEvent` can pass
        // them to an open menu.
        setFocus(Qt::OtherFocusReason);
    }
}

void ItemFormView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The window focuses a pane as a whole: the input (or dialog button) the record names takes
    // the focus, so the first key typed lands there.
    if (!syncing_) sync_focus(true);
}

// Watches the title block, the header, a menu's overlay and the registered inputs. Focus changes
// of an input are reported and then delivered as usual; a key is held back from the input when a
// list beside it has used it.
bool ItemFormView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_block_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        focus_on(*form_, {FocusKind::Title, 0});
        request_redraw(*form_);
        // Consumed, so the press does not travel on to the header and start a window move.
        return true;
    }
    if (watched == header_ && event->type() == QEvent::MouseButtonPress) {
        // The native window may not exist yet, in which case there is nothing to move.
        if (QWindow* w = window()->windowHandle()) w->startSystemMove();
        return false;
    }
    // A press beside the menu closes it and goes no further, so it does not also act on the form
    // beneath.
    if (watched == overlay_ && event->type() == QEvent::MouseButtonPress && form_->popup != kPopupNone) {
        close_form_popup(*form_);
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    auto it = inputs_.find(widget);
    // Ignored while the view moves the focus or fills inputs itself; otherwise the controller
    // would take its own change for the user's.
    if (it != inputs_.end() && !syncing_) {
        if (event->type() == QEvent::FocusIn) {
            on_form_input_event(*form_, it->second.second, InputEventKind::FocusGained);
        } else if (event->type() == QEvent::FocusOut) {
            on_form_input_event(*form_, it->second.second, InputEventKind::FocusLost);
        } else if (auto* key = dynamic_cast<QKeyEvent*>(event);
                   key && event->type() == QEvent::KeyPress &&
                   lookup_key(*form_, it->second.second, key->key(), key->modifiers())) {
            return true;
        } else if (event->type() == QEvent::KeyPress && it->second.second.role == InputRole::Tag) {
            // The lookup lists had the first say on the key. Plain Up and Down then move through
            // the tag suggestions, and with a modifier they stay with the line edit.
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->modifiers() == Qt::NoModifier &&
                (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up)) {
                move_tag_highlight(*form_, key->key() == Qt::Key_Down ? 1 : -1);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ItemFormView::keyPressEvent(QKeyEvent* event) {
    // Without the application's key dispatcher (the gallery, tests) the view answers the
    // form's own keys itself.
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // An open menu takes Return, Escape and the arrows. Other keys go on to the form's own switch,
    // so Ctrl+K still reaches the toggle for the menu.
    if (form_->popup != kPopupNone) {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                menu_confirm(*form_);
                return;
            case Qt::Key_Escape:
                menu_back(*form_);
                return;
            case Qt::Key_Down:
                move_menu_choice(*form_, 1);
                return;
            case Qt::Key_Up:
                move_menu_choice(*form_, -1);
                return;
            default:
                break;
        }
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (!std::holds_alternative<std::monostate>(form_->confirmation)) {
                // Return presses a button of the dialog; Ctrl+Return is swallowed, so it cannot
                // save the form behind it.
                if (!ctrl) press_dialog_button(overlay_);
                return;
            }
            if (ctrl) {
                save_form(*form_);
            } else if (!submit_form(*form_)) {
                // `submit_form` had no use for the key, so it takes the normal route on to the
                // parent.
                QWidget::keyPressEvent(event);
            }
            return;
        case Qt::Key_Escape:
            dismiss_form(*form_);
            return;
        case Qt::Key_K:
            if (ctrl) {
                // The last argument is true on the keyboard routes, here and in `listen_actions`,
                // and false for a click on a button.
                toggle_form_popup(*form_, kPopupActions, true);
                return;
            }
            break;
        case Qt::Key_P:
            if (ctrl) {
                toggle_form_pin(*form_);
                return;
            }
            break;
        default:
            break;
    }
    QWidget::keyPressEvent(event);
}

// Qt passes a Tab from a child up to its parent, so this decides for all the inputs. It returns
// true in both cases, which keeps Qt's own tab order out; the order is that of `move_form_focus`,
// or of the two buttons while a dialog is up.
bool ItemFormView::focusNextPrevChild(bool next) {
    if (!std::holds_alternative<std::monostate>(form_->confirmation)) {
        move_dialog_focus(overlay_, next ? 1 : -1);
        return true;
    }
    move_form_focus(*form_, next ? 1 : -1);
    // The focus moves at once instead of waiting for the queued refresh, so a key typed right
    // after Tab lands in the new input.
    sync_focus();
    return true;
}

// The hints are part of the built widgets but not of the structure key. Clearing the stored key
// makes the comparison in `refresh` fail, which forces a rebuild with the new hints. The map is
// not owned and must outlive its use here.
void ItemFormView::set_key_map(const keymap::KeyMap* keys) {
    keys_ = keys;
    built_key_.clear();
    refresh();
}

// Connects the form to the application's key dispatcher, by the same rules as `keyPressEvent`. The
// view keeps a pointer into the dispatcher's map, so the dispatcher has to outlive it or be
// replaced through `set_key_map`.
void ItemFormView::listen_actions(keymap::KeyDispatcher& dispatcher) {
    set_key_map(&dispatcher.map());
    // Handlers need no data from the action, so its argument is dropped here.
    auto on = [&](const void* type, std::function<void()> run) {
        dispatcher.listen(this, type, [run = std::move(run)](const Action&) { run(); });
    };
    // While the confirmation dialog is up the form's keys act on the dialog and never on the
    // form behind it.
    const auto asking = [this] { return !std::holds_alternative<std::monostate>(form_->confirmation); };
    on(item_form::NextField::registration_record().type_identity(), [this, asking] {
        if (asking())
            move_dialog_focus(overlay_, 1);
        else
            move_form_focus(*form_, 1);
    });
    on(item_form::PreviousField::registration_record().type_identity(), [this, asking] {
        if (asking())
            move_dialog_focus(overlay_, -1);
        else
            move_form_focus(*form_, -1);
    });
    // Save does nothing while a dialog is up, whereas Submit below presses the dialog's focused
    // button.
    on(item_form::Save::registration_record().type_identity(), [this, asking] {
        if (!asking()) save_form(*form_);
    });
    on(item_form::Submit::registration_record().type_identity(), [this, asking] {
        if (asking())
            press_dialog_button(overlay_);
        else
            (void)submit_form(*form_);
    });
    on(item_form::OpenActions::registration_record().type_identity(), [this, asking] {
        if (!asking()) toggle_form_popup(*form_, kPopupActions, true);
    });
    on(item_form::TogglePin::registration_record().type_identity(), [this, asking] {
        if (!asking()) toggle_form_pin(*form_);
    });
    // Two conditions: no dialog in front, and a form that has a generator at all.
    on(item_form::Generate::registration_record().type_identity(), [this, asking] {
        if (!asking() && form_->generator) form_->generator->generate();
    });
    // Steps back one level at a time: an open menu is handled first, and the form is dismissed on
    // a later press. It has no check for a dialog, so with one up the request goes to
    // `dismiss_form`.
    on(command_window::Dismiss::registration_record().type_identity(), [this] {
        if (form_->popup != kPopupNone) {
            menu_back(*form_);
        } else {
            dismiss_form(*form_);
        }
    });
    // This and the two selection actions serve an open menu; without one they leave the form
    // untouched.
    on(command_window::Confirm::registration_record().type_identity(), [this] {
        if (form_->popup != kPopupNone) menu_confirm(*form_);
    });
    on(command_window::SelectNext::registration_record().type_identity(), [this] {
        if (form_->popup != kPopupNone) move_menu_choice(*form_, 1);
    });
    on(command_window::SelectPrevious::registration_record().type_identity(), [this] {
        if (form_->popup != kPopupNone) move_menu_choice(*form_, -1);
    });
}

}  // namespace kestrava::command_view::form
