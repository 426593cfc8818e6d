// The shared window headings, rows and notices (a file's name, a browser's reason, a person's
// name) and the confirmation dialog (an item's title) show outside text as written: markup in it
// is neither drawn as markup nor able to colour, resize or break the words around it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

#include "command_view/trash_dialog.hpp"
#include "window/dialog/dialog_parts.hpp"

namespace kestrava::window {
namespace {

bool read_as_markup(const QLabel& label) {
    return label.textFormat() == Qt::RichText ||
           (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
}

// The label of `parent` that shows `text` (in full or as its start).
QLabel* label_showing(QWidget& parent, const QString& text) {
    for (auto* label : parent.findChildren<QLabel*>())
        if (label->text().contains(text)) return label;
    return nullptr;
}

TEST(PlainTextLabels, OutsideTextShowsAsWritten) {
    struct Place {
        const char* name;
        std::function<std::unique_ptr<QWidget>(const QString&)> show;
    };
    const Place places[] = {
        {"a window heading's description (a file's name)",
         [](const QString& t) {
             auto host = std::make_unique<QWidget>();
             (void)window_heading("Import", t, host.get());
             return host;
         }},
        {"a window heading's title",
         [](const QString& t) {
             auto host = std::make_unique<QWidget>();
             (void)window_heading(t, "Description", host.get());
             return host;
         }},
        {"a labelled row's value",
         [](const QString& t) {
             auto host = std::make_unique<QWidget>();
             (void)labelled_rows({{"File", t}}, host.get());
             return host;
         }},
        {"a notice row",
         [](const QString& t) {
             auto host = std::make_unique<QWidget>();
             (void)notice_row(1, t, host.get());
             return host;
         }},
        {"the confirmation dialog's title and description",
         [](const QString& t) -> std::unique_ptr<QWidget> {
             std::unique_ptr<QWidget> host(command_view::make_trash_dialog(nullptr));
             static_cast<command_view::ConfirmDialog*>(host.get())
                 ->set_texts(t.toStdString(), t.toStdString());
             return host;
         }},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        auto plain_host = place.show("Shop");
        QLabel* plain = label_showing(*plain_host, "Shop");
        ASSERT_NE(plain, nullptr);
        plain->setWordWrap(false);
        const int plain_height = plain->sizeHint().height();
        for (const QString& markup : {QString("<font color=red size=7>Shop</font>"),
                                      QString("<b>Shop</b><br>Bank"), QString("<img src=x>Shop")}) {
            SCOPED_TRACE(markup.toStdString());
            auto host = place.show(markup);
            for (auto* label : host->findChildren<QLabel*>()) EXPECT_FALSE(read_as_markup(*label));
            QLabel* shown = label_showing(*host, markup);
            ASSERT_NE(shown, nullptr) << "the text as written";
            // On one line, as wide as the characters written, markup included, and as tall as
            // the plain name: no break, no larger font.
            shown->setWordWrap(false);
            EXPECT_GE(shown->sizeHint().width(), shown->fontMetrics().horizontalAdvance(markup));
            EXPECT_EQ(shown->sizeHint().height(), plain_height);
        }
    }
}

}  // namespace
}  // namespace kestrava::window
