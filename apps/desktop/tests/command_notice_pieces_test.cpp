// The received-item notice's actions on the window's state, the notice icon tiles and the
// selection pills as drawn.
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <cmath>

#include "command/received_notice.hpp"
#include "command_view/notice_pieces.hpp"
#include "controls/look.hpp"

namespace kestrava::command {
namespace {

// Runs the notice's actions on a hand-built CommandState and draws its widgets off any real
// window, then compares state, geometry and pixels. The action tests build entries and rows with
// id_of and state_of, pass a Recorder in place of the real actions, and read back what was opened
// or remembered. The widget tests force a layout or a grab first, since sizes and pixels mean
// nothing before that. Widgets made without a parent are owned by a unique_ptr, the others by
// their parent widget.
vault::ItemId id_of(std::uint8_t b) {
    vault::ItemId id;
    id.bytes.fill(b);
    return id;
}

// Keeps the calls in order instead of acting on them, so a test sees an unwanted or repeated call
// as well as a lacking one.
struct Recorder : ReceivedItemActions {
    std::vector<std::size_t> opened;
    std::vector<vault::ItemId> remembered;
    void open_entry_details(std::size_t index) override { opened.push_back(index); }
    void remember_received_item(const vault::ItemId& item) override { remembered.push_back(item); }
};

// Entries with the ids given, and the visible rows given (entry indices; a suggestion as -1).
CommandState state_of(std::initializer_list<std::uint8_t> ids, std::initializer_list<int> rows,
                      std::uint64_t cursor) {
    CommandState s;
    for (auto b : ids) {
        VaultEntry e;
        e.item_id = id_of(b);
        s.entries.push_back(std::move(e));
    }
    // The rows go into a single section, so the cursor is simply a position in the `rows` list,
    // with suggestions counted too.
    ResultSection section;
    for (int r : rows)
        section.rows.push_back(r < 0 ? ResultRow::suggestion(SuggestionCode::NewItem)
                                     : ResultRow::item(std::uint64_t(r)));
    s.results.sections.push_back(std::move(section));
    s.cursor = cursor;
    return s;
}

TEST(ReceivedNotice, OpenFindsTheEntryAndItsRow) {
    struct Case {
        const char* name;
        CommandState state;
        std::uint8_t item;
        std::vector<std::size_t> opened;
        std::uint64_t cursor;
        bool dismissed;
    };
    // The entry and the row are found separately. For ids {1, 2, 3} and rows {-1, 0, 2, 1}, item 3
    // is entry 2, shown at row 2, so the cursor goes from 0 to 2. With ids {5, 7, 7} and rows {2,
    // 0}, entry 1 opens although it has no row; row 0 shows entry 2 with the same id, and the
    // cursor moves there. A row naming entry 3 of a one-entry list must be passed over, not read.
    const Case cases[] = {
        {"visible row becomes the selection", state_of({1, 2, 3}, {-1, 0, 2, 1}, 0), 3, {2}, 2, false},
        {"no visible row: opens, selection kept", state_of({1, 2, 3}, {-1, 0, 1}, 1), 3, {2}, 1, false},
        {"not among entries: dismiss only", state_of({1, 2}, {0, 1}, 1), 9, {}, 1, true},
        {"duplicate ids: the first entry opens", state_of({5, 7, 7}, {2, 0}, 1), 7, {1}, 0, false},
        {"rows past the entry list are skipped", state_of({4}, {3, 0}, 1), 4, {0}, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandState state = c.state;
        Recorder actions;
        open_received_item(state, id_of(c.item), actions);
        EXPECT_EQ(actions.opened, c.opened);
        EXPECT_EQ(state.cursor, c.cursor);
        EXPECT_EQ(actions.remembered,
                  c.dismissed ? std::vector<vault::ItemId>{id_of(c.item)} : std::vector<vault::ItemId>{});
    }
}

TEST(ReceivedNotice, HandlersDoNothingOnceTheViewIsReleased) {
    auto actions = std::make_shared<Recorder>();
    // The handlers must not keep this host alive, or the reset below would release nothing. The
    // test holds its own pointer to the recorder, which therefore outlives the host and can still
    // be read.
    auto view = std::make_shared<ReceivedNoticeHost>(ReceivedNoticeHost{state_of({1}, {0}, 0), actions});
    const auto open = received_open_handler(view, id_of(1));
    const auto dismiss = received_dismiss_handler(view, id_of(1));
    // Dismissing once while the host lives shows that the handler works, so its later silence
    // comes from the release.
    dismiss();
    EXPECT_EQ(actions->remembered, std::vector<vault::ItemId>{id_of(1)});
    view.reset();
    open();
    dismiss();
    EXPECT_TRUE(actions->opened.empty());
    EXPECT_EQ(actions->remembered.size(), 1u);
}

// The tile laid out in a row beside a label that wants `label_width` px, in a row of `row_width`.
QSize tile_size_in_row(int row_width) {
    QWidget row;
    auto* h = new QHBoxLayout(&row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    auto* tile = command_view::recovery_notice_tile(&row);
    h->addWidget(tile);
    auto* label = new QLabel(QString(60, QChar('W')), &row);
    // An explicit minimum lets the label shrink below its 60 letters. In a row of 50 px the tile,
    // the gap and this minimum want 28 + 10 + 40 = 78, so the layout is short of room and would
    // squeeze a tile that could shrink.
    label->setMinimumWidth(40);
    h->addWidget(label, 1);
    row.resize(row_width, 40);
    row.show();
    h->activate();
    return tile->size();
}

TEST(NoticeIconTile, StaysSquareInNarrowAndWideRows) {
    for (int width : {50, 120, 900}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(tile_size_in_row(width), QSize(28, 28));
    }
}

TEST(NoticeIconTile, IconSitsInItsFillWithEqualMargins) {
    struct Case {
        const char* name;
        command_view::NoticeIconTile* (*make)(QWidget*);
        int icon;
        int margin;
        controls::Ink fill;
    };
    const Case cases[] = {
        {"recovery banner", &command_view::recovery_notice_tile, 18, 5, controls::Ink::Error},
        {"received item", &command_view::received_notice_tile, 16, 6, controls::Ink::PrimaryBackground},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<command_view::NoticeIconTile> tile(c.make(nullptr));
        tile->show();
        // Layouts are otherwise computed when events are processed, and no event loop runs here.
        tile->layout()->activate();
        const auto* icon = tile->findChild<QLabel*>("notice-icon");
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->geometry(), QRect(c.margin, c.margin, c.icon, c.icon));

        const QImage image = tile->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        // The loops below take one image pixel for one layout unit; a display scale other than 1
        // would give a larger grab and stops here.
        ASSERT_EQ(image.size(), QSize(28, 28));
        const QColor fill = controls::look()(c.fill);
        const auto is_fill = [&](int x, int y) {
            const QColor p = image.pixelColor(x, y);
            return std::abs(p.red() - fill.red()) <= 2 && std::abs(p.green() - fill.green()) <= 2 &&
                   std::abs(p.blue() - fill.blue()) <= 2;
        };
        // Every pixel outside the icon's square, away from the rounded corners, is fill; the
        // icon's square holds drawn pixels that are not.
        int icon_pixels = 0;
        for (int y = 0; y < 28; ++y) {
            for (int x = 0; x < 28; ++x) {
                // Each corner is measured from the centre of a circle of radius 8, at 8 or at 28 -
                // 8 = 20. Pixel (0, 0) lies about 10.6 from (8, 8) and is left out, while (3, 3)
                // lies about 6.4 away and must be fill. Cutting at 7 rather than 8 leaves a pixel
                // for the smoothed edge.
                const double cx = x < 8 ? 8 : 20, cy = y < 8 ? 8 : 20;
                const bool corner =
                    (x < 8 || x >= 20) && (y < 8 || y >= 20) && std::hypot(x + 0.5 - cx, y + 0.5 - cy) > 7;
                const bool inside =
                    x >= c.margin && x < c.margin + c.icon && y >= c.margin && y < c.margin + c.icon;
                if (!inside && !corner) {
                    EXPECT_TRUE(is_fill(x, y)) << x << "," << y;
                }
                if (inside && !is_fill(x, y)) ++icon_pixels;
            }
        }
        EXPECT_GT(icon_pixels, 10);
    }
}

TEST(SelectionActionButton, HoldsTheLabelAloneOrTheLabelAndTheJoinedShortcut) {
    struct Case {
        const char* name;
        std::optional<QStringList> parts;
        QStringList texts;
    };
    const Case cases[] = {
        {"label alone", std::nullopt, {"Archive"}},
        {"modifier and key joined",
         QStringList{QString::fromUtf8("⌃"), "E"},
         {"Archive", QString::fromUtf8("⌃E")}},
        {"several parts", QStringList{"Ctrl+", "Shift+", "E"}, {"Archive", "Ctrl+Shift+E"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<command_view::SelectionActionButton> button(
            command_view::selection_action_button("archive-many", "Archive", c.parts));
        EXPECT_EQ(button->objectName(), "archive-many");
        QStringList texts;
        // Walking the layout rather than searching for children checks the order too, and a spacer
        // or another kind of widget fails the cast.
        for (int i = 0; i < button->layout()->count(); ++i) {
            auto* label = qobject_cast<QLabel*>(button->layout()->itemAt(i)->widget());
            ASSERT_NE(label, nullptr);
            texts << label->text();
        }
        EXPECT_EQ(texts, c.texts);
        const auto* label = button->findChild<QLabel*>("label");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->font().pixelSize(), 14);
        EXPECT_EQ(label->font().weight(), QFont::Medium);
    }
}

TEST(SelectionActionButton, IsAPillAtItsHeight) {
    std::unique_ptr<command_view::SelectionActionButton> button(
        command_view::selection_action_button("trash-many", "Move to trash"));
    button->resize(button->sizeHint());
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The corner pixel lies outside the pill, the left end's middle inside its fill.
    EXPECT_NE(image.pixelColor(0, 0), image.pixelColor(4, image.height() / 2));
    // Column width - 5 mirrors column 4, counted from the last column, width - 1.
    EXPECT_EQ(image.pixelColor(4, image.height() / 2),
              image.pixelColor(image.width() - 5, image.height() / 2));
}

}  // namespace
}  // namespace kestrava::command
