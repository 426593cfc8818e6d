// The import window's state as a plain record: its steps, what each carries, the flags that
// gate its buttons and keys, and the destinations offered. Qt-free; main thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrava/vault/support/secret.hpp"
#include "transfer/new_items.hpp"

namespace kestrava::transfer {

using SpaceId = std::array<std::uint8_t, 16>;

struct StepChoose {
    std::optional<std::string> error;  // translated text
};
struct StepBackupPassword {
    std::filesystem::path path;
    vault::SecretString bytes;  // as read, wiped when the step is dropped
    std::optional<std::string> error;
};
struct StepPreview {
    ImportPreview preview;
};
// What an import left in the file that is not in the vault as it stood there: while any of it
// is, the done page offers to delete the file only once the user has seen it.
struct LeftBehind {
    std::uint64_t archived = 0;
    std::uint64_t attachments = 0;
    std::uint64_t unsupported_passkeys = 0;
    std::uint64_t unnamed_values = 0;
    std::uint64_t other_account_keys = 0;
    std::vector<std::string> kept_columns;  // came over only as custom fields
    [[nodiscard]] bool empty() const {
        return archived == 0 && attachments == 0 && unsupported_passkeys == 0 && unnamed_values == 0 &&
               other_account_keys == 0 && kept_columns.empty();
    }
    friend bool operator==(const LeftBehind&, const LeftBehind&) = default;
};
[[nodiscard]] LeftBehind left_behind_of(const ImportPreview& preview);

struct StepImporting {
    std::string file_name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
// The export file's path is kept for the offer to delete it; an own backup has none.
struct StepIcons {
    std::uint64_t count = 0;
    std::string file_name;
    std::optional<std::filesystem::path> export_path;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    LeftBehind left_behind;
};
enum class DeleteStatus : std::uint8_t { None, Deleted, Failed };
struct StepDone {
    std::uint64_t count = 0;
    std::optional<std::filesystem::path> export_path;
    DeleteStatus deleted = DeleteStatus::None;
    LeftBehind left_behind;
    bool confirming = false;  // the user asked to delete a file that still holds what is left behind
};
using ImportStep =
    std::variant<StepChoose, StepBackupPassword, StepPreview, StepImporting, StepIcons, StepDone>;

// A space offered as a destination.
struct ImportSpace {
    SpaceId id{};
    std::string name;
    friend bool operator==(const ImportSpace&, const ImportSpace&) = default;
};

struct ImportWindowState {
    ImportStep step = StepChoose{};
    bool busy = false;                   // reading the file or opening the backup, through to the preview
    bool stoppable = false;              // a job of that reading is under way (not the open panel)
    bool menu_open = false;              // the destination menu
    std::optional<SpaceId> destination;  // none: the user's own items
    std::vector<ImportSpace> spaces;
};

// What escape does in the current state: while the file is read or compared, it stops that.
enum class DismissEffect : std::uint8_t { CloseMenu, CloseWindow, Nothing, StopReading };
[[nodiscard]] DismissEffect dismiss_effect(const ImportWindowState& state);

// The destination's display name: the chosen space's name, or the text of form.personal.
[[nodiscard]] std::string destination_name(const ImportWindowState& state);

// Picks the menu entry at `position`: 0 the user's own items, k the k-th space; a position past
// the list also means the own items. Closes the menu.
void pick_destination(ImportWindowState& state, std::size_t position);

// The half-open ranges of the batches of n items, 25 each, the last one shorter.
inline constexpr std::size_t kImportBatchSize = 25;
struct BatchRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const BatchRange&, const BatchRange&) = default;
};
[[nodiscard]] std::vector<BatchRange> import_batches(std::size_t n);

}  // namespace kestrava::transfer
