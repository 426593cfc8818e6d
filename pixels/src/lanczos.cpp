// Weights are computed once per output column and row; each pass runs over float rows.
#include "kestrava/pixels/lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrava::pixels {

namespace {

constexpr double kWindow = 3.0;

std::uint8_t to_byte(float v) {
    // The filter has negative lobes, so sums near a sharp edge can fall below 0 or rise above 255;
    // they are clamped before the narrowing cast, which would otherwise wrap.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

double sinc(double x) {
    // The limit at zero, where the formula below would divide 0 by 0.
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos3(double x) {
    if (x <= -kWindow || x >= kWindow) return 0.0;
    return sinc(x) * sinc(x / kWindow);
}

// For each output index: the first input index and the normalised weights of its window.
struct Contributions {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `stride` per output index
    int stride = 0;
};

// Maps each output pixel's centre back to the input and weighs the input pixels around it. Both
// sizes must be at least 1. For 200 to 80 the scale is 0.4, the filter is stretched 2.5 times, it
// reaches 7.5 input pixels to each side and the stride is 16.
Contributions contributions(int in_size, int out_size) {
    const double scale = static_cast<double>(out_size) / in_size;
    const double support_scale = scale < 1.0 ? 1.0 / scale : 1.0;
    const double support = kWindow * support_scale;
    Contributions c;
    c.stride = static_cast<int>(std::ceil(support * 2)) + 1;
    c.first.resize(static_cast<std::size_t>(out_size));
    c.count.resize(static_cast<std::size_t>(out_size));
    c.weights.assign(static_cast<std::size_t>(out_size) * static_cast<std::size_t>(c.stride), 0.0f);
    for (int o = 0; o < out_size; ++o) {
        // Pixel centres lie at half positions. With scale 0.4, output 0 is centred at 1.25, so its
        // window runs from -7 to 9 and is cut to 0 to 9 by the clamps below.
        const double centre = (o + 0.5) / scale;
        int lo = static_cast<int>(std::floor(centre - support));
        int hi = static_cast<int>(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, in_size);
        double sum = 0.0;
        std::vector<double> w;
        for (int i = lo; i < hi; ++i) {
            const double v = lanczos3((i + 0.5 - centre) / support_scale);
            w.push_back(v);
            sum += v;
        }
        // Trim zero weights at both ends so each window stays within the stride.
        int start = 0, end = static_cast<int>(w.size());
        while (start < end && w[static_cast<std::size_t>(start)] == 0.0) ++start;
        while (end > start && w[static_cast<std::size_t>(end - 1)] == 0.0) --end;
        // A window longer than the stride would write into the weights of the next output index.
        if (end - start > c.stride) end = start + c.stride;
        // Keeps the division below defined when the weights add up to nothing.
        if (sum == 0.0) sum = 1.0;
        c.first[static_cast<std::size_t>(o)] = lo + start;
        c.count[static_cast<std::size_t>(o)] = end - start;
        for (int k = start; k < end; ++k) {
            // Dividing by the sum makes the weights add up to 1, also where the image edge cut the
            // window, so an even colour stays even and borders do not darken.
            c.weights[static_cast<std::size_t>(o) * static_cast<std::size_t>(c.stride) +
                      static_cast<std::size_t>(k - start)] =
                static_cast<float>(w[static_cast<std::size_t>(k)] / sum);
        }
    }
    return c;
}

// Averages kx × ky blocks (premultiplied, so transparent pixels lend no colour); a partial
// block at the right or bottom edge averages what it holds.
RgbaImage box_reduce(const RgbaImage& image, int kx, int ky) {
    // Rounded up so that the remainder gets its own block: width 10 with kx 4 gives 3 blocks, the
    // last holding 2 columns.
    const int out_w = (image.width + kx - 1) / kx;
    const int out_h = (image.height + ky - 1) / ky;
    RgbaImage out(out_w, out_h);
    // Five sums per block of the current output row: red, green and blue times alpha, then alpha,
    // then the pixel count.
    std::vector<float> acc(static_cast<std::size_t>(out_w) * 5);
    for (int oy = 0; oy < out_h; ++oy) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const int y_end = std::min(image.height, (oy + 1) * ky);
        for (int y = oy * ky; y < y_end; ++y) {
            const std::uint8_t* row = image.pixel(0, y);
            for (int x = 0; x < image.width; ++x) {
                float* a = acc.data() + static_cast<std::size_t>(x / kx) * 5;
                const float alpha = row[x * 4 + 3];
                a[0] += row[x * 4] * alpha;
                a[1] += row[x * 4 + 1] * alpha;
                a[2] += row[x * 4 + 2] * alpha;
                a[3] += alpha;
                a[4] += 1.0f;
            }
        }
        std::uint8_t* dst = out.pixel(0, oy);
        for (int ox = 0; ox < out_w; ++ox) {
            const float* a = acc.data() + static_cast<std::size_t>(ox) * 5;
            // Alpha is averaged over the pixel count, which is at least 1 because each block holds
            // a pixel.
            dst[ox * 4 + 3] = to_byte(a[3] / a[4]);
            // A wholly transparent block keeps the zero colour it was constructed with, and the
            // divisions by the alpha sum are skipped.
            if (a[3] <= 0.0f) continue;
            // Colour is divided by the alpha sum, not the count. An opaque red pixel beside a
            // transparent green one gives red 255, green 0 and alpha 128.
            dst[ox * 4] = to_byte(a[0] / a[3]);
            dst[ox * 4 + 1] = to_byte(a[1] / a[3]);
            dst[ox * 4 + 2] = to_byte(a[2] / a[3]);
        }
    }
    return out;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& original, int width, int height) {
    if (original.empty() || width < 1 || height < 1) return {};
    // Large reductions first average whole blocks down to at least twice the target, as
    // Pillow's reducing gap does: the result is the same to the eye at a fraction of the work.
    const int kx = std::max(1, original.width / width / 2);
    // Each axis is reduced on its own. 1000 to 100 gives a factor of 5 and leaves 200; 399 to 100
    // gives 3 / 2 = 1 and leaves the axis alone, as does any enlargement.
    const int ky = std::max(1, original.height / height / 2);
    const RgbaImage reduced = kx > 1 || ky > 1 ? box_reduce(original, kx, ky) : RgbaImage();
    // A reference, so an image that needs no reduction is not copied; `reduced` has to outlive it.
    const RgbaImage& image = kx > 1 || ky > 1 ? reduced : original;
    const int in_w = image.width, in_h = image.height;
    // Premultiplied floats.
    std::vector<float> src(static_cast<std::size_t>(in_w) * in_h * 4);
    for (std::size_t i = 0; i < src.size(); i += 4) {
        // Colours are scaled by alpha as 0 to 1, while the alpha channel itself stays on 0 to 255.
        // The way back at the end depends on this difference.
        const float a = image.data[i + 3] / 255.0f;
        src[i] = image.data[i] * a;
        src[i + 1] = image.data[i + 1] * a;
        src[i + 2] = image.data[i + 2] * a;
        src[i + 3] = image.data[i + 3];
    }
    // Horizontal pass: in_h rows of `width`.
    const Contributions cx = contributions(in_w, width);
    // Already at the target width but still at the input height, since the second pass shrinks or
    // stretches the rows.
    std::vector<float> mid(static_cast<std::size_t>(width) * in_h * 4);
    for (int y = 0; y < in_h; ++y) {
        const float* row = src.data() + static_cast<std::size_t>(y) * in_w * 4;
        float* out = mid.data() + static_cast<std::size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const float* w = cx.weights.data() + static_cast<std::size_t>(x) * cx.stride;
            const float* p = row + static_cast<std::size_t>(cx.first[static_cast<std::size_t>(x)]) * 4;
            float r = 0, g = 0, b = 0, a = 0;
            for (int k = 0; k < cx.count[static_cast<std::size_t>(x)]; ++k, p += 4) {
                r += p[0] * w[k];
                g += p[1] * w[k];
                b += p[2] * w[k];
                a += p[3] * w[k];
            }
            // Stored without rounding or clamping: negative and overshooting values must reach the
            // second pass intact.
            out[x * 4] = r;
            out[x * 4 + 1] = g;
            out[x * 4 + 2] = b;
            out[x * 4 + 3] = a;
        }
    }
    // Vertical pass, then back to straight alpha.
    const Contributions cy = contributions(in_h, height);
    RgbaImage result(width, height);
    std::vector<float> acc(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        // Whole rows are added up with one weight each, so memory is read in order instead of down
        // each column.
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = cy.weights.data() + static_cast<std::size_t>(y) * cy.stride;
        for (int k = 0; k < cy.count[static_cast<std::size_t>(y)]; ++k) {
            const float* row =
                mid.data() + static_cast<std::size_t>(cy.first[static_cast<std::size_t>(y)] + k) * width * 4;
            const float wk = w[k];
            for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += row[i] * wk;
        }
        std::uint8_t* out = result.pixel(0, y);
        for (int x = 0; x < width; ++x) {
            const float* p = acc.data() + static_cast<std::size_t>(x) * 4;
            // The rounded alpha decides: anything below 0.5 becomes fully transparent and gets
            // zero colour, as there is no meaningful colour to recover.
            const std::uint8_t a = to_byte(p[3]);
            out[x * 4 + 3] = a;
            if (a == 0) {
                out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = 0;
                continue;
            }
            // Back from premultiplied: the colour over the alpha, on the 0..255 scale.
            const float inv = 255.0f / std::max(p[3], 1e-3f);
            out[x * 4] = to_byte(p[0] * inv);
            out[x * 4 + 1] = to_byte(p[1] * inv);
            out[x * 4 + 2] = to_byte(p[2] * inv);
        }
    }
    return result;
}

}  // namespace kestrava::pixels
