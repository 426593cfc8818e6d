// The profile photo's square, its JPEG and its landing on the dialog.
#include "settings/dialogs/profile_photo.hpp"

#include <algorithm>

#include "i18n/translations.hpp"
#include "kestrava/pixels/jpeg_encode.hpp"
#include "kestrava/pixels/lanczos.hpp"

namespace kestrava::settings::dialogs {

PhotoSquare centre_square(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const int side = std::min(width, height);
    return {(width - side) / 2, (height - side) / 2, side};
}

std::optional<std::vector<std::uint8_t>> encode_profile_photo(pixels::RgbaImage square) {
    if (square.empty() || square.width != square.height) return std::nullopt;
    // Opaque before resampling, so the filter mixes the stored colours rather than none.
    for (std::size_t i = 3; i < square.data.size(); i += 4) square.data[i] = 255;
    if (square.width > kPhotoSide) square = pixels::resize_lanczos3(square, kPhotoSide, kPhotoSide);
    return pixels::encode_jpeg(square, kPhotoQuality);
}

void apply_profile_photo(DialogState& dialog, std::optional<ChosenPhoto> photo) {
    if (!photo) {
        set_dialog_error(dialog, DialogError::general(i18n::tr("errors.invalidAvatar")));
        return;
    }
    dialog.chosen_photo = std::move(photo);
    set_dialog_error(dialog, {});
}

}  // namespace kestrava::settings::dialogs
