// Screenshots for docs/: the bundled fonts, and several shots side by side on a grey sheet.
#pragma once

#include <QColor>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <vector>

namespace kestrava::testing_support {

inline void load_bundled_fonts() {
    for (const char* f :
         {":/assets/fonts/rubik-latin-400-normal.woff", ":/assets/fonts/rubik-latin-500-normal.woff",
          ":/assets/fonts/rubik-latin-600-normal.woff", ":/assets/fonts/rubik-latin-700-normal.woff",
          ":/assets/fonts/jetbrains-mono-latin-400-normal.woff"})
        QFontDatabase::addApplicationFont(f);
}

// False when the file could not be written.
inline bool save_side_by_side(const std::vector<QImage>& shots, const QString& path) {
    int width = 12, height = 0;
    for (const auto& s : shots) {
        width += s.width() + 12;
        height = std::max(height, s.height());
    }
    QImage sheet(width, height + 24, QImage::Format_ARGB32);
    sheet.fill(QColor("#5b5f6b"));
    QPainter p(&sheet);
    int x = 12;
    for (const auto& s : shots) {
        p.drawImage(x, 12, s);
        x += s.width() + 12;
    }
    p.end();
    return sheet.save(path);
}

}  // namespace kestrava::testing_support
