// The result list on screen: only the rows near the viewport are painted, from the fixed
// heights, and no row is asked its size.
#include <gtest/gtest.h>

#include <QAccessible>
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
    // Rows are noted in the order the view paints them. A row can count as selected or hovered
    // only if it was painted, so tests scroll to it first.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painted.push_back(index.row());
        if (option.state & QStyle::State_Selected) selected.push_back(index.row());
        if (option.state & QStyle::State_MouseOver) hovered.push_back(index.row());
        RowDelegate::paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++size_asked;
        return RowDelegate::sizeHint(option, index);
    }
    // Mutable because Qt declares paint and sizeHint const. The fixture's paint() empties the
    // three vectors; size_asked is not reset, so it also covers the fill and the first showing.
    mutable std::vector<int> painted;
    mutable std::vector<int> selected;
    mutable std::vector<int> hovered;
    mutable int size_asked = 0;
};

// A shown view over a model over plain state. Members are declared in the order they depend on
// each other, so destruction, which runs in reverse, ends the view before the model it reads.
// Changed rows need model.reload(); a changed cursor or selection only needs a new paint.
class ListView : public ::testing::Test {
  protected:
    // Appends entries but replaces the sections, with row i pointing at entry i, so it fits one
    // call on an empty state. The number given to login_item wraps at 250 to fit a byte: rows 0
    // and 250 share it, and only the title tells them apart.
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
    // A new item whose row goes at `position` of the one section.
    void insert_row(std::size_t position) {
        // The entry goes to the end even when its row goes to the front: rows point at entries by
        // index, so an entry put in the middle would shift what the other rows show.
        const auto i = state.entries.size();
        state.entries.push_back(
            own_entry(login_item(std::uint8_t(i % 250), "New " + std::to_string(i), "user")));
        auto& rows = state.results.sections.front().rows;
        rows.insert(rows.begin() + std::ptrdiff_t(position), ResultRow::item(i));
        model.reload();
    }
    void remove_row(std::size_t position) {
        auto& rows = state.results.sections.front().rows;
        rows.erase(rows.begin() + std::ptrdiff_t(position));
        model.reload();
    }
    QString title_at(int row) { return model.data(model.index(row), Qt::DisplayRole).toString(); }
    // Paints the view now and returns the painted rows in order.
    std::vector<int> paint() {
        delegate->painted.clear();
        delegate->selected.clear();
        delegate->hovered.clear();
        // repaint() paints before it returns, where update() would only queue it, so the vectors
        // are filled when the next line reads them.
        view.viewport()->repaint();
        return delegate->painted;
    }

    command::CommandState state;
    ResultModel model{state};
    ResultView view{model};
    CountingDelegate* delegate = new CountingDelegate(model, 16, &view);

    void SetUp() override {
        // Set before the first showing, so that no paint goes past the counters.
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
    // Seven rem above the rows and 4.5 below: 80 + 32 + 440000 + 72 = 440184 pixels.
    const double content = 5 * r + 2 * r + 10'000 * row + 4.5 * r;
    EXPECT_DOUBLE_EQ(view.content_height(), content);
    EXPECT_EQ(view.verticalScrollBar()->maximum(), int(std::ceil(content)) - viewport);

    const int middle = view.verticalScrollBar()->maximum() / 2;
    view.set_scroll_offset(middle);
    const auto painted = paint();
    // Rows start at 7 rem; those meeting [offset - 8 rows, offset + viewport + 8 rows].
    const auto first = std::size_t(std::floor((middle - 8 * row - 7 * r) / row));
    // One past the last row. With a viewport of 540 the offset is 219822, so first = floor(219358
    // / 44) = 4985 and last = ceil(220602 / 44) = 5014, which makes 29 rows.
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
    // With a viewport of 540 that is ceil(780 / 44) = 18, however many rows there are; at the top
    // there are none above to add.
    EXPECT_EQ(painted.size(), want);
    EXPECT_EQ(delegate->size_asked, 0);
}

TEST_F(ListView, CursorPastTheEndDrawsTheLastRow) {
    fill(50);
    state.cursor = 1'000;
    // Only painted rows are recorded, and from the top row 49 would be out of reach.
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

TEST_F(ListView, TheRowUnderThePointerIsDrawnHoveredWhileItStaysOverTheList) {
    fill(50);
    QWidget elsewhere;
    elsewhere.setGeometry(view.geometry().translated(view.width() + 40, 0));
    elsewhere.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere));
    // Rows start at 7 rem and are 44 pixels high: this point is over the third.
    const QPoint over_third(200, 7 * 16 + 2 * 44 + 20);
    QTest::mouseMove(view.viewport(), over_third);
    QTRY_VERIFY(view.underMouse());
    paint();
    EXPECT_EQ(delegate->hovered, std::vector<int>{2});
    // Scrolled under a pointer that stays: the row now under it.
    view.set_scroll_offset(2 * 44);
    // No mouse move is sent here. The pointer's y of 220 plus the offset of 88 is 308 in the
    // content, and (308 - 112) / 44 = 4.45 gives row 4, so the hover has to follow the offset as
    // well as the pointer.
    paint();
    EXPECT_EQ(delegate->hovered, std::vector<int>{4});
    QTest::mouseMove(&elsewhere, QPoint(10, 10));
    QTRY_VERIFY(!view.underMouse());
    paint();
    EXPECT_TRUE(delegate->hovered.empty());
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

TEST_F(ListView, RowsOnScreenStayPutWhileOthersComeAndGoAbove) {
    fill(300);
    view.set_scroll_offset(view.verticalScrollBar()->maximum() / 2);
    const QModelIndex shown = view.indexAt(QPoint(100, 200));
    ASSERT_TRUE(shown.isValid());
    // The title identifies the item through the edits. After a reload only the number stored in
    // shown is still used; each visualRect call gets a fresh index.
    const QString title = title_at(shown.row());
    const int top = view.visualRect(shown).top();

    insert_row(0);
    insert_row(3);
    insert_row(shown.row() + 10);  // below: moves nothing on screen
    // Two rows went in above and one below, so the item is two rows further down, and the offset
    // has to grow by 2 * 44 = 88 to keep it at the same height on screen.
    EXPECT_EQ(title_at(shown.row() + 2), title);
    EXPECT_EQ(view.visualRect(model.index(shown.row() + 2)).top(), top);
    remove_row(1);
    EXPECT_EQ(title_at(shown.row() + 1), title);
    EXPECT_EQ(view.visualRect(model.index(shown.row() + 1)).top(), top);

    // At the top, the list stays at its top and shows what came first.
    view.set_scroll_offset(0);
    insert_row(0);
    // Holding the old rows in place here would push the new first row out of sight above the
    // viewport.
    EXPECT_EQ(view.scroll_offset(), 0);
    EXPECT_EQ(view.indexAt(QPoint(100, int(7 * 16 + 10))).row(), 0);
    // Three rows were added before, and remove_row leaves the entry behind, so there were 303
    // entries when this one came.
    EXPECT_EQ(title_at(0), "New 303");
}

TEST_F(ListView, AScreenReaderFindsTheCurrentRowAndTheRowAtAPoint) {
    fill(10'000);
    state.cursor = 7;
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list->focusChild(), nullptr);
    EXPECT_EQ(list->focusChild()->text(QAccessible::Name), "Item 7");
    const QRect third = view.visualRect(model.index(3));
    // childAt takes screen coordinates while visualRect answers in viewport ones, hence the
    // mapping.
    QAccessibleInterface* hit = list->childAt(view.viewport()->mapToGlobal(third.center()).x(),
                                              view.viewport()->mapToGlobal(third.center()).y());
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->text(QAccessible::Name), "Item 3");
    EXPECT_EQ(list->childAt(view.viewport()->mapToGlobal(QPoint(100, 20)).x(),
                            view.viewport()->mapToGlobal(QPoint(100, 20)).y()),
              nullptr)
        << "the padding above the rows";
}

}  // namespace
}  // namespace kestrava::command_view
