// The settings window's open popup lists as a mouse meets them: their entry rows in order
// (separators are none), a click in the middle of one, and every row of a menu clicked.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kestrava::testing_support {

// Clicks entry row `row` of the popup list when it has one; the list's number of entry rows.
inline std::size_t click_popup_row(QWidget* list, std::size_t row) {
    std::vector<QWidget*> entries;
    for (auto* child : list->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->objectName() != "menu-separator") entries.push_back(child);
    if (row < entries.size())
        QTest::mouseClick(entries[row], Qt::LeftButton, {}, entries[row]->rect().center());
    return entries.size();
}

// Every entry row of one menu, each clicked with the mouse in a window opened afresh for it:
// `open_menu` opens the window with the menu `menu` and gives the window, `settle` runs its
// deferred work. After each click the menu has closed. The number of rows clicked.
inline std::size_t click_every_popup_row(const QString& menu, const std::function<QWidget*()>& open_menu,
                                         const std::function<void()>& settle) {
    std::size_t rows = 1, clicked = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        QWidget* window = open_menu();
        QWidget* list = window != nullptr ? window->findChild<QWidget*>(menu) : nullptr;
        if (list == nullptr) {
            ADD_FAILURE() << "no menu " << menu.toStdString();
            break;
        }
        rows = click_popup_row(list, row);
        if (row >= rows) break;
        ++clicked;
        settle();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settle();
        EXPECT_EQ(window->findChild<QWidget*>(menu), nullptr) << "the menu closed";
    }
    return clicked;
}

}  // namespace kestrava::testing_support
