// Secrets are served from our own zeroing buffer: Qt asks the mime data for its bytes only when
// another program pastes, so no long-lived unzeroed copy sits in Qt's clipboard.
#include "clipboard/system_clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>
#include <QVariant>

namespace kestrava::clipboard {
namespace {

// Keeps its own `SecretString` and makes the pasted bytes only when they are asked for. The
// distinct type also lets `holds` recognise a secret copy and compare it without turning it into a
// `QString`.
class SecretMimeData final : public QMimeData {
  public:
    explicit SecretMimeData(const vault::SecretString& text) : text_(text) {}
    const vault::SecretString& secret() const { return text_; }

    QStringList formats() const override {
        return {QStringLiteral("text/plain"), QString::fromLatin1(kPasswordManagerHint),
                QString::fromLatin1(kConcealedType), QString::fromLatin1(kTransientType)};
    }
    bool hasFormat(const QString& mime) const override { return formats().contains(mime); }

  protected:
    QVariant retrieveData(const QString& mime, QMetaType type) const override {
        if (mime == QLatin1String(kPasswordManagerHint)) return QByteArray("secret");
        if (mime == QLatin1String(kConcealedType) || mime == QLatin1String(kTransientType))
            return QByteArray("");
        // A prefix match, so a request that names a character set, such as
        // "text/plain;charset=utf-8", gets the text too.
        if (mime.startsWith(QLatin1String("text/plain"))) {
            const QByteArray utf8(text_.data(), qsizetype(text_.size()));
            // Qt asks for a `QString` when `text()` is called and for raw bytes when the data is
            // handed to another program.
            if (type.id() == QMetaType::QString) return QString::fromUtf8(utf8);
            return utf8;
        }
        return {};
    }

  private:
    vault::SecretString text_;
};

bool same_bytes(const QByteArray& bytes, const vault::SecretString& text) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size())) == text.view();
}

}  // namespace

void SystemClipboard::put(const vault::SecretString& text, bool secret) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (secret) {
        // The clipboard takes ownership of the mime data, here and for plain text below, so
        // neither is deleted in this class.
        clipboard->setMimeData(new SecretMimeData(text), QClipboard::Clipboard);
        return;
    }
    auto* mime = new QMimeData;
    mime->setText(QString::fromUtf8(text.data(), qsizetype(text.size())));
    clipboard->setMimeData(mime, QClipboard::Clipboard);
}

bool SystemClipboard::holds(const vault::SecretString& text) const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Checked first: once another program has copied something, even the very same text, it is no
    // longer this program's copy to clear.
    if (!clipboard->ownsClipboard()) return false;
    const QMimeData* mime = clipboard->mimeData(QClipboard::Clipboard);
    if (mime == nullptr) return false;
    // Secret against secret, with no further copy of the text made.
    if (const auto* ours = dynamic_cast<const SecretMimeData*>(mime)) return ours->secret() == text;
    if (!mime->hasText()) return false;
    QByteArray current = mime->text().toUtf8();
    const bool same = same_bytes(current, text);
    // `current` is a separate UTF-8 copy made for the comparison, so it is overwritten before its
    // memory is released.
    current.fill('\0');
    return same;
}

void SystemClipboard::clear() {
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

}  // namespace kestrava::clipboard
