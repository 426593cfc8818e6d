#include "command_view/result_model.hpp"

#include "command/result_list.hpp"

namespace kestrava::command_view {

ResultModel::ResultModel(const command::CommandState& state, QObject* parent)
    : QAbstractListModel(parent), state_(state) {
    wall_clock_ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    steady_clock = [] { return std::chrono::steady_clock::now(); };
    rows_ = command::section_rows(state_.results);
}

void ResultModel::reload() {
    beginResetModel();
    rows_ = command::section_rows(state_.results);
    endResetModel();
}

void ResultModel::touch() {
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

int ResultModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

std::vector<std::size_t> ResultModel::section_sizes() const {
    std::vector<std::size_t> sizes;
    sizes.reserve(state_.results.sections.size());
    for (const auto& section : state_.results.sections) sizes.push_back(section.rows.size());
    return sizes;
}

std::optional<std::size_t> ResultModel::cursor_row() const {
    if (rows_.empty()) return std::nullopt;
    return std::min<std::size_t>(state_.cursor, rows_.size() - 1);
}

bool ResultModel::highlighted(std::size_t position) const {
    if (cursor_row() == position) return true;
    const auto& r = rows_[position];
    return r.kind == command::ResultRow::Kind::Item && r.index < state_.entries.size() &&
           state_.multi_selection.contains(state_.entries[r.index].item_id);
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || std::size_t(index.row()) >= rows_.size()) return {};
    const auto& r = rows_[std::size_t(index.row())];
    switch (role) {
        case RowKindRole:
            return int(r.kind);
        case EntryIndexRole:
            return qulonglong(r.index);
        case SuggestionRole:
            return int(r.code);
        case HighlightedRole:
            return highlighted(std::size_t(index.row()));
        case Qt::DisplayRole:
            if (r.kind == command::ResultRow::Kind::Item && r.index < state_.entries.size())
                return QString::fromStdString(state_.entries[r.index].title);
            return {};
        default:
            return {};
    }
}

}  // namespace kestrava::command_view
