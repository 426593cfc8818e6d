// Zeroing Qt strings in place and converting them without leaving copies.
#include "controls/wiped_text.hpp"

#include <sodium.h>

#include <QAbstractButton>
#include <QByteArray>
#include <QLabel>
#include <utility>

#include "controls/tracked_text.hpp"

namespace kestrava::controls {

void wipe_qstring(QString& text) noexcept {
    // Static data (literals, raw data) has no header and may be read-only: nothing to wipe.
    if (!text.isEmpty() && text.data_ptr().d_ptr() != nullptr) {
        sodium_memzero(const_cast<QChar*>(text.constData()), std::size_t(text.size()) * sizeof(QChar));
    }
    text = QString();
}

void wipe_if_last(QString& text) noexcept {
    if (text.isDetached()) {
        wipe_qstring(text);
    }
    text = QString();
}

void wipe_line_edit(QLineEdit& field) noexcept {
    QString held = field.text();  // shares the field's buffer
    wipe_qstring(held);
    // What the field draws is a copy of its own (control characters shown as spaces), which
    // the clearing below would free as it is.
    QString shown = field.displayText();
    wipe_qstring(shown);
    // A placeholder may be made of item text too (a title made of the user name).
    QString placeholder = field.placeholderText();
    wipe_qstring(placeholder);
    field.setPlaceholderText(QString());
    field.clear();
}

namespace {

// The widget's copy shares its buffer with `held`: zeroed through it before the widget lets go.
void wipe_held(QString held) noexcept {
    wipe_qstring(held);
}

// Holds a share of the field's text and of its drawn copy, so that the field's letting go of
// either never frees it: the field's edits copy the text into a new buffer while a share is
// held, and the old buffers are zeroed here, where they are the last holder's.
class ReplacedTexts : public QObject {
  public:
    explicit ReplacedTexts(QLineEdit& field) : QObject(&field), field_(&field) {
        setObjectName(kName);
        connect(&field, &QLineEdit::textChanged, this, &ReplacedTexts::follow);
        connect(&field, &QLineEdit::selectionChanged, this, &ReplacedTexts::follow);
        connect(&field, &QLineEdit::cursorPositionChanged, this, &ReplacedTexts::follow);
        follow();
    }
    static constexpr const char* kName = "kestrava-replaced-texts";

    // Whatever part of the field still holds these as it goes sees zeros from now on.
    ~ReplacedTexts() override {
        wipe_qstring(text_);
        wipe_qstring(shown_);
    }
    ReplacedTexts(const ReplacedTexts&) = delete;
    ReplacedTexts& operator=(const ReplacedTexts&) = delete;

  private:
    void follow() {
        take(text_, field_->text());
        take(shown_, field_->displayText());
    }
    static void take(QString& held, QString now) noexcept {
        if (now.constData() == held.constData()) return;
        QString old = std::exchange(held, std::move(now));
        // Another holder may still read it (a slot that kept the text it was given): then it is
        // that holder's to let go.
        if (old.isDetached()) {
            wipe_qstring(old);
        }
    }
    QLineEdit* field_;
    QString text_;
    QString shown_;
};

}  // namespace

void wipe_replaced_texts(QLineEdit& field) {
    if (field.findChild<QObject*>(ReplacedTexts::kName, Qt::FindDirectChildrenOnly) != nullptr) return;
    new ReplacedTexts(field);
}

void wipe_widget_texts(QWidget& root) noexcept {
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.prepend(&root);
    for (QWidget* w : widgets) {
        if (!w->accessibleName().isEmpty()) {
            wipe_held(w->accessibleName());
            w->setAccessibleName(QString());
        }
        if (!w->accessibleDescription().isEmpty()) {
            wipe_held(w->accessibleDescription());
            w->setAccessibleDescription(QString());
        }
        if (!w->toolTip().isEmpty()) {
            wipe_held(w->toolTip());
            w->setToolTip(QString());
        }
        if (!w->isWindow() && !w->windowTitle().isEmpty()) {
            wipe_held(w->windowTitle());
            w->setWindowTitle(QString());
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            wipe_held(label->text());
            label->clear();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            wipe_held(button->text());
            button->setText(QString());
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            wipe_line_edit(*field);
        } else if (auto* tracked = qobject_cast<TrackedLabel*>(w)) {
            tracked->wipe_text();
        }
    }
}

vault::SecretString utf8_secret(const QString& text) {
    QByteArray bytes = text.toUtf8();
    vault::SecretString out(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!bytes.isEmpty()) sodium_memzero(bytes.data(), std::size_t(bytes.size()));
    return out;
}

std::size_t utf8_length(const QString& text, qsizetype units) noexcept {
    std::size_t bytes = 0;
    const qsizetype end = std::min(units, text.size());
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < end && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else if (QChar::isSurrogate(c)) {
            bytes += 1;  // the encoder's one-byte stand-in for half a pair
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

}  // namespace kestrava::controls
