// The application's asset source: images by path ("icons/eye.svg", "flags/br.png"), served
// from the program's resources.
#pragma once

#include <QByteArray>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrava::assets {

// Bytes of an icon after stroke normalisation (stroke-width="2" -> "2.25").
[[nodiscard]] QByteArray normalise_strokes(const QByteArray& svg);

class BuiltInAssets {
  public:
    // Asks the widget kit's own icon set for a path the application does not serve.
    using KitSource = std::function<std::optional<QByteArray>(std::string_view path)>;

    BuiltInAssets() = default;
    BuiltInAssets(KitSource kit, std::vector<std::string> kit_paths)
        : kit_(std::move(kit)), kit_paths_(std::move(kit_paths)) {}

    // The bytes of a path, or nothing when no source has it.
    [[nodiscard]] std::optional<QByteArray> load(std::string_view path) const;
    // Every loadable path that starts with the prefix, sorted by bytes, without duplicates.
    [[nodiscard]] std::vector<std::string> list(std::string_view prefix) const;

    // The paths of each kind of content.
    [[nodiscard]] static const std::vector<std::string>& table_paths();
    [[nodiscard]] static const std::vector<std::string>& own_icon_paths();
    [[nodiscard]] static const std::vector<std::string>& flag_codes();  // upper case, table order

  private:
    KitSource kit_;
    std::vector<std::string> kit_paths_;
};

}  // namespace kestrava::assets
