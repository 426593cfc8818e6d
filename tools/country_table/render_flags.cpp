// Renders the 4:3 flag drawings of the flag-icons package as 48 x 36 PNGs: one argument pair
// per flag, the source SVG and the PNG to write. Run through tools/country_table/generate.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    int failures = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        QSvgRenderer svg(QString::fromLocal8Bit(argv[i]));
        if (!svg.isValid()) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            ++failures;
            continue;
        }
        QImage image(48, 36, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        svg.setAspectRatioMode(Qt::IgnoreAspectRatio);
        svg.render(&painter, QRectF(0, 0, 48, 36));
        painter.end();
        if (!image.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", argv[i + 1]);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
