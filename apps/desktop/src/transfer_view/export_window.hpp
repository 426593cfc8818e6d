// The export window: draws the export form's record (format cards, the password fields, the
// CSV warning and its check box) and the result screen, starts the export run and applies its
// answers while the window exists. Main thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "globals/globals.hpp"
#include "transfer/export/export_form.hpp"
#include "transfer/import_flow.hpp"

class QDBusConnection;
class QPushButton;
class QVBoxLayout;

namespace kestrava::controls {
class SecretInput;
}

namespace kestrava::window {
class WindowLayout;
}

namespace kestrava::transfer_view {

// Asks where to save: starts in `folder` with `name` suggested; answers with the chosen path or
// none when the dialog was cancelled.
using SaveChooser =
    std::function<void(QWidget* window, const std::filesystem::path& folder, const std::string& name,
                       std::function<void(std::optional<std::filesystem::path>)> done)>;

struct ExportWindowOptions {
    SaveChooser chooser;                                               // empty: the system's save dialog
    std::function<void(transfer::Job)> run_job;                        // empty: the "kestrava-api" pool
    std::function<void(const std::filesystem::path&)> show_in_folder;  // empty: show_file_in_folder
};

class ExportWindow : public QWidget {
    Q_OBJECT
  public:
    ExportWindow(globals::Globals& globals, QPointer<QWidget> return_window,
                 ExportWindowOptions options = {});
    ~ExportWindow() override;

    [[nodiscard]] const transfer::exporting::ExportFormState& state() const { return state_; }
    [[nodiscard]] controls::SecretInput* input(transfer::exporting::ExportField field) const;
    void select_format(transfer::exporting::ExportFormat format);
    void set_acknowledged(bool value);
    void submit();
    void redraw();

  private:
    class RunTarget;
    void refresh_save_button();
    void input_changed(transfer::exporting::ExportField field);
    void draw_form(QVBoxLayout* layout);
    void draw_result(QVBoxLayout* layout);

    globals::Globals& globals_;
    QPointer<QWidget> return_window_;
    ExportWindowOptions options_;
    transfer::exporting::ExportFormState state_;
    std::shared_ptr<RunTarget> target_;
    controls::SecretInput* inputs_[3] = {};
    window::WindowLayout* layout_ = nullptr;
    QWidget* content_ = nullptr;
    QPushButton* save_ = nullptr;
};

// Opens the export window or brings the open one forward; nothing while the vault is locked.
void open_export_window(globals::Globals& globals, QWidget* return_window);

// Shows the file selected in its folder: the file manager over D-Bus (FileManager1.ShowItems),
// else, once the bus has answered that none can, the folder through the desktop's opener.
// Returns at once: the bus's answer arrives on the main thread's event loop.
void show_file_in_folder(const std::filesystem::path& file);
// The request over `bus`; `answered` runs on the main thread once the bus has answered, with
// whether a file manager showed the file.
void show_file_in_folder(const std::filesystem::path& file, const QDBusConnection& bus,
                         std::function<void(bool shown)> answered);

}  // namespace kestrava::transfer_view
