// Lazy, capped icon decoding and the reuse of images across reloads.
#include "command/icon_images.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QXmlStreamReader>

namespace kestrava::command {
namespace {

// SVG that names anything outside itself (a file, a web address, an entity) is refused: only
// "#fragment" and data: references may stay.
bool svg_is_self_contained(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::DTD:
            case QXmlStreamReader::EntityReference:
                return false;
            case QXmlStreamReader::ProcessingInstruction:
                if (xml.processingInstructionTarget() == u"xml-stylesheet") return false;
                break;
            case QXmlStreamReader::StartElement:
                for (const auto& attr : xml.attributes()) {
                    const auto value = attr.value().trimmed();
                    if (attr.name() == u"href" && !value.startsWith(u'#') && !value.startsWith(u"data:"))
                        return false;
                    if (value.contains(u"url(") && !value.contains(u"url(#")) return false;
                }
                if (xml.name() == u"style") {
                    const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                    if (text.contains(u"url(") || text.contains(u"@import")) return false;
                }
                break;
            default:
                break;
        }
    }
    return !xml.hasError();
}

QImage decode_svg(const QByteArray& bytes) {
    if (!svg_is_self_contained(bytes)) return {};
    QSvgRenderer renderer(bytes);
    if (!renderer.isValid()) return {};
    QImage image(kSvgIconSide, kSvgIconSide, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

QImage decode_raster(const QByteArray& bytes, const char* format) {
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    if (!reader.canRead()) return {};
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxIconPixels) return {};
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

}  // namespace

std::optional<IconFormat> icon_format(std::string_view media_type) noexcept {
    if (media_type == "image/png") return IconFormat::Png;
    if (media_type == "image/jpeg") return IconFormat::Jpeg;
    if (media_type == "image/webp") return IconFormat::Webp;
    if (media_type == "image/svg+xml") return IconFormat::Svg;
    return std::nullopt;
}

QImage decode_icon(IconFormat format, const QByteArray& bytes) {
    switch (format) {
        case IconFormat::Png:
            return decode_raster(bytes, "png");
        case IconFormat::Jpeg:
            return decode_raster(bytes, "jpeg");
        case IconFormat::Webp:
            return decode_raster(bytes, "webp");
        case IconFormat::Svg:
            return decode_svg(bytes);
    }
    return {};
}

const QImage& IconImage::image() const {
    if (!decoded_) {
        image_ = decode_icon(format_, bytes_);
        decoded_ = true;
    }
    return image_;
}

std::shared_ptr<IconImage> icon_image(IconImages& current, const IconImages& previous,
                                      const vault::SiteIcon& icon) {
    const auto format = icon_format(icon.media_type);
    if (!format) return nullptr;
    const auto same_bytes = [&](const IconImage& image) {
        const QByteArray& b = image.bytes();
        return image.format() == *format && static_cast<std::size_t>(b.size()) == icon.data.size() &&
               std::equal(icon.data.begin(), icon.data.end(),
                          reinterpret_cast<const std::uint8_t*>(b.constData()));
    };
    // Another device fetches a site's icon again at each edit of an item: the same bytes under a
    // new time. Any image of the site with those bytes is shared, or a busy account followed for
    // long would keep one copy of the bytes, and later of the pixels, per item edited.
    const auto same = [&](const IconImages& cache) -> std::shared_ptr<IconImage> {
        if (const auto it = cache.find(IconKey{icon.site, icon.fetched_at});
            it != cache.end() && same_bytes(*it->second))
            return it->second;
        for (auto it = cache.lower_bound(IconKey{icon.site, std::nullopt});
             it != cache.end() && it->first.first == icon.site; ++it)
            if (same_bytes(*it->second)) return it->second;
        return nullptr;
    };
    // One key per image in `current`, so that an image no entry holds any more is the map's alone.
    if (auto image = same(current)) return image;
    std::shared_ptr<IconImage> image = same(previous);
    if (!image)
        image = std::make_shared<IconImage>(
            *format,
            QByteArray(reinterpret_cast<const char*>(icon.data.data()), qsizetype(icon.data.size())));
    current[IconKey{icon.site, icon.fetched_at}] = image;
    return image;
}

}  // namespace kestrava::command
