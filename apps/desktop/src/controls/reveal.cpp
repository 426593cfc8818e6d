/*
 * Derives the eye button's look from the input's state and keeps the two in step. A click only
 * flips the input's mask; the input then emits changed, and refresh recomputes the look, the
 * visibility and the object name from it. The toggle holds the input by plain pointer without
 * owning it, so the input must be non-null and outlive the toggle.
 */
#include "controls/reveal.hpp"

#include <QPainter>

#include "controls/look.hpp"
#include "i18n/translations.hpp"

namespace kestrava::controls {

std::optional<RevealLook> reveal_look(bool empty, bool masked, const std::optional<std::string>& host_id,
                                      std::uint64_t entity_id) {
    if (empty) return std::nullopt;
    RevealLook look;
    look.id = host_id ? *host_id + "-reveal" : "reveal-password:" + std::to_string(entity_id);
    look.icon = masked ? "icons/eye.svg" : "icons/eye-off.svg";
    look.tooltip_key = masked ? "setup.showPassword" : "setup.hidePassword";
    return look;
}

RevealToggle::RevealToggle(SecretInput* input, std::optional<std::string> host_id, QWidget* parent)
    : HoverButton(parent), input_(input), host_id_(std::move(host_id)) {
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus in the input, so typing can go on.
    setFocusPolicy(Qt::NoFocus);
    connect(input_, &SecretInput::changed, this, &RevealToggle::refresh);
    connect(this, &QAbstractButton::clicked, this, [this] { input_->set_masked(!input_->masked()); });
    // No signal has arrived yet, so the first look is computed by hand.
    refresh();
}

void RevealToggle::refresh() {
    // set_masked emits changed, which runs refresh again inside this call. The input is masked by
    // then, so the inner call skips this line and the nesting stops at one level.
    if (input_->empty() && !input_->masked()) input_->set_masked(true);
    look_ = reveal_look(input_->empty(), input_->masked(), host_id_, input_->entity_id());
    setVisible(look_.has_value());
    if (look_) setObjectName(QString::fromStdString(look_->id));
    // Named also while the input is empty, for a host that shows the toggle then.
    setToolTip(QString::fromStdString(i18n::tr(look_ ? look_->tooltip_key : "setup.showPassword")));
    update();
}

void RevealToggle::paintEvent(QPaintEvent*) {
    if (!look_) return;
    const Look& lk = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(hovered() || isDown() ? lk(Ink::MutedBackground) : lk(Ink::Transparent));
    p.drawRoundedRect(rect(), 8, 8);
    // An 18 px icon in a 32 px button leaves (32 - 18) / 2 = 7 px around it.
    p.drawPixmap(7, 7, tinted_icon(look_->icon, 18, lk(Ink::SubtleForeground), devicePixelRatioF()));
}

RevealToggle* password_field(SecretInput* input, std::optional<std::string> host_id, QWidget* parent) {
    return new RevealToggle(input, std::move(host_id), parent);
}

}  // namespace kestrava::controls
