// The reader's format is set from the magic bytes and never guessed again from the content.
#include "icons/icon_decode.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <cmath>

#include "icons/svg_prepass.hpp"

namespace kestrava::icons {

namespace {

// These are the format names Qt's image handlers go by. If no handler for the name is installed,
// `canRead` fails in `decode_bitmap` and the icon is dropped.
const char* format_name(BitmapFormat f) {
    switch (f) {
        case BitmapFormat::Png:
            return "png";
        case BitmapFormat::Jpeg:
            return "jpeg";
        case BitmapFormat::Gif:
            return "gif";
        case BitmapFormat::Webp:
            return "webp";
        case BitmapFormat::Ico:
            return "ico";
    }
    return "png";
}

// Also rejects Qt's invalid size, whose sides are -1. The upper limit itself is allowed.
bool side_ok(const QSize& s) {
    return s.width() > 0 && s.height() > 0 && s.width() <= kMaxDecodedSide && s.height() <= kMaxDecodedSide;
}

// Converts in place where Qt can and appends the rows to an empty buffer: a large icon is
// otherwise copied, zero-filled and copied again, and on a busy machine each fresh page costs.
pixels::RgbaImage to_rgba(QImage image) {
    // The SVG path passes premultiplied pixels; this conversion also divides the alpha back out,
    // so both decoders return straight RGBA.
    image.convertTo(QImage::Format_RGBA8888);
    pixels::RgbaImage out;
    out.width = image.width();
    out.height = image.height();
    const auto row_bytes = static_cast<std::size_t>(image.width()) * 4;
    out.data.reserve(row_bytes * static_cast<std::size_t>(image.height()));
    // Copying row by row packs the output at exactly width times 4 bytes a row, whatever the
    // stride of the image.
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        out.data.insert(out.data.end(), row, row + row_bytes);
    }
    return out;
}

// Borrows the bytes without copying, so they must outlive the array and everything that reads
// through it.
QByteArray view_of(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<qsizetype>(bytes.size()));
}

// True when the root element declares a width or height of 0 (or less): Qt's renderer would
// take its default size instead, but a document of no size draws nothing.
bool declares_no_size(const QByteArray& document) {
    QXmlStreamReader reader(document);
    while (!reader.atEnd()) {
        // Skips the prolog, comments and doctype up to the root element; only that element is
        // examined. A document that breaks off before it ends the loop and counts as having a
        // size.
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        for (const char* name : {"width", "height"}) {
            const QStringView value = reader.attributes().value(QLatin1String(name)).trimmed();
            if (value.isEmpty()) continue;
            // Takes the leading number and ignores the unit: "0px" gives 0 and counts as no size,
            // "24px" gives 24. A value such as "auto" leaves an empty prefix, which fails to
            // convert and is ignored.
            qsizetype end = 0;
            while (end < value.size() &&
                   (value[end].isDigit() || value[end] == u'.' || value[end] == u'-' || value[end] == u'+'))
                ++end;
            bool ok = false;
            const double number = value.first(end).toDouble(&ok);
            if (ok && number <= 0) return true;
        }
        return false;
    }
    return false;
}

}  // namespace

std::optional<pixels::RgbaImage> decode_bitmap(std::span<const std::uint8_t> bytes, BitmapFormat format) {
    QByteArray data = view_of(bytes);
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer, format_name(format));
    reader.setAutoDetectImageFormat(false);
    reader.setAllocationLimit(kDecoderMemoryMiB);
    if (!reader.canRead()) return std::nullopt;
    if (format == BitmapFormat::Ico) {
        int best = -1;
        qint64 best_area = -1;
        // An ICO holds several images and the one of largest area is taken: of 16x16, 48x48 and
        // 32x32 that is index 1. Among equals the first stays.
        for (int i = 0; i < reader.imageCount(); ++i) {
            if (!reader.jumpToImage(i)) break;
            const QSize s = reader.size();
            const qint64 area = qint64(s.width()) * s.height();
            if (area > best_area) {
                best = i;
                best_area = area;
            }
        }
        // The loop leaves the reader on the last image it visited, so it has to go back to the
        // chosen one.
        if (best < 0 || !reader.jumpToImage(best)) return std::nullopt;
    }
    // Refuses an oversized image from its header, before its pixels are decoded. Where the size is
    // not known in advance, the check after the read covers it.
    if (const QSize s = reader.size(); s.isValid() && !side_ok(s)) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || !side_ok(image.size())) return std::nullopt;
    return to_rgba(std::move(image));
}

std::optional<pixels::RgbaImage> render_svg(std::span<const std::uint8_t> bytes) {
    // Sizing and drawing below use only the document the prepass returns, never the raw bytes.
    const auto cleaned = svg_prepass(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    if (!cleaned || declares_no_size(*cleaned)) return std::nullopt;
    QSvgRenderer renderer(*cleaned);
    if (!renderer.isValid()) return std::nullopt;
    const QSize size = renderer.defaultSize();
    const double w = size.width(), h = size.height();
    // Scales the longer side to `kSvgRenderSide` and keeps the proportions: a 200x100 drawing
    // comes out at full width and half height. A 0x0 size makes the scale infinite, which the next
    // check rejects.
    const double scale = kSvgRenderSide / std::max(w, h);
    if (!std::isfinite(scale) || scale <= 0) return std::nullopt;
    // The lower bound keeps one pixel for a very thin drawing whose short side rounds to 0.
    const int out_w = std::clamp(static_cast<int>(std::lround(w * scale)), 1, kSvgRenderSide);
    const int out_h = std::clamp(static_cast<int>(std::lround(h * scale)), 1, kSvgRenderSide);
    QImage raster(out_w, out_h, QImage::Format_ARGB32_Premultiplied);
    if (raster.isNull()) return std::nullopt;
    // A new `QImage` holds uninitialised memory, which would show wherever the drawing leaves
    // gaps.
    raster.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the raster is moved away; a painter must not
        // outlive the image it paints on.
        QPainter painter(&raster);
        renderer.render(&painter, QRectF(0, 0, w * scale, h * scale));
    }
    return to_rgba(std::move(raster));
}

}  // namespace kestrava::icons
