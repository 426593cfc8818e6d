// Every copy of an item's value goes through the copier: a secret is taken off the clipboard
// after the clearing delay, or when the vault locks, but only while the clipboard still holds
// exactly that copy. One copier lives as long as the application. Main thread.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "clipboard/system_clipboard.hpp"
#include "kestrava/vault/support/secret.hpp"

class QTimer;

namespace kestrava::clipboard {

inline constexpr std::chrono::seconds kClearDelay{90};

class ClipboardCopier : public QObject {
    Q_OBJECT
  public:
    // `clearing_on` reads the clearClipboard setting at each copy (none: clearing is on).
    ClipboardCopier(Clipboard& clipboard, std::function<bool()> clearing_on,
                    std::chrono::milliseconds delay = kClearDelay, QObject* parent = nullptr);
    ~ClipboardCopier() override;

    // Puts the text on the clipboard and takes it; a secret copy starts its clearing task when
    // clearing is on. The text is zeroed here or by that task.
    void copy_to_clipboard(vault::SecretString text, bool secret);

    // The vault locked: every pending secret still on the clipboard leaves it now.
    void clear_at_lock();

    // How many clearing tasks wait.
    [[nodiscard]] std::size_t pending_clears() const { return tasks_.size(); }

  private:
    struct Task {
        vault::SecretString text;
        QTimer* timer = nullptr;  // a child of the copier
    };
    void clear_clipboard_if_unchanged(std::list<Task>::iterator task);

    Clipboard& clipboard_;
    std::function<bool()> clearing_on_;
    std::chrono::milliseconds delay_;
    std::list<Task> tasks_;
};

// The toast's second line for a copy: the clearing notice for a secret while clearing is on.
[[nodiscard]] std::string clear_notice(bool secret, bool clearing_on);

}  // namespace kestrava::clipboard
