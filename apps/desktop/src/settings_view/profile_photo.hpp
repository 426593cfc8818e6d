// The profile photo chosen in the edit-profile dialog: reading and decoding the file on a
// worker (the file's size and the decoded pixels bounded, the format taken from the content),
// and the preview the dialog draws.
#pragma once

#include <QImage>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "settings/dialog_state.hpp"

namespace kestrava::settings_view {

// The decoded JPEG that the dialog's avatar shows.
struct PhotoPreview {
    QImage image;
};

}  // namespace kestrava::settings_view

namespace kestrava::settings_view {

// The JPEG of the chosen file's centred square (see `encode_profile_photo`); none when the file
// cannot be read, is above 64 MiB (refused unread), is not a PNG, JPEG or WebP by its first
// bytes, does not decode within 512 MiB of pixels or is empty. Writes nothing anywhere. Any
// thread; it touches no window.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> prepare_profile_photo(const QString& path);

// The photo of prepared bytes with its preview; none when they do not decode.
[[nodiscard]] std::optional<settings::ChosenPhoto> chosen_photo_of(std::vector<std::uint8_t> bytes);

}  // namespace kestrava::settings_view
