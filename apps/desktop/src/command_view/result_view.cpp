/*
 * Draws the command window's result list and maps between rows, points and scroll offsets. The
 * placing of rows, headings and status lines comes from `geometry_now`, a fresh snapshot that
 * painting, hit testing, the scroll range and accessibility share, so they agree. A setter that
 * changes the height must call `updateGeometries`, as the scroll range is kept by the scroll bar.
 * Around a model reload, `note_anchor` runs first and `follow_anchor` last, to hold the rows in
 * place. `paintEvent` draws the headings, hands each visible row to `RowDelegate`, then adds the
 * status lines; `row_texts` gives painted and accessible rows the same words.
 */
#include "command_view/result_view.hpp"

#include <QDateTime>
#include <QHoverEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <array>
#include <cmath>

#include "command/row_texts.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "controls/wiped_text.hpp"
#include "i18n/translations.hpp"
#include "window/presentation.hpp"

namespace kestrava::command_view {

using command::ResultRow;

ResultView::ResultView(ResultModel& model, QWidget* parent) : QAbstractItemView(parent), model_(model) {
    setModel(&model);
    setItemDelegate(new RowDelegate(model, rem_, this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(NoSelection);
    setVerticalScrollMode(ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // The scroll range follows the rows at once, not at the next delayed layout.
    connect(&model, &QAbstractItemModel::modelReset, this, [this] { updateGeometries(); });
    // Rows that came, went or changed look, or headings that moved: the heights follow, the
    // viewport is painted again (its rows only) and the rows on screen stay where they were.
    connect(&model, &ResultModel::reloading, this, [this] { note_anchor(); });
    // The order matters: a scroll bar clamps its value to its range, so the range must cover the
    // new list before `follow_anchor` sets an offset that may lie beyond the old one.
    connect(&model, &ResultModel::reloaded, this, [this] {
        updateGeometries();
        follow_anchor();
        viewport()->update();
    });
    // The timer only asks for repaints. The angle comes from the clock in `paint_first_sync`, so
    // 40 ms steps through an 800 ms turn make 20 frames of 18 degrees each.
    spinner_.setInterval(40);
    connect(&spinner_, &QTimer::timeout, this, [this] { viewport()->update(); });
}

// A heading is kept only while the first sync is shown, so a set `first_sync_heading_` implies
// `first_sync_`. The spinner is set right even when neither value changed, so calling this again
// picks up a changed reduced-motion setting.
void ResultView::set_first_sync(bool shown, std::optional<QString> heading) {
    if (!shown) heading.reset();
    // Compared before the assignments below, since `heading` is moved from there.
    const bool changed = shown != first_sync_ || heading != first_sync_heading_;
    first_sync_ = shown;
    first_sync_heading_ = std::move(heading);
    // Only the status line moves; without it, or with reduced motion, nothing needs a timer.
    if (first_sync_heading_ && !window::reduced_motion())
        spinner_.start();
    else
        spinner_.stop();
    if (!changed) return;
    updateGeometries();
    viewport()->update();
}

void ResultView::set_offline(bool shown) {
    if (shown == offline_) return;
    offline_ = shown;
    describe_status_line();
    updateGeometries();
    viewport()->update();
}

void ResultView::set_unwritable(std::optional<QString> file) {
    if (file == unwritable_) return;
    unwritable_ = std::move(file);
    describe_status_line();
    updateGeometries();
    viewport()->update();
}

// Gives screen readers the status line that `paint_offline` draws. An unwritable file outranks
// being offline, in the same order as there, and with neither the text is empty, which clears an
// earlier description.
void ResultView::describe_status_line() {
    QString text;
    if (unwritable_) {
        text =
            QString::fromStdString(i18n::tr("sync.failed") + ". " +
                                   i18n::tr("sync.fileUnwritable", {{"file", unwritable_->toStdString()}}));
    } else if (offline_) {
        text = QString::fromStdString(i18n::tr("sync.offline") + ". " + i18n::tr("sync.offlineHint"));
    }
    // Set only when it differs, so that an unchanged line is not announced as a change.
    if (accessibleDescription() != text) setAccessibleDescription(text);
}

void ResultView::set_rem(double rem) {
    rem_ = rem;
    updateGeometries();
    viewport()->update();
}

void ResultView::set_bottom_notice(bool shown) {
    bottom_notice_ = shown;
    updateGeometries();
}

// Built anew on each call from the view's flags, the state and the model's section sizes, so there
// is no cached layout to invalidate. Offline and unwritable share one status line: both together
// still reserve a single one.
command::ListGeometry ResultView::geometry_now() const {
    command::ListGeometry g;
    g.rem = rem_;
    g.notices_height = model_.state().list_scroll.notices_height;
    g.bottom_notice = bottom_notice_;
    g.section_rows = model_.section_sizes();
    g.first_sync = first_sync_;
    g.first_sync_heading = first_sync_heading_.has_value();
    g.status_line = offline_ || unwritable_.has_value();
    return g;
}

double ResultView::content_height() const {
    return command::content_height(geometry_now());
}

double ResultView::scroll_offset() const {
    return verticalScrollBar()->value();
}

// The scroll bar holds whole pixels and clamps to its range: 130.5 becomes 131, and an offset past
// the end becomes the greatest one.
void ResultView::set_scroll_offset(double offset) {
    verticalScrollBar()->setValue(int(std::lround(offset)));
}

// Remembers the first row still partly in view and how far its top lies from the viewport's. With
// rows 44 px high and an offset of 150, a row at 132 ends at 176, so it is the anchor and
// `anchor_below_` is -18. It has to run before the model swaps its rows, as the position refers to
// the old ones.
void ResultView::note_anchor() {
    anchor_.reset();
    const double offset = scroll_offset();
    // At the very top no anchor is kept, so rows that arrive above the first one come into view
    // instead of being scrolled past.
    if (offset <= 0) return;
    const auto g = geometry_now();
    // The geometry is the new list's already; the model's rows are still the old ones.
    const auto rows = command::visible_rows(g, offset, 0);
    // `visible_rows` is asked with a height of 0 and serves only as a starting point; the loop
    // checks each row's bottom itself and may run on to the model's last row.
    for (std::size_t p = rows.first; p < std::size_t(model_.rowCount()); ++p) {
        const auto top = command::row_top(g, p);
        if (!top) return;
        if (*top + g.row_height() > offset) {
            anchor_ = p;
            anchor_below_ = *top - offset;
            return;
        }
    }
}

// Puts the anchor row back at its old distance from the viewport's top: with `anchor_below_` at
// -18 and the row now at 220, the offset becomes 238. When the row went, or the reload reset the
// model, the offset stays as `updateGeometries` left it and `kept_in_place_` stays false. The
// anchor is used up either way, so a stale one can't steer a later reload.
void ResultView::follow_anchor() {
    kept_in_place_ = false;
    if (!anchor_) return;
    const auto now = model_.position_after_reload(*anchor_);
    anchor_.reset();
    if (!now) return;
    const auto top = command::row_top(geometry_now(), *now);
    if (!top) return;
    set_scroll_offset(*top - anchor_below_);
    kept_in_place_ = true;
}

// The range ends where the content's last pixel meets the viewport's bottom. The height is rounded
// up so that a fraction can still be reached: content of 1000.4 px in a viewport of 600 gives 401.
// Content shorter than the viewport gives 0, not a negative range. One step is a row's height, 44
// px at a rem of 16.
void ResultView::updateGeometries() {
    const int most = std::max(0, int(std::ceil(content_height())) - viewport()->height());
    verticalScrollBar()->setRange(0, most);
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(int(2.75 * rem_));
    QAbstractItemView::updateGeometries();
}

// The viewport's height enters both the range and the page step, so they are worked out again
// after each resize.
void ResultView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

// Turns a top in content coordinates into a rectangle in the viewport's. At a rem of 16 and a
// viewport 400 px wide, a row starts at x 12 and is 376 wide and 44 high.
QRectF ResultView::row_rect(double top) const {
    const double side = 0.75 * rem_;
    return {side, top - scroll_offset(), viewport()->width() - 2 * side, 2.75 * rem_};
}

// Not clipped: a row scrolled out of sight gets a rectangle outside the viewport, and callers that
// need the visible part intersect it themselves, as `accessible_row` does.
QRect ResultView::visualRect(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const auto top = command::row_top(geometry_now(), std::size_t(index.row()));
    return top ? row_rect(*top).toRect() : QRect{};
}

// Moves no further than needed and ignores the hint; a row fully in view moves nothing. With an
// offset of 50 and a viewport of 600, a 44 px row at 700 ends at 744, past 650, so the offset
// becomes 144.
void ResultView::scrollTo(const QModelIndex& index, ScrollHint) {
    const auto top =
        index.isValid() ? command::row_top(geometry_now(), std::size_t(index.row())) : std::nullopt;
    if (!top) return;
    const double h = viewport()->height();
    const double t = scroll_offset();
    if (*top < t)
        set_scroll_offset(*top);
    else if (*top + 2.75 * rem_ > t + h)
        set_scroll_offset(*top + 2.75 * rem_ - h);
}

// Only the height counts: a point in the side margin beside a row still finds that row.
// `accessible_row_at` adds its own check against the row's rectangle.
QModelIndex ResultView::indexAt(const QPoint& point) const {
    const auto row = command::row_at_y(geometry_now(), point.y() + scroll_offset());
    return row ? model_.index(int(*row)) : QModelIndex{};
}

QModelIndex ResultView::moveCursor(CursorAction, Qt::KeyboardModifiers) {
    // The window's own key handlers move the cursor in its state.
    return {};
}

int ResultView::horizontalOffset() const {
    return 0;
}
int ResultView::verticalOffset() const {
    return int(scroll_offset());
}
bool ResultView::isIndexHidden(const QModelIndex&) const {
    return false;
}
// Qt's selection is unused (`NoSelection`): which rows look selected comes from
// `model_.highlighted` when they are painted, so these hooks have nothing to do.
void ResultView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) {}
QRegion ResultView::visualRegionForSelection(const QItemSelection&) const {
    return {};
}

bool ResultView::viewportEvent(QEvent* event) {
    // Noted here rather than asked of the display at each paint: asking waits for its answer,
    // and the list is painted at every page of a first pull.
    switch (event->type()) {
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            // In the viewport's coordinates, the same as the row rectangles it is tested against
            // in `paintEvent`.
            pointer_ = static_cast<QHoverEvent*>(event)->position().toPoint();
            break;
        case QEvent::HoverLeave:
            pointer_.reset();
            break;
        default:
            break;
    }
    // Every event must go on to the base class, hover events too: the viewport's paint, mouse and
    // resize events reach their handlers through this call.
    return QAbstractItemView::viewportEvent(event);
}

void ResultView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const auto g = geometry_now();
    const double offset = scroll_offset();
    // A half-open range: `first` is painted and `last` is not.
    painted_ = command::visible_rows(g, offset, viewport()->height());
    const auto& look = controls::look();

    // Headings of the sections that meet the viewport.
    const auto& sections = model_.state().results.sections;
    const auto tops = command::section_row_tops(g);
    painter.setFont(controls::ui_font(12, 500));
    painter.setPen(look(controls::Ink::MutedForeground));
    // The headers come from the state and the tops from the rows the model holds. The two can
    // differ in number until the model reloads, so the loop stops at the shorter.
    for (std::size_t s = 0; s < std::min(sections.size(), tops.size()); ++s) {
        // `tops` gives the top of each section's first row; its heading sits directly above.
        const double heading = tops[s] - g.heading_height();
        if (heading - offset > viewport()->height() || tops[s] - offset < 0) continue;
        const QRectF box(0.75 * rem_ + 0.5 * rem_, heading - offset, viewport()->width() - 2 * rem_,
                         g.heading_height());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(sections[s].header));
    }

    for (std::size_t p = painted_.first; p < painted_.last; ++p) {
        const auto top = command::row_top(g, p);
        if (!top) break;
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = row_rect(*top).toRect();
        if (model_.highlighted(p)) option.state |= QStyle::State_Selected;
        // `underMouse` is asked as well, so that a noted position no longer lights a row once the
        // pointer is off the view. The rectangle tested is the one painted.
        if (pointer_ && option.rect.contains(*pointer_) && underMouse())
            option.state |= QStyle::State_MouseOver;
        itemDelegate()->paint(&painter, option, model_.index(int(p)));
    }
    if (first_sync_) paint_first_sync(painter, g, offset);
    if (offline_ || unwritable_) paint_offline(painter, g, offset);
}

// A status line like the first pull's: a dot in the error colour, "Offline" and why it matters;
// or "Couldn't sync" and the file this computer cannot write, whose name survives a short line.
void ResultView::paint_offline(QPainter& painter, const command::ListGeometry& g, double offset) {
    const auto& look = controls::look();
    const double r = rem_;
    // The same left edge as the section headings, 20 px at a rem of 16.
    const double left = 0.75 * r + 0.5 * r;
    const QRectF line(left, command::status_line_top(g) - offset, viewport()->width() - 2 * left,
                      g.status_line_height());
    if (line.bottom() < 0) return;
    const double dot = 8;
    painter.setPen(Qt::NoPen);
    painter.setBrush(look(controls::Ink::Error));
    painter.drawEllipse(QRectF(line.left() + 2, line.center().y() - dot / 2, dot, dot));
    const QString title = QString::fromStdString(i18n::tr(unwritable_ ? "sync.failed" : "sync.offline"));
    const QString why = QString::fromStdString(
        unwritable_ ? i18n::tr("sync.fileUnwritable", {{"file", unwritable_->toStdString()}})
                    : i18n::tr("sync.offlineHint"));
    const QFont strong = controls::ui_font(12, 500);
    painter.setFont(strong);
    painter.setPen(look(controls::Ink::Foreground));
    const QRectF text = line.adjusted(dot + 0.5 * r, 0, 0, 0);
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
    // Measured in the bold font the title was drawn with, before the painter changes to the
    // lighter one, so that the explanation starts just after it.
    const double after = QFontMetricsF(strong).horizontalAdvance(title) + 0.375 * r;
    painter.setFont(controls::ui_font(12));
    painter.setPen(look(controls::Ink::MutedForeground));
    const QRectF hint = text.adjusted(after, 0, 0, 0);
    painter.drawText(hint, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(painter.font())
                         .elidedText(why, unwritable_ ? Qt::ElideMiddle : Qt::ElideRight, hint.width()));
}

void ResultView::paint_first_sync(QPainter& painter, const command::ListGeometry& g, double offset) {
    // The widths of a placeholder's upper and lower bar, in rem, and how strongly its whole row is
    // drawn.
    struct Placeholder {
        double w1, w2, opacity;
    };
    // The size follows the row count in the `command` namespace. Raising that constant alone would
    // add zeroed entries, which take up a row but are drawn at opacity 0; lowering it stops the
    // build.
    static constexpr std::array<Placeholder, command::kFirstSyncRows> kRows{{{7.5, 5.5, 1.0},
                                                                             {5.25, 8.25, 1.0},
                                                                             {9.25, 4.0, 1.0},
                                                                             {6.5, 7.0, 0.8},
                                                                             {8.5, 4.75, 0.6},
                                                                             {6.0, 7.5, 0.4}}};
    const auto& look = controls::look();
    const double r = rem_;
    const double left = 0.75 * r;
    const double width = viewport()->width() - 2 * left;
    if (first_sync_heading_) {
        const double top = command::first_sync_top(g) - offset;
        painter.setFont(controls::ui_font(12, 500));
        painter.setPen(look(controls::Ink::MutedForeground));
        painter.drawText(QRectF(left + 0.5 * r, top, width - r, g.heading_height()),
                         Qt::AlignLeft | Qt::AlignVCenter, *first_sync_heading_);
        const QRectF line(left + 0.5 * r, top + g.heading_height(), width - r, g.status_line_height());
        const int icon = 12;
        // Taken from the clock, so the speed doesn't depend on how often the list is painted: 200
        // ms into a cycle is 0.25, a quarter turn.
        const double cycle = double(QDateTime::currentMSecsSinceEpoch() % 800) / 800.0;
        painter.save();
        // The origin moves to the icon's centre, so that the rotation turns the icon on the spot;
        // restoring afterwards keeps the text beside it upright.
        painter.translate(line.left() + icon / 2.0, line.center().y());
        if (!window::reduced_motion()) painter.rotate(360.0 * cycle);
        painter.drawPixmap(QRectF(-icon / 2.0, -icon / 2.0, icon, icon),
                           controls::tinted_icon("icons/loader-circle.svg", icon,
                                                 look(controls::Ink::MutedForeground), devicePixelRatioF()),
                           QRectF());
        painter.restore();
        painter.setFont(controls::ui_font(12));
        painter.drawText(line.adjusted(icon + 0.375 * r, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(i18n::tr("sync.syncing")));
    }
    const QColor tone = look(controls::Ink::MutedBackground);
    QColor faint = tone;
    faint.setAlphaF(tone.alphaF() * 0.6);
    painter.setPen(Qt::NoPen);
    const double rows_top = command::first_sync_rows_top(g) - offset;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        const double top = rows_top + g.row_height() * double(i);
        if (top > viewport()->height() || top + g.row_height() < 0) continue;
        painter.setOpacity(kRows[i].opacity);
        // The shapes are placed around the row's middle. At a rem of 16 the square is 28 px, from
        // 14 above to 14 below; the upper bar runs from 14 to 2 above and the lower from 4 to 14
        // below, so both together match the square's height.
        const double mid = top + g.row_height() / 2;
        const double x = left + 0.5 * r;
        painter.setBrush(tone);
        painter.drawRoundedRect(QRectF(x, mid - 0.875 * r, 1.75 * r, 1.75 * r), 0.375 * r, 0.375 * r);
        const double text_x = x + 1.75 * r + 0.75 * r;
        painter.drawRoundedRect(QRectF(text_x, mid - 0.75 * r - 0.125 * r, kRows[i].w1 * r, 0.75 * r),
                                0.25 * r, 0.25 * r);
        painter.setBrush(faint);
        painter.drawRoundedRect(QRectF(text_x, mid + 0.25 * r, kRows[i].w2 * r, 0.625 * r), 0.25 * r,
                                0.25 * r);
        painter.drawRoundedRect(QRectF(left + width - 0.5 * r - 3 * r, mid - 0.3125 * r, 3 * r, 0.625 * r),
                                0.25 * r, 0.25 * r);
    }
    // `paint_offline` may draw next with the same painter and would otherwise inherit the last
    // placeholder's faintness.
    painter.setOpacity(1);
}

RowDelegate::RowDelegate(ResultModel& model, double rem, QObject* parent)
    : QAbstractItemDelegate(parent), model_(model), rem_(rem) {}

// The height is cut to whole pixels: 41.25 at a rem of 15 gives 41. `ResultView` places its rows
// by `ListGeometry`, not by this hint.
QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), int(2.75 * rem_)};
}

namespace {

// The kind is a plain number that indexes a table, so one beyond its end yields an empty name
// rather than a read past it.
QString kind_name(std::uint8_t kind) {
    if (kind >= command::kKindCodeNames.size()) return {};
    return QString::fromStdString(i18n::tr("vault.kinds." + std::string(command::kKindCodeNames[kind])));
}

// A code without a case of its own gets the plus icon, so a newly added one shows that until it is
// given a case.
std::string_view suggestion_icon(command::SuggestionCode code) {
    switch (code) {
        case command::SuggestionCode::GeneratePassword:
            return "icons/dices.svg";
        case command::SuggestionCode::SecurityReview:
            return "icons/shield.svg";
        default:
            return "icons/plus.svg";
    }
}

// There is no default case, so that compilers which warn of unhandled enumerators point here when
// a code is added. The final return covers values outside the enumeration.
const char* suggestion_key(command::SuggestionCode code) {
    switch (code) {
        case command::SuggestionCode::NewItem:
            return "vault.newItem";
        case command::SuggestionCode::GeneratePassword:
            return "generator.open";
        case command::SuggestionCode::SecurityReview:
            return "security.open";
        case command::SuggestionCode::NewLoginWithCode:
            return "codeLink.newLogin";
    }
    return "";
}

}  // namespace

// Title and subtitle can hold an item's own texts. `trailing` holds only translated labels and
// counts, so it is left out.
RowTexts::~RowTexts() {
    controls::wipe_if_last(title);
    controls::wipe_if_last(subtitle);
}

// `position` must be below the model's row count, as `row` doesn't check it.
RowTexts row_texts(const ResultModel& model, std::size_t position) {
    const auto& state = model.state();
    const auto& row = model.row(position);
    RowTexts texts;
    if (row.kind == ResultRow::Kind::Suggestion) {
        texts.title = QString::fromStdString(i18n::tr(suggestion_key(row.code)));
        if (row.code == command::SuggestionCode::SecurityReview && state.security_issue_count != 0) {
            const std::string count = std::to_string(state.security_issue_count);
            texts.trailing = QString::fromStdString(i18n::tr("security.toReviewShort", {{"count", count}}));
        }
        return texts;
    }
    // Rows keep an index into the state's entries as of the last reload. If the entries have since
    // become fewer, the row stays blank instead of reading past the end; `RowDelegate::paint` has
    // the same check.
    if (row.index >= state.entries.size()) return texts;
    const auto& entry = state.entries[row.index];
    // An untitled entry goes by its kind's name, which may then stand at both ends of the row.
    texts.title = entry.title.empty() ? kind_name(entry.kind) : QString::fromStdString(entry.title);
    texts.subtitle = QString::fromStdString(entry.subtitle);
    // The first match wins: an entry in the trash shows its owner's deletion or its countdown even
    // if it was just copied; otherwise "copied" replaces the kind.
    if (entry.trashed_at) {
        if (entry.owner_deleted) {
            texts.trailing = QString::fromStdString(i18n::tr("sharing.ownerDeletedTag"));
            texts.owner_deleted = true;
        } else {
            texts.trailing = QString::fromStdString(
                command::trash_label(command::trash_countdown(*entry.trashed_at, model.wall_clock_ms())));
        }
    } else if (state.copied == entry.item_id) {
        texts.trailing = QString::fromStdString(i18n::tr("item.copied"));
    } else {
        texts.trailing = kind_name(entry.kind);
    }
    return texts;
}

controls::PaintedRows::Row ResultView::accessible_row(int index) const {
    Row row;
    if (index < 0 || index >= model_.rowCount()) return row;
    const RowTexts texts = row_texts(model_, std::size_t(index));
    row.name = texts.title;
    QStringList more;
    // Empty parts are skipped so that no stray comma is read out: without a subtitle the
    // description is just the trailing label.
    for (const QString& part : {texts.subtitle, texts.trailing})
        if (!part.isEmpty()) more << part;
    row.description = more.join(QStringLiteral(", "));
    // Only what the viewport shows has a place on screen.
    const QRect shown = visualRect(model_.index(index)).intersected(viewport()->rect());
    // The rectangle is in the viewport's coordinates and is moved into the view's own. A row out
    // of sight keeps the default rectangle.
    if (!shown.isEmpty()) row.rect = shown.translated(viewport()->pos());
    // Without a cursor the optional is empty and equals no index, so no row is current.
    row.current = model_.cursor_row() == std::size_t(index);
    return row;
}

// The outer optional is always set here; an empty inner one says that there is no current row.
std::optional<std::optional<int>> ResultView::accessible_current_row() const {
    const auto row = model_.cursor_row();
    return row ? std::optional<int>(int(*row)) : std::optional<int>();
}

// The point comes in the view's coordinates. The row's rectangle is checked too, since `indexAt`
// ignores the horizontal position and would count the side margins as part of the row.
std::optional<std::optional<int>> ResultView::accessible_row_at(QPoint point) const {
    const QPoint in_viewport = point - viewport()->pos();
    if (!viewport()->rect().contains(in_viewport)) return std::optional<int>();
    const QModelIndex at = indexAt(in_viewport);
    if (!at.isValid() || !visualRect(at).contains(in_viewport)) return std::optional<int>();
    return std::optional<int>(at.row());
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    const auto& look = controls::look();
    const auto& state = model_.state();
    const auto& row = model_.row(std::size_t(index.row()));
    const QRectF box = option.rect;
    painter->save();
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        painter->setPen(Qt::NoPen);
        // The cursor's or a selected row keeps its stronger background while the pointer is over
        // it.
        painter->setBrush(look(option.state & QStyle::State_Selected ? controls::Ink::MutedBackground
                                                                     : controls::Ink::Card));
        painter->drawRoundedRect(box, 0.5 * rem_, 0.5 * rem_);
    }
    const double pad = 0.5 * rem_;
    const double icon = 1.75 * rem_;
    // From the left: padding, icon, padding, text, padding. At a rem of 16 in a row 376 px wide,
    // the text starts at 44 and is 324 wide, ending 8 px short of the edge.
    const QRectF text_box(box.left() + pad + icon + pad, box.top(), box.width() - 3 * pad - icon,
                          box.height());

    if (row.kind == ResultRow::Kind::Suggestion) {
        const int side = int(1.25 * rem_);
        const QPixmap glyph =
            controls::tinted_icon(suggestion_icon(row.code), side, look(controls::Ink::Foreground),
                                  painter->device()->devicePixelRatioF());
        painter->drawPixmap(QPointF(box.left() + pad + (icon - side) / 2, box.center().y() - side / 2.0),
                            glyph);
        const RowTexts texts = row_texts(model_, std::size_t(index.row()));
        painter->setPen(look(controls::Ink::Foreground));
        painter->setFont(controls::ui_font(16, 500));
        painter->drawText(text_box, Qt::AlignLeft | Qt::AlignVCenter, texts.title);
        if (!texts.trailing.isEmpty()) {
            painter->setFont(controls::ui_font(14));
            painter->setPen(look(controls::Ink::MutedForeground));
            painter->drawText(text_box, Qt::AlignRight | Qt::AlignVCenter, texts.trailing);
        }
        painter->restore();
        return;
    }
    // Each early return restores the painter first, since the same one goes on to paint the
    // following rows.
    if (row.index >= state.entries.size()) {
        painter->restore();
        return;
    }
    const auto& entry = state.entries[row.index];
    const controls::KindIcon kind_icon{
        .icon = std::nullopt, .brand = std::nullopt, .item_kind = entry.kind, .large = false};
    const int tile = controls::kind_icon_look(kind_icon).side;
    controls::paint_kind_icon(*painter,
                              QPointF(box.left() + pad + (icon - tile) / 2, box.center().y() - tile / 2.0),
                              kind_icon, painter->device()->devicePixelRatioF());

    // The trailing label, then the code, take their room from the right.
    const RowTexts texts = row_texts(model_, std::size_t(index.row()));
    const QString& trailing = texts.trailing;
    painter->setFont(controls::ui_font(14));
    painter->setPen(look(texts.owner_deleted ? controls::Ink::Error : controls::Ink::MutedForeground));
    const double trailing_width = QFontMetricsF(painter->font()).horizontalAdvance(trailing);
    painter->drawText(text_box, Qt::AlignRight | Qt::AlignVCenter, trailing);
    // `right` is the edge still free for what comes next. With the text box ending at 368, a 40 px
    // label and 8 px padding leave 320; a 60 px code then leaves 252, and the title gets what lies
    // between there and the text's start.
    double right = text_box.right() - trailing_width - pad;

    if (const auto shown = state.shown_codes.find(entry.item_id); shown != state.shown_codes.end()) {
        const QString code = QString::fromStdString(command::grouped_code(shown->second.code.view()));
        painter->setFont(controls::mono_font(14, 500));
        painter->setPen(look(controls::Ink::Foreground));
        const double w = QFontMetricsF(painter->font()).horizontalAdvance(code);
        const QRectF code_box(right - w, box.top(), w, box.height());
        painter->drawText(code_box, Qt::AlignRight | Qt::AlignVCenter, code);
        const double fraction =
            command::code_progress(shown->second.since, shown->second.period_seconds, model_.steady_clock());
        // A thin line below the code, as wide as the code itself; the darker part covers
        // `fraction` of it, 15 of 60 px at 0.25.
        const QRectF track(right - w, code_box.center().y() + 0.6 * rem_, w, 2);
        painter->setPen(Qt::NoPen);
        painter->setBrush(look(controls::Ink::Border));
        painter->drawRect(track);
        painter->setBrush(look(controls::Ink::Foreground));
        painter->drawRect(QRectF(track.left(), track.top(), track.width() * fraction, track.height()));
        right -= w + pad;
    }

    const QString& title = texts.title;
    // In a narrow list the label and the code can take more than there is, so the width stops at 0
    // instead of turning negative.
    const double text_width = std::max(0.0, right - text_box.left());
    painter->setFont(controls::ui_font(16, 500));
    painter->setPen(look(controls::Ink::Foreground));
    const QFontMetricsF title_metrics(painter->font());
    // At a rem of 16 the title line runs from 2 to 24 px and the subtitle from 24 to 42 of the
    // row's 44. Without a subtitle the title is centred in the full height.
    const bool has_subtitle = !entry.subtitle.empty();
    // Title and subtitle lines share the row's 2.75 rem.
    const QRectF title_box(text_box.left(), has_subtitle ? box.top() + 0.125 * rem_ : box.top(), text_width,
                           has_subtitle ? 1.375 * rem_ : box.height());
    // An elided text is a copy of the item's: zeroed once drawn.
    QString shown = title_metrics.elidedText(title, Qt::ElideRight, text_width);
    painter->drawText(title_box, Qt::AlignLeft | Qt::AlignVCenter, shown);
    // Has to come before `shown` takes the subtitle: the assignment would let go of the title's
    // copy with no way left to reach it.
    controls::wipe_if_last(shown);
    if (has_subtitle) {
        // The font is set before the text is shortened, because the widths are measured with the
        // painter's current font.
        painter->setFont(entry.subtitle_monospace ? controls::mono_font(14) : controls::ui_font(14));
        painter->setPen(look(controls::Ink::MutedForeground));
        const QRectF sub_box(text_box.left(), title_box.bottom(), text_width, 1.125 * rem_);
        shown = QFontMetricsF(painter->font()).elidedText(texts.subtitle, Qt::ElideRight, text_width);
        painter->drawText(sub_box, Qt::AlignLeft | Qt::AlignVCenter, shown);
        controls::wipe_if_last(shown);
    }
    painter->restore();
}

}  // namespace kestrava::command_view
