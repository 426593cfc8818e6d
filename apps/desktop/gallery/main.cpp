// kestrava-gallery: every shared control in its main states on one page, for looking at
// them (and for screenshots). `--shot FILE` saves the page as a PNG and quits; `--toast`
// also shows a real toast at the bottom of the screen; `--result-list FILE` saves the command
// window's result list with sample rows instead, `--notice-pieces FILE` the notice tiles and the
// selection pills.
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "command/row_texts.hpp"
#include "command_view/notice_pieces.hpp"
#include "command_view/result_model.hpp"
#include "command_view/result_view.hpp"
#include "controls/alert.hpp"
#include "controls/chips.hpp"
#include "controls/code_field.hpp"
#include "controls/composer.hpp"
#include "controls/dialog_field.hpp"
#include "controls/keycap.hpp"
#include "controls/kind_icon.hpp"
#include "controls/menu.hpp"
#include "controls/notice_bar.hpp"
#include "controls/qr_code.hpp"
#include "controls/reveal.hpp"
#include "controls/secret_input.hpp"
#include "controls/segmented.hpp"
#include "controls/shortcut_box.hpp"
#include "controls/slider.hpp"
#include "controls/switch.hpp"
#include "controls/toast.hpp"
#include "controls/tracked_text.hpp"
#include "design/theme.hpp"
#include "i18n/translations.hpp"

using namespace kestrava;
using namespace kestrava::controls;

namespace {

// The result list with a few sample rows: suggestions, items with a shown code, trashed items.
int save_result_list(const QString& file) {
    command::CommandState state;
    // Appends one entry and returns a reference to it for setting further fields. Use the
    // reference within the same statement, since the next call may move the stored entries. The
    // first id byte is the position plus one, so the first entry gets 1 and the sixth gets 6,
    // which keeps the ids distinct.
    const auto entry = [&](const char* title, const char* subtitle,
                           std::uint8_t kind) -> command::VaultEntry& {
        command::VaultEntry e;
        e.title = title;
        e.subtitle = subtitle;
        e.kind = kind;
        e.item_id.bytes[0] = std::uint8_t(state.entries.size() + 1);
        state.entries.push_back(std::move(e));
        return state.entries.back();
    };
    // A fixed time in milliseconds, also given to the model as its wall clock, so the ages of the
    // trashed items do not depend on when the program runs.
    const std::int64_t now = 1'750'000'000'000;
    entry("GitHub", "ana@example.com", 0);
    entry("Nubank", "•••• 4821", 2).subtitle_monospace = true;
    entry("Home Wi-Fi", "casa-5g", 6);
    entry("", "", 1);
    entry("Old forum", "ana", 0).trashed_at = now - 10 * 86'400'000LL;
    // 29.5 days are 2'548'800'000 ms, more than a 32-bit int holds, hence the 64-bit type. The
    // entry above is 10 days old, or 864'000'000 ms.
    entry("Old bank", "ana", 0).trashed_at = now - std::int64_t(29.5 * 86'400'000);
    const auto steady = std::chrono::steady_clock::now();
    // The code belongs to the first entry through its id. The wall time passed on is now plus 12
    // s, or 1'750'000'012 s; divided by 30 that leaves 22, so it lies 22 s into a 30-second period
    // and 8 s before the next one.
    state.shown_codes[state.entries[0].item_id] = command::ShownCode{
        vault::SecretString("482913"), command::period_start(steady, now + 12'000, 30), 30};
    using command::ResultRow;
    // Item rows name entries by their index in state.entries, so they depend on the order of the
    // entry() calls above: 0 to 3 are the live items, 4 and 5 the two with a trashed_at time. A
    // new entry put in between shifts these numbers.
    state.results.sections = {
        {.header = "Suggested",
         .rows = {ResultRow::suggestion(command::SuggestionCode::NewItem),
                  ResultRow::suggestion(command::SuggestionCode::SecurityReview)}},
        {.header = "Results",
         .rows = {ResultRow::item(0), ResultRow::item(1), ResultRow::item(2), ResultRow::item(3)}},
        {.header = "Trash", .rows = {ResultRow::item(4), ResultRow::item(5)}},
    };
    state.security_issue_count = 3;
    state.cursor = 2;
    // The selection holds item ids, not row numbers; entries[2] is the Wi-Fi item.
    state.multi_selection.insert(state.entries[2].item_id);
    command_view::ResultModel model(state);
    // Both clocks are replaced before reload(), so the model has the fixed times from its first
    // load. The steady one returns the same instant the shown code was placed against, which keeps
    // the code's remaining time still while the picture is taken.
    model.wall_clock_ms = [now] { return now; };
    model.steady_clock = [steady] { return steady; };
    model.reload();
    command_view::ResultView view(model);
    // main comes here before it sets up its page's palette, so the view needs its own background
    // colour.
    QPalette pal = view.palette();
    pal.setColor(QPalette::Base, look()(Ink::Background));
    view.setPalette(pal);
    view.resize(800, 540);
    view.show();
    QApplication::processEvents();
    const bool saved = view.grab().save(file);
    std::printf("saved %s: %s\n", qPrintable(file), saved ? "yes" : "no");
    return saved ? 0 : 1;
}

// The text is looked up when this is called, so a widget keeps the language it was built with.
// main sets the locale before any widget asks for a text.
QString tr_q(std::string_view key) {
    return QString::fromStdString(i18n::tr(key));
}

// The two notice rows with their icon tiles, and the bar of actions on selected entries.
int save_notice_pieces(const QString& file) {
    QWidget page;
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, look()(Ink::Background));
    page.setPalette(pal);
    page.setAutoFillBackground(true);
    auto* v = new QVBoxLayout(&page);
    v->setContentsMargins(20, 16, 20, 16);
    v->setSpacing(14);
    // Adds one row to the page: tile, text, then an optional widget, where null means none. The
    // label has the only stretch, so it takes the spare width and pushes the trailing widget to
    // the right edge. Putting the widgets into the layout also gives them their parent.
    const auto notice = [&](QWidget* tile, const QString& text, QWidget* trailing) {
        auto* box = new QWidget(&page);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        h->addWidget(tile);
        auto* label = new QLabel(text, box);
        label->setFont(ui_font(14, 500));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(look()(Ink::Foreground).name()));
        h->addWidget(label, 1);
        if (trailing) h->addWidget(trailing);
        v->addWidget(box);
    };
    notice(command_view::recovery_notice_tile(), tr_q("recovery.bannerTitle"),
           command_view::selection_action_button("recovery-cancel", tr_q("recovery.cancel")));
    notice(command_view::received_notice_tile(),
           QString::fromStdString(i18n::tr("sharing.receivedNotice", {{"name", "Bea"}})), nullptr);
    // The bar's number comes back in the names of its actions, as in home-notice-0 and
    // home-notice-agree-0, so that the two bars on this page keep distinct names.
    v->addWidget(new NoticeBar({"home-notice-0",
                                "icons/clock.svg",
                                QString(),
                                QString::fromStdString(i18n::tr("backup.asked", {{"name", "Olga Dias"}})),
                                {{"home-notice-agree-0", tr_q("backup.agree"), {}},
                                 {"home-notice-decline-0", tr_q("backup.decline"), {}}},
                                false},
                               &page));
    v->addWidget(
        new NoticeBar({"home-notice-1",
                       "icons/info.svg",
                       QString(),
                       QString::fromStdString(i18n::tr("spaces.inviteNotice",
                                                       {{"email", "rui@example.com"}, {"space", "Family"}})),
                       {{"home-notice-link-1", tr_q("spaces.seeInvite"), {}}},
                       true},
                      &page));
    auto* bar = new QWidget(&page);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    // The list holds one string for each key, with the plus sign belonging to the key before it.
    h->addWidget(command_view::selection_action_button("archive-many", "Archive", QStringList{"Ctrl+", "E"}));
    h->addWidget(
        command_view::selection_action_button("trash-many", "Move to trash", QStringList{"Ctrl+", "Del"}));
    h->addWidget(command_view::selection_action_button("many-more-actions", "More"));
    // Takes up the rest of the row, so the buttons keep their own width at the left.
    h->addStretch(1);
    v->addWidget(bar);
    // The hint is asked for only after the last row is in; taken earlier it would leave out the
    // rows added since, and the picture would be too short for them.
    page.resize(560, page.sizeHint().height());
    page.show();
    QApplication::processEvents();
    const bool saved = page.grab().save(file);
    std::printf("saved %s: %s\n", qPrintable(file), saved ? "yes" : "no");
    return saved ? 0 : 1;
}

// Stacks a heading and the given widgets, which become children of the new box. The stretch at the
// end keeps them at the top when the grid cell is taller than they are.
QWidget* column(QWidget* parent, const QString& heading, std::initializer_list<QWidget*> children) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(section_heading(heading, box));
    for (QWidget* c : children) v->addWidget(c);
    v->addStretch(1);
    return box;
}

// The box has no parent yet, so the caller must place it in a layout, which then owns it together
// with its children.
QWidget* row(std::initializer_list<QWidget*> children, int spacing = 8) {
    auto* box = new QWidget;
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* c : children) h->addWidget(c);
    h->addStretch(1);
    return box;
}

MenuEntry entry(QString label, std::optional<std::string> icon = std::nullopt, Tone tone = Tone::Normal) {
    MenuEntry e;
    e.label = std::move(label);
    e.icon = std::move(icon);
    // An action that does nothing, rather than an unset one, so that a chosen entry has something
    // to call.
    e.on_click = [] {};
    e.tone = tone;
    return e;
}

// Shows the menu item types side by side, with one Entry in normal and one in danger tone. The
// menu is filled completely before it is moved into the widget.
QWidget* gallery_menu() {
    namespace mi = menu_item;
    Menu menu;
    menu.id = "gallery-menu";
    // items[0] is the section heading, so items[1] is the entry for copying the password. Adding
    // an item above it moves the highlight to another one.
    menu.highlighted = 1;
    // entry() sets only label, icon, action and tone; a detail line or a swatch has to be added
    // before the entry is copied into the list below.
    MenuEntry with_detail = entry("Import from file", "icons/upload.svg");
    with_detail.detail = QString("CSV, JSON or 1PUX");
    MenuEntry swatch = entry("Family");
    swatch.swatch = QColor("#5FD6B8");
    menu.items = {
        mi::Section{QString::fromUtf8("Ações rápidas")},
        mi::Entry{entry("Copy password", "icons/key-round.svg")},
        mi::WithKeys{entry("Open in browser", "icons/share.svg"), {"Ctrl+", "O"}},
        mi::WithDot{entry("Sync now", "icons/rotate-ccw-clock.svg", Tone::Accent)},
        mi::WithCode{swatch, "482 913"},
        mi::WithLink{entry("Help centre", "icons/life-buoy.svg")},
        mi::WithSubmenu{with_detail},
        mi::Separator{},
        mi::Entry{entry("Move to trash", "icons/trash.svg", Tone::Danger)},
        mi::Hints{{{QString::fromUtf8("↵"), "Open"}, {"Esc", "Close"}}},
    };
    auto* widget = new MenuWidget(std::move(menu));
    widget->setFixedWidth(300);
    // Fixed to the widget's own hint, so that the three grid rows the menu spans cannot stretch
    // it.
    widget->setFixedHeight(widget->sizeHint().height());
    return widget;
}

// Lays the tiles out in two rows that differ in the last flag, false above and true below. Columns
// 0 to 6 are the item kinds, column 7 is a site picture drawn here, and column 8 has the two card
// brands.
QWidget* tiles() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    for (std::uint8_t k = 0; k <= 6; ++k) {
        grid->addWidget(kind_icon_element({std::nullopt, std::nullopt, k, false}), 0, k);
        grid->addWidget(kind_icon_element({std::nullopt, std::nullopt, k, true}), 1, k);
    }
    QImage site(64, 64, QImage::Format_ARGB32);
    site.fill(QColor("#3A7BD5"));
    {
        // The inner block ends the painter before the image is handed to the tiles; until then the
        // image is still being painted on.
        QPainter p(&site);
        p.setPen(Qt::white);
        p.setFont(ui_font(40, 700));
        p.drawText(site.rect(), Qt::AlignCenter, "G");
    }
    grid->addWidget(kind_icon_element({site, std::nullopt, 0, false}), 0, 7);
    grid->addWidget(kind_icon_element({site, std::nullopt, 0, true}), 1, 7);
    grid->addWidget(kind_icon_element({std::nullopt, CardBrand::Visa, 2, false}), 0, 8);
    grid->addWidget(kind_icon_element({std::nullopt, CardBrand::Mastercard, 2, true}), 1, 8);
    // Nothing is placed in column 9; it takes the surplus width, which would otherwise be spread
    // between the tiles.
    grid->setColumnStretch(9, 1);
    return box;
}

}  // namespace

// Reads the switches, loads fonts, locale and style, then goes one of two ways. A result list or
// notice picture is saved without an event loop and its result is the exit status; when both are
// asked for, only the result list is made. Otherwise the full page is built, and the toast and the
// screenshot are queued as timers that fire once the event loop runs.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString shot;
    bool toast = false;
    QString result_list;
    QString notice_pieces;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        // The inner ++i takes the file name, so the loop does not read it as a switch: with
        // "--shot a.png --toast", a.png is consumed at i = 2 and the loop goes on at 3. A switch
        // whose file name is missing is ignored, and so is an unknown word.
        if (a == "--shot" && i + 1 < argc) shot = QString::fromLocal8Bit(argv[++i]);
        if (a == "--toast") toast = true;
        if (a == "--result-list" && i + 1 < argc) result_list = QString::fromLocal8Bit(argv[++i]);
        if (a == "--notice-pieces" && i + 1 < argc) notice_pieces = QString::fromLocal8Bit(argv[++i]);
    }
    // Registered before ui_font() is first used below, so that the embedded fonts are available by
    // name.
    for (const QString& f : QDir(":/assets/fonts").entryList({"*.woff"})) {
        QFontDatabase::addApplicationFont(":/assets/fonts/" + f);
    }
    i18n::set_current_locale("en");
    QApplication::setStyle("Fusion");
    QFont base = ui_font(16);
    QApplication::setFont(base);
    if (!result_list.isEmpty()) return save_result_list(result_list);
    if (!notice_pieces.isEmpty()) return save_notice_pieces(notice_pieces);
    const Look& lk = look();

    // Lives on the stack until the event loop has ended. The widgets made with new below get it as
    // their ancestor once they are laid out, and are deleted with it.
    QWidget page;
    page.setWindowTitle("Kestrava");
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, lk(Ink::Background));
    pal.setColor(QPalette::WindowText, lk(Ink::Foreground));
    pal.setColor(QPalette::Text, lk(Ink::Foreground));
    pal.setColor(QPalette::Base, lk(Ink::Background));
    page.setPalette(pal);
    page.setAutoFillBackground(true);
    auto* grid = new QGridLayout(&page);
    grid->setContentsMargins(28, 24, 28, 24);
    grid->setHorizontalSpacing(36);
    grid->setVerticalSpacing(22);

    // Code fields: focused with three digits, and invalid.
    auto* focused_code = new CodeField(6);
    focused_code->insert_text("482");
    focused_code->setFixedWidth(360);
    auto* invalid_code = new CodeField(6);
    invalid_code->insert_text("123456");
    invalid_code->set_invalid(true);
    invalid_code->setFixedWidth(360);

    // Secret input with its eye, masked and revealed.
    auto* masked = new_masked_input();
    masked->set_secret("correct horse");
    auto* shown = new_masked_input();
    shown->set_secret("correct horse");
    shown->set_masked(false);
    DialogNote weak{"Use at least 12 characters.", true};
    auto* password =
        new DialogField({masked, "Master password", std::nullopt, nullptr, nullptr, false, true});
    auto* revealed = new DialogField({shown, "Repeat password", weak, nullptr, nullptr, true, true});
    auto* name_input = new QLineEdit("Family");
    auto* name =
        new DialogField({name_input, "Space name", DialogNote{"Everyone in the space sees it.", false},
                         nullptr, nullptr, false, false});
    for (auto* f : {password, revealed, name}) f->setFixedWidth(340);

    // Tracked labels and text buttons.
    auto* caption = new TrackedLabel({"SECURITY KEYS", 0.14f, std::nullopt}, {ui_font(12, 500), 16},
                                     lk(Ink::MutedForeground));
    auto* body = app_text(QString::fromUtf8("Tracked body text, a little tighter"), lk(Ink::Foreground));
    // This label has a width to wrap to, 324, while the caption above passes none. Its letter
    // spacing is negative and draws the letters together, where the caption's 0.14 spreads them.
    auto* wrapped = new TrackedLabel(
        {"Recovery texts wrap at word boundaries to their width, with the same letter spacing on every line.",
         -0.01f, 324.0},
        {ui_font(14, 400), 20}, lk(Ink::SubtleForeground));
    auto* buttons =
        row({text_button("change", "Change", std::nullopt), text_button("remove", "Remove", Ink::Error)});

    // Keycaps.
    auto* caps =
        row({keycap_element({"K", false}), keycap_element({"Ctrl", false}),
             keycap_element({"Ctrl Shift \\", true}), keycap_element({QString::fromUtf8("↵"), false})});

    // Shortcut boxes: idle with keys, recording with keys, recording empty.
    auto* idle_box = new ShortcutBoxWidget({"shortcut",
                                            "Shortcut",
                                            {{"Ctrl+", false}, {"Shift+", false}, {"\\", true}},
                                            std::nullopt,
                                            {text_button("change-shortcut", "Change", std::nullopt)}});
    auto* recording_box = new ShortcutBoxWidget({"shortcut-rec",
                                                 "Shortcut",
                                                 {{"Ctrl+", false}, {"Alt+", false}},
                                                 QString("Press the rest"),
                                                 {text_button("cancel-shortcut", "Cancel", std::nullopt)}});
    auto* recording_empty = new ShortcutBoxWidget({"shortcut-empty", "Recording…", {}, QString(""), {}});
    for (auto* b : {idle_box, recording_box, recording_empty}) b->setFixedWidth(400);

    // QR code of an add-device link.
    auto matrix = encode_qr("kestrava://add-device/9f2c1e7a");
    // Encoding can fail; an empty widget then takes the place of the code, because column() needs
    // a real pointer. The cast gives both branches of the conditional the same type.
    QWidget* qr = matrix ? static_cast<QWidget*>(qr_code_view(*matrix)) : new QWidget;

    // Chips.
    auto* chip_input = new QLineEdit("dan@exa");
    auto* chips = new ChipFieldWidget(
        {{{"ana@example.com", false}, {"not-an-address", true}, {"bo@example.com", false}},
         "invite",
         chip_input,
         [](std::size_t) {},
         [] {},
         std::nullopt,
         false,
         false,
         true});
    chips->setFixedWidth(400);
    // Has neither an input nor callbacks, so it shows a field that only displays its chips.
    auto* invalid_chips = new ChipFieldWidget({{{"team@example.com", false}},
                                               "invite-bad",
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               std::nullopt,
                                               true,
                                               true,
                                               false});
    invalid_chips->setFixedWidth(400);

    // Slider and segmented control.
    auto* slider = new Slider("length", {20, 4, 64, 1});
    slider->setFixedWidth(300);
    auto* segmented =
        new Segmented("style", {tr_q("generator.styles.random"), tr_q("generator.styles.easyToType")}, 0,
                      [](std::size_t) {});

    // Composer.
    auto* composer_input = new QLineEdit("friend@example.com");
    // The line edit's own frame and background are switched off so that those of composer_frame
    // around it show through.
    composer_input->setFrame(false);
    composer_input->setStyleSheet("background:transparent;color:" + lk(Ink::Foreground).name());
    auto* composer = new QWidget;
    {
        auto* h = new QHBoxLayout(composer);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // The only stretch in this row: the input takes what the three buttons leave of the 400
        // pixels set below.
        h->addWidget(composer_frame(composer_input, lk(Ink::KeyMark)), 1);
        h->addWidget(send_button("share-send", tr_q("common.send"), false, false));
        h->addWidget(send_button("keep-invite", tr_q("backup.invite"), false, true));
        h->addWidget(send_button("spare-keys-invite", tr_q("backup.invite"), true, false));
    }
    composer->setFixedSize(400, 40);
    auto* check = checkbox_with_hint([](int) {}, "spare-keys-recovery", 0, true, "Recovery code",
                                     tr_q("backup.recoveryHint"));

    // The switch in its three looks: on, off, and disabled (the same on and off).
    auto* switches = new QWidget(&page);
    {
        auto* h = new QHBoxLayout(switches);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(switch_control("switch-on", "On", true, false, {}));
        h->addWidget(switch_control("switch-off", "Off", false, false, {}));
        h->addWidget(switch_control("switch-disabled", "Disabled", true, true, {}));
        h->addStretch(1);
    }

    // An embedded toast view, as the toast window draws it.
    auto* toast_view = new ToastView({"Field removed", QString("The history still has it.")});
    toast_view->setFixedSize(kToastWidth, kToastHeight);
    auto* toast_plain = new ToastView({"Moved to the archive.", std::nullopt});
    toast_plain->setFixedSize(kToastWidth, kToastHeight);

    grid->addWidget(column(&page, "Code field", {focused_code, invalid_code}), 0, 0);
    // The last four numbers are row, column, row span and column span. This block covers rows 1
    // and 2, so the next one in column 0 starts at row 3; the menu covers rows 0 to 2 of its
    // column and the QR code rows 0 and 1. QGridLayout lets cells overlap silently, so check the
    // spans in a column before moving a block.
    grid->addWidget(column(&page, "Dialog fields", {password, revealed, name}), 1, 0, 2, 1);
    grid->addWidget(column(&page, "Tracked text", {caption, body, wrapped, buttons, caps}), 3, 0);
    grid->addWidget(column(&page, "Menu", {gallery_menu()}), 0, 1, 3, 1);
    grid->addWidget(column(&page, "Item tiles", {tiles()}), 3, 1);
    grid->addWidget(column(&page, "Shortcut box", {idle_box, recording_box, recording_empty}), 0, 2);
    grid->addWidget(column(&page, "Chips", {chips, invalid_chips}), 1, 2);
    grid->addWidget(column(&page, "Options", {slider, segmented, composer, check}), 2, 2);
    grid->addWidget(column(&page, "Toasts", {toast_view, toast_plain}), 3, 2);
    grid->addWidget(column(&page, "QR code", {qr}), 0, 3, 2, 1);
    grid->addWidget(column(&page, "Switch", {switches}), 2, 3);

    page.show();
    // A widget has keyboard focus only in the active window, so the page is shown and activated
    // before the code field asks for it. The caret is then switched on explicitly, since a
    // blinking one could be in its hidden phase.
    QApplication::setActiveWindow(&page);
    focused_code->setFocus();
    focused_code->set_caret_visible(true);

    if (toast) {
        // The page fills the screen so that the toast sits over it; a press that reaches the
        // page is reported, showing that the toast lets clicks through.
        page.setGeometry(QApplication::primaryScreen()->availableGeometry());
        // Installed on the application, this sees the events of all its objects on this thread,
        // and not all of them are widgets. A press on a child control is reported only if the
        // child ignores it and it travels up to the window.
        struct PressReporter : QObject {
            bool eventFilter(QObject* watched, QEvent* event) override {
                // The widget check must come before the cast, because a press is also delivered to
                // the QWindow behind the page, which is no QWidget.
                if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
                    static_cast<QWidget*>(watched)->isWindow()) {
                    const auto* press = static_cast<QMouseEvent*>(event);
                    std::printf("press reached window \"%s\" at %d,%d\n",
                                qPrintable(static_cast<QWidget*>(watched)->metaObject()->className()),
                                int(press->globalPosition().x()), int(press->globalPosition().y()));
                    // Output to a pipe is held back in a buffer; flushing lets a reader see the
                    // line while the program is still running.
                    std::fflush(stdout);
                }
                // The press is only observed and goes on to its target.
                return false;
            }
        };
        // The application does not take ownership of a filter, so the object must stay alive as
        // long as events are delivered.
        app.installEventFilter(new PressReporter);
        // Runs before the screenshot timer at 800 ms when both are set. The screenshot grabs the
        // page alone, so a toast in its own window does not appear in it.
        QTimer::singleShot(300, [&page] {
            const bool shown_toast =
                show_toast(QString::fromStdString("Moved to the archive."), std::nullopt, &page);
            std::printf("toast shown: %s\n", shown_toast ? "yes" : "no");
            std::fflush(stdout);
        });
    }
    if (!shot.isEmpty()) {
        // Runs inside app.exec(), when the page has been shown and laid out. The captured pointers
        // are still valid then, as the page owns those widgets.
        QTimer::singleShot(800, [&page, focused_code, slider, shot] {
            // The focused look of two controls at once: the slider's ring is drawn from its own
            // focus, so it is painted on a second pass.
            focused_code->setFocus();
            focused_code->set_caret_visible(true);
            QImage image = page.grab().toImage();
            slider->setFocus();
            // Lets the focus change and its repaint happen before the slider is grabbed.
            QApplication::processEvents();
            const QImage slider_part = slider->grab().toImage();
            {
                QPainter p(&image);
                // mapTo turns the slider's corner into page coordinates, so the focused slider
                // lands exactly over the unfocused one in the first picture. The painter ends with
                // this block, before the image is saved.
                p.drawImage(slider->mapTo(&page, QPoint(0, 0)), slider_part);
            }
            const bool saved = image.save(shot);
            std::printf("saved %s: %s\n", qPrintable(shot), saved ? "yes" : "no");
            QApplication::quit();
        });
    }
    // Without --shot nothing here calls quit, and the loop runs until the last window is closed.
    return app.exec();
}
