// The command window's result list as a Qt list model: one model row per list row, headings
// kept beside it by section. It reads the window's state and keeps nothing of its own but the
// flattened rows of the last reload, with each row's key and a digest of what it shows, so that
// the next reload tells the views which rows came, went or changed. Main thread.
#pragma once

#include <QAbstractListModel>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "command/command_state.hpp"
#include "kestrava/vault/support/parallel.hpp"

namespace kestrava::command_view {

class ResultModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { RowKindRole = Qt::UserRole + 1, EntryIndexRole, SuggestionRole, HighlightedRole };

    explicit ResultModel(const command::CommandState& state, QObject* parent = nullptr);

    // Takes the state's list anew (after each `refresh_results`): the rows that came and went
    // are inserted and removed, those whose look changed are signalled as changed, and the
    // model is reset only where that would take more steps than a reset is worth. `anew`: the
    // list was made afresh (a new search) and starts at its top again: the model is reset,
    // since finding the steps between two lists of 100,000 rows costs milliseconds a keystroke
    // cannot spare.
    void reload(bool anew = false);
    // Repaints the rows without a reset: cursor, selection, codes.
    void touch();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    [[nodiscard]] const command::CommandState& state() const noexcept { return state_; }
    [[nodiscard]] const command::ResultRow& row(std::size_t position) const { return rows_[position]; }
    // The sections' row counts as of the rows the model holds.
    [[nodiscard]] const std::vector<std::size_t>& section_sizes() const noexcept { return sizes_; }
    // The cursor clamped to the last row; none without rows.
    [[nodiscard]] std::optional<std::size_t> cursor_row() const;
    [[nodiscard]] bool highlighted(std::size_t position) const;
    // Whether a row the model holds is an item with a one-time code, whose shown code the
    // window keeps current.
    [[nodiscard]] bool lists_codes() const noexcept { return lists_codes_; }
    // Where the row at `position` before the last reload is now; none when it went or the
    // reload reset the model.
    [[nodiscard]] std::optional<std::size_t> position_after_reload(std::size_t position) const;

    // The clocks the rows read; tests set fixed ones.
    std::function<std::int64_t()> wall_clock_ms;
    std::function<std::chrono::steady_clock::time_point()> steady_clock;

    // One row's identity across reloads: an item by its identifier, a suggestion by its code.
    struct Key {
        std::array<std::uint8_t, 16> id{};
        std::uint8_t kind = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };

    // What a row shows of its entry, kept per entry while the search index is the same one (the
    // index takes a new generation with every change of the entries): a keystroke lists the
    // same entries in another order, and reading every row's entry and hashing its texts again
    // cost more than the search.
    struct EntryKept {
        std::array<std::uint8_t, 16> id{};
        std::uint64_t look = 0;  // kTaken and kCode among its bits; 0: not taken yet
    };
    // The same of every entry of an index, made on any thread (the runner's, when given): at
    // 100,000 entries the hashing took 25 ms of the main thread's turn that lists them all.
    struct KeptEntries {
        std::uint64_t generation = 0;
        std::vector<EntryKept> kept;  // by entry
    };
    [[nodiscard]] static KeptEntries keep_entries(std::span<const command::VaultEntry> entries,
                                                  std::uint64_t generation,
                                                  const vault::ParallelRunner& runner = {});
    // Takes entries kept aside for the next reload when they are the state's (the same index
    // generation and as many entries); others are dropped, and the rows are hashed as listed.
    void take_kept(KeptEntries kept);

  signals:
    // Before every reload, while the rows are still the old ones.
    void reloading();
    // After every reload, whatever it signalled: the headings and the heights may have moved.
    void reloaded();

  private:
    void take_sizes();
    [[nodiscard]] Key key_of(const command::ResultRow& row);
    // A digest of what the row shows; `cursor`: the row is the cursor's.
    [[nodiscard]] std::uint64_t look_of(const command::ResultRow& row, bool cursor);
    static constexpr std::uint64_t kTaken = 1, kCode = 2;
    [[nodiscard]] static EntryKept kept_entry(const command::VaultEntry& e);
    // Drops what was kept of entries that are no longer the state's.
    void take_entries();
    EntryKept& kept_of(std::size_t entry);
    [[nodiscard]] bool any_code(const std::vector<command::ResultRow>& rows);
    // follow's matching of the old middle rows to the new ones (each old row's new position in
    // `target`), by entry position when the rows name the same entries as before; false where
    // an item is listed twice, or once more rows are out of order than a reset is worth.
    bool match_by_entry(std::size_t prefix, std::size_t old_mid, std::size_t new_mid,
                        const std::vector<command::ResultRow>& rows, std::vector<std::int64_t>& target);
    // Signals the steps from the rows now to these; false, with nothing signalled, where a reset
    // is cheaper or the rows have no identity to follow. Takes `keys` and `looks` on success.
    bool follow(const std::vector<command::ResultRow>& rows, std::vector<Key>& keys,
                std::vector<std::uint64_t>& looks);
    void reset_to(std::vector<command::ResultRow> rows, std::vector<Key> keys,
                  std::vector<std::uint64_t> looks);

    const command::CommandState& state_;
    std::vector<command::ResultRow> rows_;
    std::vector<Key> keys_;
    std::vector<std::uint64_t> looks_;
    std::vector<std::size_t> sizes_;
    bool lists_codes_ = false;
    std::vector<EntryKept> kept_;  // by entry
    std::uint64_t kept_generation_ = 0;
    // The index generation and entry count the rows were taken at.
    std::uint64_t rows_generation_ = 0;
    std::size_t rows_entries_ = 0;
    // Per entry, its new position in the middle of a reload's rows; kEmpty between reloads.
    std::vector<std::uint32_t> position_of_entry_;
    // The last reload's unchanged ends and how the rows between them were matched.
    struct Moves {
        bool reset = true;
        std::size_t prefix = 0, old_suffix_from = 0;
        std::int64_t shift = 0;            // of the rows after the middle
        std::vector<std::int64_t> middle;  // per old middle row: its new position, or -1
    } moves_;
};

}  // namespace kestrava::command_view
