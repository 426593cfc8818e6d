// The eye button every secret field carries: shows or hides the typed secret.
#pragma once

#include <optional>
#include <string>

#include "controls/hover_button.hpp"
#include "controls/secret_input.hpp"

namespace kestrava::controls {

// What the toggle shows for an input; none while the input is empty.
struct RevealLook {
    std::string id;           // "<host>-reveal", or "reveal-password:<entity id>" without a host id
    std::string icon;         // "icons/eye.svg" while masked, "icons/eye-off.svg" while shown
    std::string tooltip_key;  // setup.showPassword / setup.hidePassword
};
[[nodiscard]] std::optional<RevealLook> reveal_look(bool empty, bool masked,
                                                    const std::optional<std::string>& host_id,
                                                    std::uint64_t entity_id);

class RevealToggle : public HoverButton {
    Q_OBJECT
  public:
    RevealToggle(SecretInput* input, std::optional<std::string> host_id, QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<RevealLook>& current() const { return look_; }
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void refresh();

    SecretInput* input_;
    std::optional<std::string> host_id_;
    std::optional<RevealLook> look_;
};

// The reveal toggle for a secret input; hidden while the input is empty.
[[nodiscard]] RevealToggle* password_field(SecretInput* input, std::optional<std::string> host_id,
                                           QWidget* parent = nullptr);

}  // namespace kestrava::controls
