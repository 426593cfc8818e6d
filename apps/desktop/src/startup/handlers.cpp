// Quit, re-open and opened-URL handlers.
#include "startup/handlers.hpp"

#include <QApplication>
#include <QWidget>

#include "globals/app_globals.hpp"
#include "window/window_helpers.hpp"

namespace kestrava::startup {

// A missing Pinned global counts as not pinned, so the application then quits.
void handle_quit(const globals::Globals& globals, const std::function<void()>& hide_app,
                 const std::function<void()>& quit) {
    const auto* pinned = globals.try_get<shell::Pinned>();
    if (pinned != nullptr && pinned->value) {
        hide_app();
    } else {
        quit();
    }
}

QWidget* window_to_reopen(const globals::Globals& globals, const QWidget* active) {
    const auto* standalone = globals.try_get<shell::Standalone>();
    if (standalone == nullptr) return nullptr;
    for (const auto& w : standalone->windows) {
        // The null test has to come first: with no active window, active is null and would equal
        // the cleared pointer of a closed window, ending the search early.
        if (!w.isNull() && w.data() == active) return w.data();
    }
    // Walks from the back, where the newest window is: with A, a closed one and C listed and none
    // of them active, C is returned.
    for (auto it = standalone->windows.rbegin(); it != standalone->windows.rend(); ++it) {
        if (!it->isNull()) return it->data();
    }
    return nullptr;
}

void handle_reopen(globals::Globals& globals, const std::function<void()>& bring_app_forward) {
    QWidget* window = window_to_reopen(globals, QApplication::activeWindow());
    if (window == nullptr) {
        bring_app_forward();
        return;
    }
    window::forget_ordered_out(window::WindowHandle::of(window), globals);
    window->show();
    window->raise();
    window->activateWindow();
}

void OpenedUrls::forward(OpenedUrlBatch urls) {
    // The limit counts batches, not URLs: with 64 waiting, the next is dropped and no signal is
    // sent for it.
    if (closed_ || batches_.size() >= kCapacity) return;
    batches_.push_back(std::move(urls));
    // Sent after the push, so take finds the batch even if a slot runs directly.
    emit arrived();
}

void forward_opened_urls(const globals::Globals& globals, OpenedUrlBatch urls) {
    const auto* opened = globals.try_get<OpenedUrlsChannel>();
    if (opened != nullptr && opened->channel) opened->channel->forward(std::move(urls));
}

std::optional<OpenedUrlBatch> OpenedUrls::take() {
    if (batches_.empty()) return std::nullopt;
    OpenedUrlBatch batch = std::move(batches_.front());
    batches_.pop_front();
    return batch;
}

}  // namespace kestrava::startup
