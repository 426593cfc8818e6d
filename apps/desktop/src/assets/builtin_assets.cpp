// Lookup order: fixed table, flags, derived icons, own icons, then the kit's icon set.
#include "assets/builtin_assets.hpp"

#include <QDir>
#include <QFile>
#include <algorithm>

namespace kestrava::assets {

namespace {

constexpr std::string_view kRoot = ":/assets/";

// The path is relative to the assets root. Both views are passed with their lengths because a
// string_view need not end in a null byte. An entry that cannot be opened gives nullopt, while an
// empty one gives empty bytes.
std::optional<QByteArray> read_resource(std::string_view relative) {
    QFile file(QString::fromUtf8(kRoot.data(), qsizetype(kRoot.size())) +
               QString::fromUtf8(relative.data(), qsizetype(relative.size())));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

// Names come back without the folder, sorted by name, and subfolders are not searched. A folder
// that does not exist gives an empty list.
std::vector<std::string> resource_entries(const char* folder, const char* pattern) {
    QDir dir(QString(":/assets/") + folder);
    std::vector<std::string> out;
    for (const QString& name : dir.entryList({pattern}, QDir::Files, QDir::Name))
        out.push_back(name.toStdString());
    return out;
}

struct Derived {
    std::string_view path;
    std::string_view base;
    bool fill;  // stroke normalisation then filled; otherwise the bold stroke
};
constexpr Derived kDerived[] = {
    {"icons/pin-filled.svg", "icons/pin.svg", true},
    {"icons/star-filled.svg", "icons/star.svg", true},
    {"icons/check-bold.svg", "icons/check.svg", false},
};

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string lower_ascii(std::string s) {
    for (char& c : s) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    return s;
}

}  // namespace

// A plain text match, so only the exact double-quoted attribute changes: stroke-width="1.5" stays
// as it is. Running it twice is harmless, since "2.25" no longer matches.
QByteArray normalise_strokes(const QByteArray& svg) {
    QString text = QString::fromUtf8(svg);
    text.replace(QStringLiteral("stroke-width=\"2\""), QStringLiteral("stroke-width=\"2.25\""));
    return text.toUtf8();
}

const std::vector<std::string>& BuiltInAssets::table_paths() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (const char* folder : {"brand", "kinds", "illustrations", "browsers", "card-brands"}) {
            for (const auto& name : resource_entries(folder, "*.*"))
                out.push_back(std::string(folder) + "/" + name);
        }
        return out;
    }();
    return paths;
}

const std::vector<std::string>& BuiltInAssets::own_icon_paths() {
    static const std::vector<std::string> paths = [] {
        std::vector<std::string> out;
        for (const auto& name : resource_entries("icons", "*.svg")) out.push_back("icons/" + name);
        return out;
    }();
    return paths;
}

const std::vector<std::string>& BuiltInAssets::flag_codes() {
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> out;
        for (const auto& name : resource_entries("flags", "*.png")) {
            // Drops the four characters of ".png": "br.png" becomes "br", then "BR" below.
            std::string code = name.substr(0, name.size() - 4);
            for (char& c : code) c = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
            out.push_back(code);
        }
        return out;
    }();
    return codes;
}

std::optional<QByteArray> BuiltInAssets::load(std::string_view path) const {
    const auto& table = table_paths();
    // These bytes go out unchanged, with no stroke normalisation, and a match ends the lookup even
    // if the read fails.
    if (std::find(table.begin(), table.end(), path) != table.end()) return read_resource(path);

    // 10 is the 6 characters of "flags/" plus the 4 of ".png", which keeps the length below from
    // wrapping. For "flags/br.png", 12 characters, the code is the 2 characters from position 6.
    if (path.size() >= 10 && path.starts_with("flags/") && path.ends_with(".png")) {
        const std::string_view code = path.substr(6, path.size() - 10);
        for (const auto& c : flag_codes()) {
            // Only the code ignores case: "flags/BR.png" reads flags/br.png, but "Flags/br.png"
            // does not get this far.
            if (iequals_ascii(c, code)) return read_resource("flags/" + lower_ascii(c) + ".png");
        }
    }

    const auto& icons = own_icon_paths();
    for (const auto& d : kDerived) {
        if (d.path != path) continue;
        // Leaving the loop, not the function, lets the path still be found among the own icons or
        // in the kit.
        if (std::find(icons.begin(), icons.end(), d.base) == icons.end()) break;
        auto base = read_resource(d.base);
        if (!base) break;
        if (d.fill) {
            QByteArray out = normalise_strokes(*base);
            out.replace("fill=\"none\"", "fill=\"currentColor\"");
            return out;
        }
        // Starts from the raw bytes: after normalisation the width would read "2.25" and the
        // replacement by "3" would find nothing.
        QByteArray out = *base;
        out.replace("stroke-width=\"2\"", "stroke-width=\"3\"");
        return out;
    }

    if (std::find(icons.begin(), icons.end(), path) != icons.end()) {
        // If the read fails, control falls through to the kit.
        if (auto bytes = read_resource(path)) return normalise_strokes(*bytes);
    }

    // Calling an empty std::function throws, and a default-constructed object has no kit source.
    if (kit_) return kit_(path);
    return std::nullopt;
}

std::vector<std::string> BuiltInAssets::list(std::string_view prefix) const {
    std::vector<std::string> out;
    const auto add = [&](const std::string& p) {
        if (std::string_view(p).starts_with(prefix)) out.push_back(p);
    };
    for (const auto& p : kit_paths_) add(p);
    for (const auto& p : own_icon_paths()) add(p);
    for (const auto& c : flag_codes()) add("flags/" + lower_ascii(c) + ".png");
    for (const auto& d : kDerived) add(std::string(d.path));
    for (const auto& p : table_paths()) add(p);
    // Several sources may name the same path, and std::unique removes only adjacent duplicates, so
    // the sort has to come first. It also makes the order of the loops above irrelevant.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace kestrava::assets
