// The owner's confirmation on this system: the connection thread's request is carried to the
// main thread, where the application's prompt asks for the master password; the thread waits
// for the answer and withdraws the prompt when the time runs out. The prompt's window is the
// presenter's (a view), wired at start-up.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "kestrava/bridge/owner_check.hpp"

namespace kestrava::bridge {

// Shows the prompt on the main thread. `answer` may be called once, from any thread; a second
// call is ignored. `withdraw` takes the prompt down without an answer.
class OwnerPromptPresenter {
  public:
    virtual ~OwnerPromptPresenter() = default;
    virtual void show(const std::string& reason, std::function<void(OwnerOutcome)> answer) = 0;
    virtual void withdraw() = 0;
};

class MainThreadOwnerConfirmer final : public OwnerConfirmer {
  public:
    // `main_thread` is an object of the main thread; the presenter is used only there.
    MainThreadOwnerConfirmer(QObject* main_thread, std::shared_ptr<OwnerPromptPresenter> presenter)
        : main_thread_(main_thread), presenter_(std::move(presenter)) {}

    // Blocks the calling thread (never the main thread) for the answer: Cancelled when the
    // prompt is withdrawn after `limit` or the main thread is gone.
    OwnerOutcome confirm(const std::string& reason, std::chrono::milliseconds limit) override;

  private:
    QPointer<QObject> main_thread_;
    std::shared_ptr<OwnerPromptPresenter> presenter_;
};

}  // namespace kestrava::bridge
