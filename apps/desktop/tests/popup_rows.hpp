// The settings window's open popup lists as a mouse meets them: their entry rows in order
// (separators are none) and a click in the middle of one.
#pragma once

#include <QTest>
#include <QWidget>

#include <cstddef>
#include <vector>

namespace kestrava::testing_support {

// Clicks entry row `row` of the popup list when it has one; the list's number of entry rows.
inline std::size_t click_popup_row(QWidget* list, std::size_t row) {
    std::vector<QWidget*> entries;
    for (auto* child : list->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->objectName() != "menu-separator") entries.push_back(child);
    if (row < entries.size()) QTest::mouseClick(entries[row], Qt::LeftButton, {}, entries[row]->rect().center());
    return entries.size();
}

}  // namespace kestrava::testing_support
