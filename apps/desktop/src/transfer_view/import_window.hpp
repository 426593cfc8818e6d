// The import window: draws the import controller's steps and wires its jobs, the vault, the
// counts of imports under way and the icon progress. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "globals/globals.hpp"
#include "transfer/import_flow.hpp"

class QVBoxLayout;

namespace kestrava::controls {
class SecretInput;
}

namespace kestrava::window {
class WindowLayout;
}

namespace kestrava::transfer_view {

// Answers with the chosen path, or none when the panel was cancelled.
using FileChooser =
    std::function<void(QWidget* window, std::function<void(std::optional<std::filesystem::path>)>)>;

class ImportWindow : public QWidget {
    Q_OBJECT
  public:
    ImportWindow(globals::Globals& globals, QPointer<QWidget> return_window, FileChooser chooser = {});
    ~ImportWindow() override;

    [[nodiscard]] const transfer::ImportWindowState& state() const { return flow_->state(); }
    [[nodiscard]] transfer::ImportFlow& flow() { return *flow_; }
    [[nodiscard]] controls::SecretInput* password() const { return password_; }
    void redraw();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void choose_file();
    void shake();
    void add_footer(QVBoxLayout* layout, const QString& cancel_id, const QString& main_id,
                    const QString& main_label, bool main_enabled, const std::function<void()>& on_main);

    globals::Globals& globals_;
    QPointer<QWidget> return_window_;
    FileChooser chooser_;
    std::shared_ptr<transfer::ImportFlow> flow_;
    controls::SecretInput* password_ = nullptr;
    window::WindowLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
};

// Opens the import window or brings the open one forward and returns it; none while the vault
// is locked or while an import of a closed window still writes.
ImportWindow* open_import_window(globals::Globals& globals, QWidget* return_window);
// Opens (or brings forward) the import window and starts reading `path` in it, unless that
// window is still reading or writing another file.
void hand_file_to_import_window(globals::Globals& globals, const std::filesystem::path& path);
// Qt's file dialog for one existing file, with the "Choose file…" accept label.
[[nodiscard]] FileChooser file_dialog_chooser();

// The real job runner: the work on the "kestrava-api" pool, its answer on the main thread.
void run_on_api_pool(transfer::Job job);

}  // namespace kestrava::transfer_view
