// The chosen file is refused by its size before a byte is read, then by its signature; the
// decoder never guesses a format from the name or from weak content matches.
#include "settings_view/profile_photo.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cstring>

#include "settings/dialogs/profile_photo.hpp"
#include "settings/spaces_store.hpp"

namespace kestrava::settings_view {

namespace {

// The format named by the content's signature; null for any other content.
const char* photo_format(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return "png";
    if (bytes.startsWith("\xff\xd8\xff")) return "jpeg";
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") return "webp";
    return nullptr;
}

std::optional<QByteArray> read_bounded(const QString& path) {
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || std::uint64_t(info.size()) > settings::dialogs::kMaxPhotoFileBytes)
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A file that grew since it was measured is still read no further than the bound.
    QByteArray bytes = file.read(qint64(settings::dialogs::kMaxPhotoFileBytes) + 1);
    if (std::uint64_t(bytes.size()) > settings::dialogs::kMaxPhotoFileBytes) return std::nullopt;
    return bytes;
}

pixels::RgbaImage rgba_of(const QImage& rgba8888) {
    pixels::RgbaImage out(rgba8888.width(), rgba8888.height());
    const auto row_bytes = std::size_t(out.width) * 4;
    for (int y = 0; y < out.height; ++y) std::memcpy(out.pixel(0, y), rgba8888.constScanLine(y), row_bytes);
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> prepare_profile_photo(const QString& path) {
    auto bytes = read_bounded(path);
    if (!bytes) return std::nullopt;
    const char* format = photo_format(*bytes);
    if (format == nullptr) return std::nullopt;
    QBuffer buffer(&*bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(settings::dialogs::kPhotoDecodeLimitMiB);
    QImage picture = reader.read();
    buffer.close();
    bytes.reset();
    if (picture.isNull()) return std::nullopt;
    const auto square = settings::dialogs::centre_square(picture.width(), picture.height());
    if (square.side == 0) return std::nullopt;
    // Straight alpha, so a transparent pixel keeps the colour it stores.
    QImage kept = picture.copy(square.left, square.top, square.side, square.side)
                      .convertToFormat(QImage::Format_RGBA8888);
    picture = QImage();
    if (kept.isNull()) return std::nullopt;
    return settings::dialogs::encode_profile_photo(rgba_of(kept));
}

std::optional<settings::ChosenPhoto> chosen_photo_of(std::vector<std::uint8_t> bytes) {
    auto image = settings::stores::avatar_image(bytes);
    if (!image) return std::nullopt;
    settings::ChosenPhoto photo;
    photo.bytes = std::move(bytes);
    photo.preview =
        std::make_shared<const settings_view::PhotoPreview>(settings_view::PhotoPreview{std::move(*image)});
    return photo;
}

}  // namespace kestrava::settings_view
