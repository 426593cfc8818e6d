// A page's main action as it is drawn: its face alone (no window background behind it), at rest,
// under the pointer or held down, and the checks that it is the filled button.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

#include "controls/look.hpp"

namespace kestrava::testing_support {

// The pointer comes or goes as Qt tells a widget: an enter or a leave event.
inline QImage button_face(QWidget& button, bool under_mouse = false, bool down = false) {
    if (under_mouse) {
        const QPointF at = QRectF(button.rect()).center();
        QEnterEvent enter(at, at, button.mapToGlobal(at));
        QApplication::sendEvent(&button, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
    }
    if (auto* b = qobject_cast<QAbstractButton*>(&button)) b->setDown(down);
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    if (auto* b = qobject_cast<QAbstractButton*>(&button)) b->setDown(false);
    return image;
}

inline int colour_distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// 36 px high, its corners rounded at 12 px and left clear, `fill` at both ends of its face and a
// label in the key's foreground between them, 14 px in from either side at least.
inline void expect_filled_face(const QImage& face, controls::Ink fill) {
    const auto& lk = controls::look();
    ASSERT_EQ(face.height(), 36);
    const int w = face.width();
    for (const QPoint at : {QPoint(8, 18), QPoint(w - 9, 18), QPoint(w / 2, 0), QPoint(0, 18)}) {
        SCOPED_TRACE(testing::Message() << "at " << at.x() << "," << at.y());
        EXPECT_EQ(face.pixelColor(at).rgba(), lk(fill).rgba());
    }
    // A 12 px corner leaves the pixel two in from the corner clear (an 8 px one would cover it).
    for (const QPoint at : {QPoint(0, 0), QPoint(2, 2), QPoint(w - 3, 2), QPoint(2, 33), QPoint(w - 3, 33)}) {
        SCOPED_TRACE(testing::Message() << "corner " << at.x() << "," << at.y());
        EXPECT_EQ(face.pixelColor(at).alpha(), 0);
    }
    int first = w, last = -1;
    for (int y = 0; y < face.height(); ++y) {
        for (int x = 0; x < w; ++x) {
            if (colour_distance(face.pixelColor(x, y), lk(controls::Ink::KeyForeground)) > 60) continue;
            first = std::min(first, x);
            last = std::max(last, x);
        }
    }
    ASSERT_GE(last, 0) << "no label in the key's foreground";
    EXPECT_GE(first, 14);
    EXPECT_LE(last, w - 15);
}

inline void expect_filled_button(QWidget* button) {
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->height(), 36);
    expect_filled_face(button_face(*button), controls::Ink::Key);
}

}  // namespace kestrava::testing_support
