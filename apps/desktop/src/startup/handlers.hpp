// The application-wide handlers: quit, re-open, and the channel of URLs handed to the
// application to open. Main thread.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "globals/globals.hpp"
#include "kestrava/vault/support/secret.hpp"

class QWidget;

namespace kestrava::startup {

// On `kestrava::Quit`: hides the application while `Pinned` is true, otherwise quits.
// `hide_app` and `quit` are the shell's operations (injected so that tests see the choice).
void handle_quit(const globals::Globals& globals, const std::function<void()>& hide_app,
                 const std::function<void()>& quit);

// The window to bring back: the active one when it is standalone, else the newest still open.
[[nodiscard]] QWidget* window_to_reopen(const globals::Globals& globals, const QWidget* active);
// Brings that window forward (off the ordered-out list), or the application as the tray does.
void handle_reopen(globals::Globals& globals, const std::function<void()>& bring_app_forward);

// One batch of URLs handed to the application. A link can carry an account key, so each URL
// sits in a zeroing buffer until its consumer is done with it.
using OpenedUrlBatch = std::vector<vault::SecretString>;

// URLs handed to the application wait here until the launch drains them on the main thread.
class OpenedUrls : public QObject {
    Q_OBJECT
  public:
    // Puts one batch in unchanged; dropped silently once the channel is closed or full.
    void forward(OpenedUrlBatch urls);
    [[nodiscard]] std::optional<OpenedUrlBatch> take();
    void close() { closed_ = true; }

  signals:
    void arrived();

  private:
    static constexpr size_t kCapacity = 64;
    std::deque<OpenedUrlBatch> batches_;
    bool closed_ = false;
};

// The global that holds the channel's receiving end for the launch.
struct OpenedUrlsChannel {
    static constexpr std::string_view kGlobalName = "kestrava::startup::OpenedUrls";
    std::shared_ptr<OpenedUrls> channel;
};

// The open-URLs callback: puts one batch of links, unchanged, on the launch's channel; the
// batch is dropped when the channel is missing, closed or full. Main thread.
void forward_opened_urls(const globals::Globals& globals, OpenedUrlBatch urls);

}  // namespace kestrava::startup
