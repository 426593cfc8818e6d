// The lookups' widgets. Every text from the vault, the service or the country table is shown
// as plain text.
#include "command_view/form/lookup_rows.hpp"

#include <QBuffer>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "assets/builtin_assets.hpp"
#include "command/form/country_picker.hpp"
#include "command/form/site_icon.hpp"
#include "command/form/suggestions.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "design/qt_text.hpp"
#include "i18n/translations.hpp"

namespace kestrava::command_view::form {

namespace {

using namespace command::form;
using controls::Ink;
using controls::look;

// Decoding stops above this many megabytes: an icon is a few kilobytes.
constexpr int kIconAllocationLimitMb = 4;

using design::q;

// A row that answers a press of the primary button and keeps the press to itself. A click
// would hand the focus to the form behind the row, and the input that owns the list would lose
// it (and with it the list) before the press arrives; the row passes such focus on to that
// input, which already holds it.
class PressRow : public QWidget {
  public:
    // With an input given, the row takes click focus and passes it on through the focus proxy.
    // With a null input it takes no focus at all, so a press moves the focus nowhere in either
    // case.
    PressRow(std::function<void()> on_press, bool highlighted, QWidget* input, QWidget* parent)
        : QWidget(parent), on_press_(std::move(on_press)) {
        setCursor(Qt::PointingHandCursor);
        if (input) {
            // The policy has to be set before the proxy. Once a proxy exists, QWidget forwards
            // setFocusPolicy to it, which would turn the input itself into a click-only widget
            // that Tab skips.
            setFocusPolicy(Qt::ClickFocus);
            setFocusProxy(input);
        } else {
            setFocusPolicy(Qt::NoFocus);
        }
        if (highlighted) {
            // A plain child widget does not paint its palette's Window colour by itself, so
            // without the auto fill the highlight would stay invisible.
            setAutoFillBackground(true);
            QPalette p = palette();
            p.setColor(QPalette::Window, look()(Ink::MutedBackground));
            setPalette(p);
        }
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Every button's press is accepted, so a right click does not travel on to the form behind
        // the row either; only the left button runs the handler.
        event->accept();
        // The form redraws on a later turn of the loop, so this row outlives the call.
        if (event->button() == Qt::LeftButton && on_press_) on_press_();
    }

  private:
    // The handlers built below hold the form by reference, so a row must not outlive its form. An
    // empty function is allowed and makes the row inert.
    std::function<void()> on_press_;
};

// The fixed height gives the line its height whatever the font's own metrics are, and the plain
// text format makes characters such as < show up literally instead of being parsed as markup.
QLabel* text_label(const QString& text, int px, int line, int weight, Ink ink, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(controls::ui_font(px, weight));
    l->setFixedHeight(line);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, look()(ink));
    l->setPalette(p);
    return l;
}

// The press hands back only the row's index, not the address, so the rows on screen have to match
// the form's current list. The addresses are part of lookup_structure_key for that reason.
QWidget* email_row(ItemForm& form, const EmailSuggestion& s, std::size_t index, bool highlighted,
                   QWidget* input, QWidget* parent) {
    auto* row =
        new PressRow([&form, index] { apply_email_suggestion(form, index); }, highlighted, input, parent);
    row->setObjectName(QStringLiteral("email-suggestion-%1").arg(index));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 4, 12, 4);
    h->addWidget(text_label(q(s.address), 14, 20, highlighted ? 500 : 400, Ink::Foreground, row), 1);
    // One item has a text of its own; every other count is put into the plural text as a string,
    // so 3 arrives there as "3".
    const std::string count = s.count == 1
                                  ? i18n::tr("form.emailInOneItem")
                                  : i18n::tr("form.emailInItems", {{"count", std::to_string(s.count)}});
    h->addWidget(text_label(q(count), 12, 16, 400, Ink::MutedForeground, row));
    if (highlighted) h->addWidget(text_label(QStringLiteral("↵"), 12, 16, 400, Ink::MutedForeground, row));
    return row;
}

// Like the e-mail row, a press reports the index alone. The height varies: 20 px of text with only
// a primary line, 36 px when a secondary line follows.
QWidget* address_row(ItemForm& form, const PlaceSuggestion& s, std::size_t index, bool highlighted,
                     QWidget* input, QWidget* parent) {
    auto* row =
        new PressRow([&form, index] { pick_address_suggestion(form, index); }, highlighted, input, parent);
    row->setObjectName(QStringLiteral("address-suggestion-%1").arg(index));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 4, 12, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(text_label(q(s.primary), 14, 20, highlighted ? 500 : 400, Ink::Foreground, row));
    if (!s.secondary.empty())
        texts->addWidget(text_label(q(s.secondary), 12, 16, 400, Ink::MutedForeground, row));
    h->addLayout(texts, 1);
    if (highlighted) h->addWidget(text_label(QStringLiteral("↵"), 12, 16, 400, Ink::MutedForeground, row));
    return row;
}

// `index` is the position in the full list of choices, not among the rows drawn, because both the
// comparison with country_choice and pick_country count from the start of that list.
QWidget* country_row(ItemForm& form, const CountryChoice& c, std::size_t index, QWidget* search,
                     QWidget* parent) {
    const bool highlighted = index == form.country_choice;
    auto* row = new PressRow([&form, index] { pick_country(form, index); }, highlighted, search, parent);
    row->setObjectName(QStringLiteral("phone-country-option-%1").arg(index));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 4, 12, 4);
    h->setSpacing(8);
    auto* flag = new QLabel(row);
    flag->setPixmap(flag_pixmap(c.code, 20, 15));
    // The fixed size keeps the flag's place when flag_pixmap returns a null pixmap, so the country
    // names stay aligned.
    flag->setFixedSize(20, 15);
    h->addWidget(flag);
    // The region in use is set in the heavier weight even while the highlight is on another row;
    // the background marks the highlight alone.
    const int weight = highlighted || c.code == form.phone_region ? 500 : 400;
    h->addWidget(text_label(q(c.name), 14, 20, weight, Ink::Foreground, row), 1);
    h->addWidget(text_label("+" + QString::number(c.calling_code), 14, 20, 400, Ink::MutedForeground, row));
    return row;
}

// The button refuses focus, so clicking it does not pull the focus out of the input being edited.
// The form is captured by reference and has to outlive the button.
QWidget* country_button(ItemForm& form, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName("phone-country");
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(controls::ui_font(13, 500));
    b->setIcon(QIcon(flag_pixmap(form.phone_region, 20, 15)));
    b->setIconSize(QSize(20, 15));
    // A calling code of 0 counts as none: the button then shows the flag without a number.
    if (const auto code = calling_code_of(form.phone_region)) b->setText("+" + QString::number(code));
    QObject::connect(b, &QPushButton::clicked, b, [&form] { toggle_country_picker(form); });
    return b;
}

QWidget* country_panel(ItemForm& form, const std::function<QWidget*(QWidget*)>& make_search,
                       QWidget* parent) {
    auto* panel = new QWidget(parent);
    panel->setObjectName("phone-country-picker");
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(152, 4, 12, 4);
    v->setSpacing(0);
    // The search input is made first because each row needs it as its focus target. When
    // make_search returns null, the rows are built without one and take no focus.
    QWidget* search = make_search(panel);
    if (search) v->addWidget(search);
    const auto choices = country_choices(form);
    // The list scrolls inside the panel: a few rows around the highlighted one are enough
    // to keep the form short while the table has some two hundred rows.
    constexpr std::size_t kShown = 8;
    // The window starts at the highlighted row until the end of the list stops it. With 200
    // choices, choice 5 shows rows 5 to 12, while choice 198 is held at 192 and shows 192 to 199.
    // Testing the size first keeps the unsigned subtraction from wrapping on short lists.
    const std::size_t first =
        choices.size() <= kShown ? 0 : std::min(form.country_choice, choices.size() - kShown);
    for (std::size_t i = first; i < std::min(choices.size(), first + kShown); ++i) {
        v->addWidget(country_row(form, choices[i], i, search, panel));
    }
    return panel;
}

// Both the rebuild key and the row builder ask through this function, so they agree on when rows
// exist: only for the e-mail field that holds the focus.
std::vector<EmailSuggestion> shown_emails(const ItemForm& form, std::uint8_t code) {
    if (focused_email_field(form) != code) return {};
    return email_suggestions(form, code);
}

// The address rows show only while line 1 holds the focus, though the form keeps them.
bool address_rows_shown(const ItemForm& form) {
    return form.focus == FocusTarget{FocusKind::Field, 17} && !form.address_lookup.suggestions.empty();
}

QWidget* list_box(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(152, 0, 12, 4);
    v->setSpacing(0);
    return box;
}

}  // namespace

// Builds a string that differs whenever the lookups' widgets would have to differ. It starts with
// the region, as in "|US"; each shown address follows after an "m", and then "h0" if the first row
// is highlighted or "-" if none is. Anything new that the rows draw has to be added here, or a
// change to it will not cause a rebuild.
std::string lookup_structure_key(const ItemForm& form) {
    std::string key = "|" + form.phone_region;
    bool email_rows = false;
    for (std::uint8_t code : {std::uint8_t{0}, std::uint8_t{13}}) {
        for (const auto& e : shown_emails(form, code)) {
            key += "m" + e.address;
            email_rows = true;
        }
    }
    // The highlight matters only while rows show: typing without rows never rebuilds.
    if (email_rows) key += form.email_query_active ? "h" + std::to_string(form.email_choice) : "-";
    // The focus is part of this test, so leaving the field changes the key even though the
    // suggestions themselves stay the same.
    if (address_rows_shown(form)) {
        // The separator keeps the two texts apart: "ab" with "c" and "a" with "bc" would otherwise
        // give the same key.
        for (const auto& a : form.address_lookup.suggestions) key += "a" + a.primary + '\x1f' + a.secondary;
        key += "A" + std::to_string(form.address_lookup.highlighted);
    }
    // The search text and the highlighted choice both decide which rows fall into the drawn
    // window, so typing and arrow keys each change the key while the picker is open.
    if (form.country_search) {
        key += "C" + std::string(form.country_search->text.view()) + '\x1f' +
               std::to_string(form.country_choice);
    }
    if (form.site_icon) key += "I" + form.site_icon->site + std::to_string(form.site_icon->data.size());
    return key;
}

// The new widgets are parented to the widget that owns `box`, so the box must already be installed
// on one. Codes other than 0, 13, 14 and 17 add nothing.
void add_lookup_rows(ItemForm& form, std::uint8_t code, QWidget* input, QHBoxLayout* field_row,
                     QVBoxLayout* box, const std::function<QWidget*(QWidget* parent)>& make_search) {
    QWidget* parent = box->parentWidget();
    if (code == 14) {
        // Index 1 puts the button directly after the first item of the row, so that item has to be
        // in the layout before this call.
        field_row->insertWidget(1, country_button(form, parent));
        if (form.country_search) box->addWidget(country_panel(form, make_search, parent));
    }
    if (code == 0 || code == 13) {
        const auto rows = shown_emails(form, code);
        if (!rows.empty()) {
            QWidget* list = list_box(parent);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // The stored choice can lie past the end once the list has shrunk: with 3 rows, a
                // choice of 7 highlights row 2. The list is not empty here, so size minus 1 cannot
                // wrap.
                const bool highlighted =
                    form.email_query_active && i == std::min(form.email_choice, rows.size() - 1);
                list->layout()->addWidget(email_row(form, rows[i], i, highlighted, input, list));
            }
            box->addWidget(list);
        }
    }
    if (code == 17 && address_rows_shown(form)) {
        QWidget* list = list_box(parent);
        const auto& rows = form.address_lookup.suggestions;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            list->layout()->addWidget(
                address_row(form, rows[i], i, i == form.address_lookup.highlighted, input, list));
        }
        // The source line belongs to the list and appears whenever address rows do. It is a plain
        // label, so pressing it picks nothing.
        QLabel* source =
            text_label(q(i18n::tr("form.addressesFromGoogle")), 12, 16, 400, Ink::MutedForeground, list);
        source->setObjectName("address-source");
        source->setContentsMargins(12, 0, 12, 0);
        list->layout()->addWidget(source);
        box->addWidget(list);
    }
}

// Any modifier leaves the key to the input, so Shift+Up, for instance, is not taken. The country
// search takes both arrows unconditionally, while the e-mail and address fields pass on what their
// move function reports.
bool lookup_key(ItemForm& form, InputTag tag, int qt_key, Qt::KeyboardModifiers modifiers) {
    if (modifiers != Qt::NoModifier || (qt_key != Qt::Key_Down && qt_key != Qt::Key_Up)) return false;
    const int step = qt_key == Qt::Key_Down ? 1 : -1;
    if (tag.role == InputRole::CountrySearch) {
        move_country_highlight(form, step);
        return true;
    }
    // The tag's key is compared with field codes only after the role is known to be Field.
    if (tag.role != InputRole::Field) return false;
    if (tag.key == 0 || tag.key == 13)
        return move_email_highlight(form, static_cast<std::uint8_t>(tag.key), step);
    if (tag.key == 17) return move_address_highlight(form, step);
    return false;
}

QPixmap flag_pixmap(std::string_view code, int width, int height) {
    static const assets::BuiltInAssets source;
    auto bytes = source.load(flag_asset_path(code));
    QPixmap flag;
    if (!bytes || !flag.loadFromData(*bytes, "PNG")) return {};
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    // The pixmap is allocated in device pixels but painted in logical ones: 20 by 15 at a ratio of
    // 2 gives 40 by 30 pixels. The ratio has to be set before the painter opens, or the flag would
    // cover only a quarter of it.
    QPixmap out(QSize(width, height) * ratio);
    out.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, and the rounded clip leaves the corners unpainted, so
    // they need this fill.
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, width, height), 3, 3);
    painter.setClipPath(clip);
    painter.drawPixmap(QRectF(0, 0, width, height), flag, QRectF(flag.rect()));
    return out;
}

// `size` is in device pixels, and the result carries no pixel ratio of its own; the caller does
// the scaling.
QPixmap site_icon_pixmap(const vault::SiteIcon& icon, int size) {
    if (!drawable_icon_type(icon.media_type) || icon.data.empty()) return {};
    const QByteArray data(reinterpret_cast<const char*>(icon.data.data()),
                          static_cast<qsizetype>(icon.data.size()));
    QImage image;
    if (icon.media_type == "image/svg+xml") {
        QSvgRenderer svg(data);
        if (!svg.isValid()) return {};
        image = QImage(size, size, QImage::Format_ARGB32_Premultiplied);
        // The image starts uninitialised, and whatever the drawing leaves uncovered would show as
        // noise.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The drawing is fitted to the whole square. The painter ends with this block, before the
        // image is converted below.
        svg.render(&painter, QRectF(0, 0, size, size));
    } else {
        QBuffer buffer;
        buffer.setData(data);
        const QByteArray format = icon.media_type == "image/png"    ? "png"
                                  : icon.media_type == "image/jpeg" ? "jpeg"
                                                                    : "webp";
        QImageReader reader(&buffer, format);
        reader.setDecideFormatFromContent(false);
        // This has to precede read(). A 2048 by 2048 image at four bytes per pixel would need 16
        // MB, so it is refused and comes back as a null image.
        reader.setAllocationLimit(kIconAllocationLimitMb);
        image = reader.read();
        if (image.isNull()) return {};
        // The proportions are kept, so the result can be smaller than the square: 64 by 32 at size
        // 40 becomes 40 by 20.
        image = image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QPixmap::fromImage(image);
}

// The site's image takes the place of the kind's glyph in the same tile, so the header keeps
// its size whichever of the two it shows.
QWidget* site_icon_widget(const ItemForm& form, QWidget* parent) {
    if (!form.site_icon) return nullptr;
    controls::KindIcon tile;
    tile.large = true;
    const qreal dpr = parent != nullptr ? parent->devicePixelRatioF() : qreal(1);
    // The image is made in the parent's device pixels to stay sharp: a side of 33 at a ratio of
    // 1.5 is 49.5 and rounds to 50.
    const int side = static_cast<int>(std::lround(controls::kind_icon_look(tile).side * dpr));
    const QPixmap pixmap = site_icon_pixmap(*form.site_icon, side);
    if (pixmap.isNull()) return nullptr;
    tile.icon = pixmap.toImage();
    QWidget* widget = controls::kind_icon_element(std::move(tile), parent);
    widget->setObjectName("form-site-icon");
    return widget;
}

}  // namespace kestrava::command_view::form
