// Small pieces of the command window's notices and action bar: the coloured square that holds
// a notice's icon, and the pill buttons of the bar of actions on the selected entries.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

namespace kestrava::command_view {

// A 28 × 28 px square with 8 px corners in `fill` that never grows or shrinks in its row, the
// icon at `icon_path` drawn `icon_size` px square in `icon_color` at its centre.
class NoticeIconTile : public QWidget {
  public:
    static constexpr int kSide = 28;
    NoticeIconTile(const QString& icon_path, const QColor& fill, const QColor& icon_color, float icon_size,
                   QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {kSide, kSide}; }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor fill_;
};

[[nodiscard]] NoticeIconTile* notice_icon_tile(const QString& icon_path, const QColor& fill,
                                               const QColor& icon_color, float icon_size,
                                               QWidget* parent = nullptr);
// The recovery banner's shield on the error colour, and the received-item notice's share icon.
[[nodiscard]] NoticeIconTile* recovery_notice_tile(QWidget* parent = nullptr);
[[nodiscard]] NoticeIconTile* received_notice_tile(QWidget* parent = nullptr);

// A pill: the label and, when given, the shortcut parts joined with nothing between them.
class SelectionActionButton : public QAbstractButton {
  public:
    SelectionActionButton(const QString& element_id, const QString& label,
                          const std::optional<QStringList>& shortcut_parts, QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// "archive-many", "trash-many" or "many-more-actions"; the caller connects `clicked`.
[[nodiscard]] SelectionActionButton* selection_action_button(
    const QString& element_id, const QString& label, const std::optional<QStringList>& shortcut_parts = {},
    QWidget* parent = nullptr);

}  // namespace kestrava::command_view
