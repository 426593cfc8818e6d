// libjpeg reports errors by longjmp, so the function that sets the jump point holds only
// trivially destructible locals; the pixel rows live in the caller.
#include "kestrava/pixels/jpeg_encode.hpp"

#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>

namespace kestrava::pixels {

namespace {

struct EncodeError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void on_encode_error(j_common_ptr info) {
    std::longjmp(reinterpret_cast<EncodeError*>(info->err)->jump, 1);
}
void no_encode_message(j_common_ptr) {}

// True when the whole image went into the library's buffer (freed by the caller either way).
bool write_jpeg(const std::uint8_t* rgb, int width, int height, int quality, unsigned char** buffer,
                unsigned long* size) {
    jpeg_compress_struct info{};
    EncodeError error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = on_encode_error;
    error.base.output_message = no_encode_message;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Baseline tables: each entry scaled for the quality, kept within 1 to 255.
    jpeg_set_quality(&info, quality, TRUE);
    for (int c = 0; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    info.optimize_coding = FALSE;
    jpeg_start_compress(&info, TRUE);
    const auto stride = static_cast<std::size_t>(width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality) {
    if (image.empty() || quality < 1 || quality > 100 ||
        image.data.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return std::nullopt;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
    for (std::size_t i = 0, o = 0; i < image.data.size(); i += 4, o += 3) {
        rgb[o] = image.data[i];
        rgb[o + 1] = image.data[i + 1];
        rgb[o + 2] = image.data[i + 2];
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    const bool written = write_jpeg(rgb.data(), image.width, image.height, quality, &buffer, &size);
    std::optional<std::vector<std::uint8_t>> out;
    if (written && buffer != nullptr) out.emplace(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace kestrava::pixels
