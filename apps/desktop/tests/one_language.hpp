// Whether a window reads wholly in one language: every text it shows or hands a screen reader
// (labels, buttons, placeholders, tooltips, accessible names, the window's title) is compared
// with the texts that only the other built-in table holds.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QWidget>
#include <set>
#include <string>

#include "i18n/translations.hpp"

namespace kestrava::testing_support {

// The texts of `root` and its shown descendants that belong to the table other than `locale`'s
// alone ("en" or "pt-BR"): what a redraw in `locale` left behind.
inline QStringList texts_of_the_other_language(QWidget* root, const std::string& locale) {
    const auto& store = i18n::builtin_store();
    const auto* own = store.table(locale);
    const auto* other = store.table(locale == "en" ? "pt-BR" : "en");
    if (own == nullptr || other == nullptr) return {"no translation table"};
    std::set<std::string> own_texts;
    for (const auto& [key, text] : *own) own_texts.insert(text);
    std::set<QString> foreign;
    for (const auto& [key, text] : *other)
        if (!own_texts.contains(text)) foreign.insert(QString::fromStdString(text));
    QStringList found;
    const auto check = [&](const QWidget* w, const QString& text, const char* what) {
        if (!text.isEmpty() && foreign.contains(text))
            found << QString("%1 of %2: \"%3\"").arg(what, w->objectName(), text);
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (const QWidget* w : widgets) {
        if (w != root && !w->isVisibleTo(root)) continue;
        check(w, w->accessibleName(), "accessible name");
        check(w, w->toolTip(), "tooltip");
        if (const auto* label = qobject_cast<const QLabel*>(w)) check(w, label->text(), "text");
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) check(w, button->text(), "text");
        if (const auto* field = qobject_cast<const QLineEdit*>(w))
            check(w, field->placeholderText(), "placeholder");
    }
    QString title = root->accessibleName();
    if (const auto dash = title.indexOf(QStringLiteral(" \u2014 ")); dash >= 0)
        check(root, title.mid(dash + 3), "title");
    return found;
}

}  // namespace kestrava::testing_support
