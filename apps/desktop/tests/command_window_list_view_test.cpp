// The result list on screen: only the rows near the viewport are painted, from the fixed
// heights, and no row is asked its size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include "command_test_support.hpp"
#include "command_view/result_model.hpp"
#include "command_view/result_view.hpp"

namespace kestrava::command_view {
namespace {

using namespace testing_support;
using command::ResultRow;

// Records what the view asks of its delegate.
class CountingDelegate : public RowDelegate {
  public:
    using RowDelegate::RowDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painted.push_back(index.row());
        if (option.state & QStyle::State_Selected) selected.push_back(index.row());
        RowDelegate::paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++size_asked;
        return RowDelegate::sizeHint(option, index);
    }
    mutable std::vector<int> painted;
    mutable std::vector<int> selected;
    mutable int size_asked = 0;
};

class ListView : public ::testing::Test {
  protected:
    void fill(std::size_t rows) {
        command::ResultSection section{.header = "Results", .rows = {}};
        section.rows.reserve(rows);
        state.entries.reserve(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            auto e = own_entry(login_item(std::uint8_t(i % 250), "Item " + std::to_string(i), "user"));
            state.entries.push_back(std::move(e));
            section.rows.push_back(ResultRow::item(i));
        }
        state.results.sections = {std::move(section)};
        model.reload();
    }
    // Paints the view now and returns the painted rows in order.
    std::vector<int> paint() {
        delegate->painted.clear();
        delegate->selected.clear();
        view.viewport()->repaint();
        return delegate->painted;
    }

    command::CommandState state;
    ResultModel model{state};
    ResultView view{model};
    CountingDelegate* delegate = new CountingDelegate(model, 16, &view);

    void SetUp() override {
        view.setItemDelegate(delegate);
        view.resize(800, 540);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
};

TEST_F(ListView, TenThousandRowsPaintOnlyTheVisibleOnesAndEightEachSide) {
    fill(10'000);
    const double r = 16, row = 44;
    const int viewport = view.viewport()->height();
    const double content = 5 * r + 2 * r + 10'000 * row + 4.5 * r;
    EXPECT_DOUBLE_EQ(view.content_height(), content);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), int(std::ceil(content)) - viewport);

    const int middle = view.verticalScrollBar()->maximum() / 2;
    view.set_scroll_offset(middle);
    const auto painted = paint();
    // Rows start at 7 rem; those meeting [offset - 8 rows, offset + viewport + 8 rows].
    const auto first = std::size_t(std::floor((middle - 8 * row - 7 * r) / row));
    const auto last = std::size_t(std::ceil((middle + viewport + 8 * row - 7 * r) / row));
    ASSERT_FALSE(painted.empty());
    EXPECT_EQ(std::size_t(painted.front()), first);
    EXPECT_EQ(std::size_t(painted.back()), last - 1);
    EXPECT_EQ(painted.size(), last - first);
    EXPECT_LE(painted.size(), std::size_t(std::ceil(viewport / row)) + 1 + 16);
    EXPECT_EQ(view.painted_rows(), (command::RowRange{first, last}));
    EXPECT_EQ(delegate->size_asked, 0) << "no row is asked its size";
}

TEST_F(ListView, ResetOfManyRowsCostsTheVisibleOnes) {
    fill(100'000);
    const auto painted = paint();
    // At the top: rows from 7 rem down to the viewport's end and eight more.
    const auto want = std::size_t(std::ceil((view.viewport()->height() + 8 * 44 - 7 * 16) / 44.0));
    EXPECT_EQ(painted.size(), want);
    EXPECT_EQ(delegate->size_asked, 0);
}

TEST_F(ListView, CursorPastTheEndDrawsTheLastRow) {
    fill(50);
    state.cursor = 1'000;
    view.set_scroll_offset(view.verticalScrollBar()->maximum());
    paint();
    EXPECT_EQ(delegate->selected, std::vector<int>{49});
    ASSERT_TRUE(model.cursor_row());
    EXPECT_EQ(*model.cursor_row(), 49u);
    // Multi-selected items are drawn highlighted too.
    state.multi_selection.insert(state.entries[45].item_id);
    paint();
    EXPECT_EQ(delegate->selected, (std::vector<int>{45, 49}));
}

TEST_F(ListView, ClicksFindTheRowFromTheHeights) {
    fill(20);
    const QModelIndex third = view.indexAt(QPoint(100, int(7 * 16 + 2 * 44 + 10)));
    ASSERT_TRUE(third.isValid());
    EXPECT_EQ(third.row(), 2);
    EXPECT_FALSE(view.indexAt(QPoint(100, 20)).isValid()) << "under the search bar's padding";
    EXPECT_EQ(view.visualRect(model.index(2)).top(), int(7 * 16 + 2 * 44));
    view.scrollTo(model.index(19));
    EXPECT_GE(view.scroll_offset() + view.viewport()->height(), 7 * 16 + 20 * 44);
}

}  // namespace
}  // namespace kestrava::command_view
