// The command window's result list as a Qt list model: one model row per list row, headings
// kept beside it by section. It reads the window's state and keeps nothing of its own but the
// flattened rows of the last reset. Main thread.
#pragma once

#include <QAbstractListModel>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "command/command_state.hpp"

namespace kestrava::command_view {

class ResultModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { RowKindRole = Qt::UserRole + 1, EntryIndexRole, SuggestionRole, HighlightedRole };

    explicit ResultModel(const command::CommandState& state, QObject* parent = nullptr);

    // Takes the state's list anew (after each `refresh_results`).
    void reload();
    // Repaints the rows without a reset: cursor, selection, codes.
    void touch();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    [[nodiscard]] const command::CommandState& state() const noexcept { return state_; }
    [[nodiscard]] const command::ResultRow& row(std::size_t position) const { return rows_[position]; }
    [[nodiscard]] std::vector<std::size_t> section_sizes() const;
    // The cursor clamped to the last row; none without rows.
    [[nodiscard]] std::optional<std::size_t> cursor_row() const;
    [[nodiscard]] bool highlighted(std::size_t position) const;

    // The clocks the rows read; tests set fixed ones.
    std::function<std::int64_t()> wall_clock_ms;
    std::function<std::chrono::steady_clock::time_point()> steady_clock;

  private:
    const command::CommandState& state_;
    std::vector<command::ResultRow> rows_;
};

}  // namespace kestrava::command_view
