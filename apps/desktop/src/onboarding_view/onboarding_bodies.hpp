// The bodies of the onboarding steps, drawn from the record: the works-with chips, the browser
// rows, the AutoFill card, the invitation panel, the progress markers and the envelope art.
// Each builder makes fresh widgets; clicks go to the given callbacks. Main thread.
#pragma once

#include <QByteArray>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "onboarding/onboarding.hpp"

class QLineEdit;

namespace kestrava::onboarding_view {

[[nodiscard]] QWidget* works_with_block();
[[nodiscard]] QWidget* browser_rows(const std::vector<onboarding::BrowserEntry>& browsers,
                                    const std::vector<bridge::BrowserChoice>& paired,
                                    const std::function<void(bridge::BrowserChoice)>& install);
// The AutoFill step's card: the program's name and kinds, and the command that tries it.
[[nodiscard]] QWidget* autofill_card(const std::string& command);
// `field` is the page's own input; it is placed in the panel while the page still takes an address.
[[nodiscard]] QWidget* invite_panel(onboarding::InvitePage page, const onboarding::InviteMachine& machine,
                                    QLineEdit* field, const std::function<void()>& invite);
// The markers (accent up to `position`) and "position of total".
[[nodiscard]] QWidget* progress_row(onboarding::Progress progress);

// The envelope's text drawn at twice the art's size (1136 × 596, transparent) as PNG; none when
// the document does not parse or the drawing fails.
[[nodiscard]] std::optional<QByteArray> draw_envelope_art(const std::string& upper_text);

}  // namespace kestrava::onboarding_view
