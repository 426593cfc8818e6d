// Chip text splitting, chip looks, the shortcut box's looks, QR geometry and QR codes as a
// reader reads them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>

#include "accessibility_tree.hpp"
#include "controls/chips.hpp"
#include "controls/qr_code.hpp"
#include "controls/shortcut_box.hpp"
#include "temp_folder.hpp"

namespace kestrava::controls {
namespace {

// Checks chip splitting, the choice of inks and QR encoding, partly through plain functions and
// partly through a live ChipFieldWidget driven by mouse, keys and accessibility actions. The
// widget tests pass callbacks that only record indices. The chip list itself stays as it was, so
// an index means the same chip before and after a removal is reported. The QR tests follow a link
// from encode_qr's module matrix to its geometry on screen, and then into an image that zbarimg
// decodes. That last step is left out where the tool is not installed, while the size checks still
// run.
TEST(ChipText, Split) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> entries;
        std::string rest;
    };
    const Case cases[] = {
        {"comma and space", "ana@x.io, bo@x.io", {"ana@x.io"}, "bo@x.io"},
        {"trailing space finishes both", "ana@x.io, bo@x.io ", {"ana@x.io", "bo@x.io"}, ""},
        {"no separator", "ana@x", {}, "ana@x"},
        {"only separators", " ,; \n", {}, ""},
        {"rest is untrimmed", "a@x.io;\tb", {"a@x.io"}, "\tb"},
        {"line feed", "a@x.io\nb@x.io\n", {"a@x.io", "b@x.io"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto split = split_chip_text(c.text);
        EXPECT_EQ(split.entries, c.entries);
        EXPECT_EQ(split.rest, c.rest);
    }
}

TEST(ChipField, LooksAndBackspace) {
    // The arguments are invalid, then focused. An invalid field keeps the error ink even while it
    // has the focus.
    EXPECT_EQ(chip_field_border(false, false), Ink::InputBorder);
    EXPECT_EQ(chip_field_border(false, true), Ink::Ring);
    EXPECT_EQ(chip_field_border(true, true), Ink::Error);
    EXPECT_EQ(chip_border(Chip{"a", true}), Ink::Error);
    EXPECT_EQ(chip_border(Chip{"a", false}), Ink::InputBorder);

    int backspaces = 0;
    std::vector<std::size_t> removed;
    auto* input = new QLineEdit;
    // The members are filled by position, so a member added in the middle of ChipField shifts the
    // meaning of every value after it.
    ChipField field{{{"a@x.io", false}, {"nope", true}},
                    "invite",
                    input,
                    [&](std::size_t i) { removed.push_back(i); },
                    [&] { ++backspaces; },
                    std::nullopt,
                    false,
                    false,
                    true};
    EXPECT_TRUE(chip_has_remove(field));
    ChipFieldWidget widget(field);
    // No layout sizes this top-level widget, so the height that belongs to a width of 420 is set
    // by hand before the chip rectangles are used.
    widget.resize(420, widget.heightForWidth(420));
    widget.show();
    input->setText("ab");
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(input->text(), "a");
    EXPECT_EQ(backspaces, 0);
    // This press deletes the remaining "a" and the next one finds the input empty. Only a
    // Backspace in an empty input reaches the callback, hence one call after three presses.
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(backspaces, 1);
    ASSERT_EQ(widget.chip_rects().size(), 2u);
    const QRectF second = widget.chip_rects()[1];
    // Fifteen pixels in from the chip's right edge lands on its remove control, so the callback
    // must get index 1 and not just any click.
    QTest::mouseClick(&widget, Qt::LeftButton, {},
                      QPoint(int(second.right() - 15), int(second.center().y())));
    EXPECT_EQ(removed, std::vector<std::size_t>{1});

    // The remove callback is still set here, so being disabled alone is enough to take the remove
    // control away.
    field.disabled = true;
    EXPECT_FALSE(chip_has_remove(field));
    field.input = nullptr;
    field.show_input = false;
    EXPECT_FALSE(chip_input_shown(field, false));
}

// Every chip's remove control is a node of its own, "Remove" and the chip's label, which a
// screen reader presses; by keys alone Tab reaches each chip, and Delete or Backspace on it takes
// it out. A disabled field offers neither.
TEST(ChipField, EachChipHasARemoveControlAndGoesByKeys) {
    // Declared first, it is destroyed last, so it outlasts the window and the widgets in it.
    testing_support::ScreenReaderOn reader;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Gives the focus a known place to start from, one Tab before the first chip.
    auto* before = new QLineEdit(&window);
    before->setObjectName("before");
    column->addWidget(before);
    std::vector<std::size_t> removed;
    auto* input = new QLineEdit;
    // The third member of each chip is its id. It becomes the object name that takes the focus,
    // and with "-remove" added the name of the remove control.
    ChipField field{{{"Ana", false, "chip-0"}, {"Bruno", false, "chip-1"}, {"Cy", false, "chip-2"}},
                    "people",
                    input,
                    [&](std::size_t i) { removed.push_back(i); },
                    {},
                    std::nullopt,
                    false,
                    false,
                    true};
    auto* chips = new ChipFieldWidget(field, &window);
    column->addWidget(chips);
    window.resize(480, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const auto tree = testing_support::accessible_tree(&window);
    const char* names[] = {"Remove Ana", "Remove Bruno", "Remove Cy"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        const auto node = std::ranges::find_if(
            tree, [&](const testing_support::AccessibleNode& n) { return n.name == names[i]; });
        // Stops the test before the iterator is read, since end() cannot be dereferenced.
        ASSERT_NE(node, tree.end());
        EXPECT_EQ(node->role, QAccessible::Button);
        EXPECT_FALSE(node->state.invisible);
        // It sits on its chip's ×, where a click removes the chip.
        auto* control = chips->findChild<QWidget*>(QString("chip-%1-remove").arg(i));
        ASSERT_NE(control, nullptr);
        // geometry() is in the parent's coordinates, so this comparison means something only while
        // the control is a direct child of the chip widget.
        EXPECT_TRUE(chips->chip_rects()[i].contains(QRectF(control->geometry())));
    }
    auto* bruno = QAccessible::queryAccessibleInterface(chips->findChild<QWidget*>("chip-1-remove"));
    ASSERT_NE(bruno, nullptr);
    ASSERT_NE(bruno->actionInterface(), nullptr);
    // The accessibility press has to end in the same callback as a mouse click, with the chip's
    // own index.
    bruno->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(removed, std::vector<std::size_t>{1});

    removed.clear();
    window.activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, and the key
    // loop below sends its keys to that widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    before->setFocus();
    // An empty name stands for no focus, so a lost focus shows up as a failed comparison.
    const auto focused = [] {
        return QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName() : QString();
    };
    // Each row starts from the focus the row before left behind, so the order matters. Delete and
    // Backspace leave the focus on the same chip because the callback does not shorten the list.
    const struct {
        Qt::Key key;
        const char* focus_after;
    } keys[] = {{Qt::Key_Tab, "chip-0"}, {Qt::Key_Delete, "chip-0"},    {Qt::Key_Tab, "chip-1"},
                {Qt::Key_Tab, "chip-2"}, {Qt::Key_Backspace, "chip-2"}, {Qt::Key_Backtab, "chip-1"}};
    for (const auto& k : keys) {
        QTest::keyClick(QApplication::focusWidget(), k.key);
        EXPECT_EQ(focused(), k.focus_after) << k.key;
    }
    EXPECT_EQ(removed, (std::vector<std::size_t>{0, 2}));

    field.disabled = true;
    chips->set_field(field);
    // No events are processed after set_field, so the buttons must be gone by the time it returns.
    // Ones merely queued for deletion would still be found.
    EXPECT_TRUE(chips->findChildren<QAbstractButton*>().isEmpty());
    for (auto* element : chips->chip_elements()) {
        // The list may hold null entries, which are skipped.
        if (element != nullptr) {
            EXPECT_EQ(element->focusPolicy(), Qt::NoFocus);
        }
    }
}

TEST(ShortcutBox, Looks) {
    // A set recording text means the box is recording. With no keys pressed yet it shows a caret
    // in place of chips.
    ShortcutBox recording_empty{"s", "Shortcut", {}, QString("Recording…"), {}};
    const auto r = shortcut_box_look(recording_empty);
    EXPECT_EQ(r.label, Ink::KeyMark);
    EXPECT_TRUE(r.caret);
    EXPECT_FALSE(r.chip);
    EXPECT_FALSE(r.hint);
    EXPECT_TRUE(r.glow);
    EXPECT_EQ(r.border, Ink::Ring);

    ShortcutBox idle{"s", "Shortcut", {{"Ctrl", false}, {"K", true}}, std::nullopt, {}};
    const auto i = shortcut_box_look(idle);
    EXPECT_EQ(i.chip_face, Ink::MutedBackground);
    EXPECT_EQ(i.label, Ink::MutedForeground);
    EXPECT_EQ(i.border, Ink::InputBorder);
    EXPECT_FALSE(i.glow);
    EXPECT_FALSE(i.caret);

    // Setting the text turns the idle box into a recording one. As it already has keys, the hint
    // appears and the chips change from muted to key colours.
    idle.recording_text = "Press keys";
    const auto rk = shortcut_box_look(idle);
    EXPECT_TRUE(rk.hint);
    EXPECT_EQ(rk.chip_face, Ink::Key);
    EXPECT_EQ(rk.chip_text, Ink::KeyForeground);
}

TEST(QrCode, VersionTwoGeometry) {
    // 20 bytes at level M need version 2: 25 modules a side.
    auto matrix = encode_qr("kestrava://add/12345");
    ASSERT_TRUE(matrix) << matrix.error();
    ASSERT_EQ(matrix->n, 25);
    EXPECT_EQ(matrix->dark.size(), 625u);
    EXPECT_TRUE(matrix->dark[0]);  // the finder pattern's corner
    // The 25 modules plus a quiet zone of four on each side make 33. At 7 pixels each that is 231
    // of the 248 available.
    const auto g = qr_geometry(matrix->n, kQrSide, kQrSide);
    EXPECT_EQ(g.module, 7);
    EXPECT_EQ(g.side, 231);
    EXPECT_EQ(g.left, 9);
    EXPECT_EQ(g.top, 9);
    // The 17 pixels left over cannot be halved evenly, so the left and top get 9 and the far sides
    // 8.
    EXPECT_EQ(kQrSide - g.left - g.side, 8);
    EXPECT_EQ(qr_geometry(400, 248, 248).module, 1);  // never below one pixel
}

// The published byte capacities at level M decide the version; zbarimg reads each code back.
TEST(QrCode, SmallestVersionAndReadBack) {
    struct Case {
        std::size_t length;
        int version;  // 0: too long for any
    };
    // The lengths come in pairs on either side of a limit: 14 bytes fill version 1 and 15 need
    // version 2. From version 10 on, the byte count field is 16 bits wide instead of 8, which
    // makes 180 and 181 worth testing. The last length fits no version.
    const Case kCases[] = {{14, 1},  {15, 2},   {26, 2},   {27, 3},   {106, 6},   {107, 7},
                           {180, 9}, {181, 10}, {213, 10}, {214, 11}, {2331, 40}, {2332, 0}};
    // Any result but 0, including a shell that cannot be started, only turns the read-back off.
    const bool can_read = QProcess::execute("sh", {"-c", "command -v zbarimg >/dev/null"}) == 0;
    testing_support::TempFolder folder;
    // Its lower-case letters rule out alphanumeric mode for the whole text, so the byte capacities
    // apply.
    const std::string link = "kestrava://add-device?email=ana%40example.com&name=Ana+Silva&key=C1-7Q2XKD-";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.length);
        std::string text;
        while (text.size() < c.length) text += link[text.size() % link.size()];
        const auto matrix = encode_qr(text);
        if (c.version == 0) {
            // Text that is too long must be refused as an error, not cut to fit.
            EXPECT_FALSE(matrix);
            continue;
        }
        ASSERT_TRUE(matrix) << matrix.error();
        // Version 1 has 21 modules a side and each further version adds four, up to 177 for
        // version 40.
        EXPECT_EQ(matrix->n, 17 + 4 * c.version);
        ASSERT_EQ(matrix->dark.size(), std::size_t(matrix->n * matrix->n));
        if (!can_read) continue;
        // Four pixels a module with a quiet zone of four modules.
        const int scale = 4, side = (matrix->n + 8) * scale;
        QImage image(side, side, QImage::Format_Grayscale8);
        // A new QImage has undefined pixels, so the white background and quiet zone must be
        // painted before the dark modules.
        image.fill(255);
        for (int y = 0; y < matrix->n; ++y)
            for (int x = 0; x < matrix->n; ++x)
                if (matrix->dark[std::size_t(y * matrix->n + x)])
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            image.setPixel((x + 4) * scale + dx, (y + 4) * scale + dy, 0);
        const QString file = QString::fromStdString((folder / "code.png").string());
        ASSERT_TRUE(image.save(file));
        QProcess zbar;
        zbar.start("zbarimg", {"--raw", "-q", file});
        ASSERT_TRUE(zbar.waitForFinished(30000));
        // zbarimg ends its output with a line feed. The link contains none, so stripping them
        // cannot eat part of the text.
        std::string read = zbar.readAllStandardOutput().toStdString();
        while (!read.empty() && read.back() == '\n') read.pop_back();
        EXPECT_EQ(read, text);
    }
}

}  // namespace
}  // namespace kestrava::controls
