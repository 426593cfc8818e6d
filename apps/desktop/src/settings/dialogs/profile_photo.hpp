// The profile photo of the edit-profile dialog without widgets: which square of a chosen
// picture is kept, how that square becomes the small JPEG the service stores, and how a finished
// preparation lands on the dialog. The picture's reading and decoding are the view's. Pure
// functions on any thread; `apply_profile_photo` on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kestrava/pixels/rgba_image.hpp"
#include "settings/dialog_state.hpp"

namespace kestrava::settings::dialogs {

// A chosen file above this is refused before it is read.
inline constexpr std::uint64_t kMaxPhotoFileBytes = 64ull * 1024 * 1024;
// The decoder refuses a picture whose pixels would take more.
inline constexpr int kPhotoDecodeLimitMiB = 512;
// The stored photo's largest side, and its JPEG quality.
inline constexpr int kPhotoSide = 256;
inline constexpr int kPhotoQuality = 85;

struct PhotoSquare {
    int left = 0;
    int top = 0;
    int side = 0;
    friend bool operator==(const PhotoSquare&, const PhotoSquare&) = default;
};
// The centred square of a width × height picture; an odd remainder is cut from the right or the
// bottom. Side 0 when either is 0.
[[nodiscard]] PhotoSquare centre_square(int width, int height);

// The square as the JPEG the service keeps: alpha dropped without blending (transparent pixels
// keep their stored colour), reduced with Lanczos-3 to 256 × 256 when larger (never enlarged),
// baseline JFIF at quality 85 without chroma subsampling. None for an empty or non-square image
// or when encoding fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_profile_photo(pixels::RgbaImage square);

// A finished preparation: a photo replaces the chosen one and clears the error; none sets the
// error line "Use a PNG, JPEG or WebP image." and keeps any earlier photo. Applied whichever
// dialog is open, and with none (the next opening or closing empties it again).
void apply_profile_photo(DialogState& dialog, std::optional<ChosenPhoto> photo);

}  // namespace kestrava::settings::dialogs
