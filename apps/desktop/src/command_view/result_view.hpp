// The scrolling result list: headings and rows placed from their fixed heights, so a reset of
// any number of rows costs the rows near the viewport only. Rows are painted through the item
// delegate; no row is ever asked its size. Main thread.
#pragma once

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "command/list_geometry.hpp"
#include "command_view/result_model.hpp"
#include "controls/accessibility.hpp"

namespace kestrava::command_view {

// Screen readers read each row as a list item: its title, then its subtitle and trailing label.
class ResultView : public QAbstractItemView, public controls::PaintedRows {
    Q_OBJECT
  public:
    explicit ResultView(ResultModel& model, QWidget* parent = nullptr);

    void set_rem(double rem);
    [[nodiscard]] double rem() const noexcept { return rem_; }
    // A bottom notice covers the end of the list, which then ends further down.
    void set_bottom_notice(bool shown);
    // The first pull's block after the rows: placeholder rows, under `heading` (the category's
    // label) and the status line when one is given. The spinner turns while the block shows.
    void set_first_sync(bool shown, std::optional<QString> heading);
    [[nodiscard]] bool first_sync_shown() const noexcept { return first_sync_; }
    // The offline line above the sections; the list's description says it too.
    void set_offline(bool shown);
    [[nodiscard]] bool offline_shown() const noexcept { return offline_; }
    // The same line when the last sync could not write `file` on this computer (it names it).
    void set_unwritable(std::optional<QString> file);
    [[nodiscard]] const std::optional<QString>& unwritable_file() const noexcept { return unwritable_; }
    [[nodiscard]] command::ListGeometry geometry_now() const;
    [[nodiscard]] double content_height() const;
    // How far the content is scrolled up, in px.
    [[nodiscard]] double scroll_offset() const;
    void set_scroll_offset(double offset);
    // Whether the last reload kept the rows at the top of the viewport where they were, the
    // list scrolled by what came and went above them. A list at its top stays at its top.
    [[nodiscard]] bool kept_rows_in_place() const noexcept { return kept_in_place_; }

    // The rows the last paint drew.
    [[nodiscard]] command::RowRange painted_rows() const noexcept { return painted_; }

    [[nodiscard]] QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    [[nodiscard]] QModelIndex indexAt(const QPoint& point) const override;

    [[nodiscard]] int accessible_row_count() const override { return model_.rowCount(); }
    [[nodiscard]] Row accessible_row(int index) const override;
    [[nodiscard]] std::optional<std::optional<int>> accessible_current_row() const override;
    [[nodiscard]] std::optional<std::optional<int>> accessible_row_at(QPoint point) const override;
    // The home notices, which lie in the viewport over the rows: a screen reader meets them first.
    void set_accessible_header(QWidget* header) { header_ = header; }
    [[nodiscard]] QWidget* accessible_header() const override { return header_.data(); }

  protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    [[nodiscard]] int horizontalOffset() const override;
    [[nodiscard]] int verticalOffset() const override;
    [[nodiscard]] bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    bool viewportEvent(QEvent* event) override;

  private:
    [[nodiscard]] QRectF row_rect(double top) const;
    void paint_first_sync(QPainter& painter, const command::ListGeometry& g, double offset);
    void paint_offline(QPainter& painter, const command::ListGeometry& g, double offset);
    void describe_status_line();
    void note_anchor();
    void follow_anchor();

    ResultModel& model_;
    double rem_ = 16;
    bool bottom_notice_ = false;
    bool first_sync_ = false;
    bool offline_ = false;
    std::optional<QString> unwritable_;
    std::optional<QString> first_sync_heading_;
    QTimer spinner_;
    command::RowRange painted_;
    QPointer<QWidget> header_;
    // Where the pointer is over the viewport, as its hover events tell; none outside it.
    std::optional<QPoint> pointer_;
    // The first row in the viewport before a reload, and how far below the viewport's top it lay.
    std::optional<std::size_t> anchor_;
    double anchor_below_ = 0;
    bool kept_in_place_ = false;
};

// What a row says: the title (the kind's name for an untitled item, the suggestion's label), the
// subtitle and the trailing label (kind, "Copied", the trash countdown). The title and the
// subtitle are an item's text: zeroed as the last holder lets them go.
struct RowTexts {
    RowTexts() = default;
    RowTexts(RowTexts&&) noexcept = default;
    RowTexts& operator=(RowTexts&&) noexcept = default;
    ~RowTexts();
    QString title;
    QString subtitle;
    QString trailing;
    bool owner_deleted = false;
};
[[nodiscard]] RowTexts row_texts(const ResultModel& model, std::size_t position);

// Draws one row of the list from the window's state: icon, title, subtitle, shown code with
// its period, badge and the trailing label.
class RowDelegate : public QAbstractItemDelegate {
    Q_OBJECT
  public:
    explicit RowDelegate(ResultModel& model, double rem, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    ResultModel& model_;
    double rem_;
};

}  // namespace kestrava::command_view
