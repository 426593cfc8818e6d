/*
 * Builds the whole dialog in the constructor from ready-made texts; after that only the detail
 * line changes, through the pointer kept in detail_. The dialog is the parent of its widgets and
 * deletes them, so those pointers stay valid as long as it does.
 */
#include "waiting_view.hpp"

#include <QIcon>
#include <QVBoxLayout>

namespace kestrava::autofill_program {

WaitingView::WaitingView(const autofill::ProgramTexts& texts, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Kestrava"));
    setFixedWidth(400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 28, 32, 28);
    layout->setSpacing(8);
    auto* icon = new QLabel(this);
    icon->setFixedSize(56, 56);
    icon->setPixmap(QIcon(QStringLiteral(":/autofill/brand/key.svg")).pixmap(56, 56));
    auto* title = new QLabel(QString::fromStdString(texts.choose), this);
    QFont title_font = title->font();
    title_font.setPixelSize(17);
    title_font.setWeight(QFont::DemiBold);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignCenter);
    detail_ = new QLabel(QString::fromStdString(texts.opening), this);
    QFont detail_font = detail_->font();
    detail_font.setPixelSize(13);
    detail_->setFont(detail_font);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    open_again_ = new QPushButton(QString::fromStdString(texts.open_again), this);
    open_again_->setDefault(true);
    open_again_->setAutoDefault(true);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(title);
    layout->addWidget(detail_);
    layout->addSpacing(12);
    layout->addWidget(open_again_, 0, Qt::AlignHCenter);
    // Escape and the close button both end in QDialog's reject(), so this one signal covers both.
    // on_close is looked up when the signal arrives, so the owner can assign it after
    // construction.
    connect(this, &QDialog::rejected, this, [this] {
        if (on_close) on_close();
    });
}

}  // namespace kestrava::autofill_program
