// Icon normalisation over any bytes and a content type: the result is none or a square PNG of
// one of the five sides within 8,192 bytes. Qt runs offscreen.
#include <QGuiApplication>
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "icons/normalize_icon.hpp"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "*.warning=false");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr const char* kTypes[] = {nullptr, "image/svg+xml", "image/png", "text/html",
                                             "image/x-icon"};
    const char* type = kTypes[data[0] % 5];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const auto icon =
        kestrava::icons::normalize_icon(bytes, type ? std::optional<std::string_view>(type) : std::nullopt);
    if (!icon) return 0;
    if (icon->data.size() > kestrava::icons::kMaxIconBytes) std::abort();
    const QImage back = QImage::fromData(icon->data.data(), static_cast<int>(icon->data.size()), "PNG");
    if (back.isNull() || back.width() != back.height()) std::abort();
    if (back.width() != 128 && back.width() != 96 && back.width() != 64 && back.width() != 48 &&
        back.width() != 32)
        std::abort();
    return 0;
}
