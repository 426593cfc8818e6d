// Drawing the item form for the lookups' view tests, and saving what they draw as the
// screenshots in docs/ when KESTRAVA_DOCS_DIR (or KESTRAVA_SHOT_DIR) names a folder.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>

#include "command_view/form/item_form_view.hpp"
#include "controls/look.hpp"

namespace kestrava::testing_support {

inline void settle() {
    for (int i = 0; i < 8; ++i) QApplication::processEvents();
}

// The view's labels whose object name starts with `prefix`, in order, with their texts.
inline std::vector<QWidget*> rows_named(QWidget& view, const QString& prefix) {
    std::vector<QWidget*> out;
    for (auto* w : view.findChildren<QWidget*>()) {
        if (w->objectName().startsWith(prefix) && w->isVisibleTo(&view)) out.push_back(w);
    }
    std::ranges::sort(out, {}, [](QWidget* w) { return w->objectName().section('-', -1).toInt(); });
    return out;
}

// Every label of the row shows plain text.
inline bool plain_text_only(QWidget* row) {
    for (auto* l : row->findChildren<QLabel*>()) {
        if (l->pixmap().isNull() && l->textFormat() != Qt::PlainText) return false;
    }
    return true;
}

inline void save_shot(QWidget& view, const char* name) {
    QString dir = qEnvironmentVariable("KESTRAVA_DOCS_DIR");
    if (dir.isEmpty()) dir = qEnvironmentVariable("KESTRAVA_SHOT_DIR");
    if (dir.isEmpty()) return;
    static const bool fonts = [] {
        for (const QString& f : QDir(":/assets/fonts").entryList({"*.woff2", "*.woff"})) {
            QFontDatabase::addApplicationFont(":/assets/fonts/" + f);
        }
        return true;
    }();
    (void)fonts;
    settle();
    view.grab().save(dir + "/" + name);
}

// The application's theme colours while it lives, as the running program sets them before it
// builds a window: the form's scrolled body takes its background from them when it is made.
class ThemePalette {
  public:
    ThemePalette() : before_(QApplication::palette()) {
        QPalette pal = before_;
        pal.setColor(QPalette::Window, controls::look()(controls::Ink::Background));
        pal.setColor(QPalette::WindowText, controls::look()(controls::Ink::Foreground));
        pal.setColor(QPalette::Base, controls::look()(controls::Ink::Background));
        pal.setColor(QPalette::Text, controls::look()(controls::Ink::Foreground));
        QApplication::setPalette(pal);
    }
    ~ThemePalette() { QApplication::setPalette(before_); }
    ThemePalette(const ThemePalette&) = delete;
    ThemePalette& operator=(const ThemePalette&) = delete;

  private:
    QPalette before_;
};

inline void show_view(QWidget& view) {
    QPalette pal = view.palette();
    pal.setColor(QPalette::Base, controls::look()(controls::Ink::Background));
    pal.setColor(QPalette::Text, controls::look()(controls::Ink::Foreground));
    pal.setColor(QPalette::Button, controls::look()(controls::Ink::Card));
    pal.setColor(QPalette::ButtonText, controls::look()(controls::Ink::Foreground));
    view.setPalette(pal);
    view.resize(560, 720);
    view.show();
    // The focus events the form listens to reach only the active window.
    QApplication::setActiveWindow(&view);
    settle();
}

}  // namespace kestrava::testing_support
