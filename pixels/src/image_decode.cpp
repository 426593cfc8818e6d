// PNG through libpng's simplified reader (which reports errors as values); JPEG through
// libjpeg, whose longjmp error path is confined to a function with trivially destructible
// locals, as in the encoder.
#include "kestrava/pixels/image_decode.hpp"

#include <png.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>

namespace kestrava::pixels {

namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kJpegStart[] = {0xFF, 0xD8, 0xFF};

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    // The size test comes first, so input shorter than the prefix is turned down without reading
    // past its end.
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool within_bound(std::uint64_t width, std::uint64_t height) {
    // The product of two 32-bit sizes cannot overflow 64 bits: 8000 × 5000 gives exactly
    // 40,000,000 and passes, 8001 × 5000 does not. Sides that pass also fit the later casts to
    // int.
    return width > 0 && height > 0 && width * height <= kMaxDecodedPixels;
}

std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    if (!within_bound(image.width, image.height)) {
        // A successful begin leaves reader state allocated, so a return before the finish call has
        // to release it.
        png_image_free(&image);
        return std::nullopt;
    }
    // Set between begin and finish: it makes libpng expand grey and palette pictures to the four
    // bytes per pixel that `out` has room for.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out(static_cast<int>(image.width), static_cast<int>(image.height));
    if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

struct DecodeError {
    // Has to stay the first member, because on_decode_error casts the library's pointer to it back
    // to the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. The library expects this call not to
// return, so it jumps back into read_jpeg.
[[noreturn]] void on_decode_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<DecodeError*>(info->err)->jump, 1);
}
void no_decode_message(j_common_ptr) {}

// The picture's size first (`size_only`), then its RGBA rows into `pixels`.
bool read_jpeg(std::span<const std::uint8_t> bytes, bool size_only, int* width, int* height,
               std::uint8_t* pixels) {
    // Zeroed, so the jump path can destroy it even when jpeg_create_decompress itself fails.
    jpeg_decompress_struct info{};
    DecodeError error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = on_decode_error;
    error.base.output_message = no_decode_message;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (size_only) {
        *width = static_cast<int>(info.image_width);
        *height = static_cast<int>(info.image_height);
        jpeg_destroy_decompress(&info);
        return within_bound(info.image_width, info.image_height);
    }
    // Chosen after the header is read, which sets a default, and before the start, which fixes the
    // output layout. The library fills the alpha byte with 255.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    // `pixels` was sized from the first call's result, so rows of another size would not fit it.
    if (static_cast<int>(info.output_width) != *width || static_cast<int>(info.output_height) != *height ||
        info.output_components != 4) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    const auto stride = static_cast<std::size_t>(*width) * 4;
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

std::optional<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
    int width = 0, height = 0;
    // The bytes are parsed twice so that the vector can be allocated here, outside the function
    // that longjmp returns into.
    if (!read_jpeg(bytes, true, &width, &height, nullptr)) return std::nullopt;
    RgbaImage out(width, height);
    if (!read_jpeg(bytes, false, &width, &height, out.data.data())) return std::nullopt;
    return out;
}

}  // namespace

std::optional<RgbaImage> decode_image(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, kPngSignature)) return decode_png(bytes);
    if (starts_with(bytes, kJpegStart)) return decode_jpeg(bytes);
    return std::nullopt;
}

}  // namespace kestrava::pixels
