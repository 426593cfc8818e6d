// The system clipboard behind one small interface: a secret goes on with the clipboard
// managers' password hint and the concealed and transient markers, never on the primary
// selection, and its bytes stay in a zeroing buffer that the clipboard reads from on demand.
// The double records what was put and who owns the clipboard. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kestrava/vault/support/secret.hpp"

namespace kestrava::clipboard {

inline constexpr const char* kPasswordManagerHint = "x-kde-passwordManagerHint";
inline constexpr const char* kConcealedType = "org.nspasteboard.ConcealedType";
inline constexpr const char* kTransientType = "org.nspasteboard.TransientType";

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Replaces the clipboard's content with `text`; a secret carries the hint and the markers.
    virtual void put(const vault::SecretString& text, bool secret) = 0;
    // True while this program still owns the clipboard and its text is byte for byte `text`.
    [[nodiscard]] virtual bool holds(const vault::SecretString& text) const = 0;
    // Empties the clipboard.
    virtual void clear() = 0;
};

// The clipboard of the running Qt application (QClipboard, clipboard mode only).
class SystemClipboard final : public Clipboard {
  public:
    void put(const vault::SecretString& text, bool secret) override;
    [[nodiscard]] bool holds(const vault::SecretString& text) const override;
    void clear() override;
};

// In memory: `owned` turns false when "another program" copies (`take_by_other`).
class FakeClipboard final : public Clipboard {
  public:
    struct Put {
        std::string text;
        bool secret = false;
    };
    std::vector<Put> puts;
    std::optional<vault::SecretString> content;
    bool owned = false;
    int clears = 0;

    void put(const vault::SecretString& text, bool secret) override {
        puts.push_back({std::string(text.view()), secret});
        content = text;
        owned = true;
    }
    [[nodiscard]] bool holds(const vault::SecretString& text) const override {
        return owned && content && *content == text;
    }
    void clear() override {
        ++clears;
        content.reset();
    }
    void take_by_other(std::string_view text) {
        content = vault::SecretString(text);
        owned = false;
    }
};

}  // namespace kestrava::clipboard
