// First window of the application until its real first windows are built.
#include "startup/start_window.hpp"

#include "assets/builtin_assets.hpp"
#include "design/theme.hpp"
#include "globals/globals.hpp"
#include "i18n/translations.hpp"
#include "window/presentation.hpp"

#include <QLabel>
#include <QSvgWidget>
#include <QVBoxLayout>

namespace kestrava::startup {

namespace {

// Reads the string as UTF-8, which is what fromStdString expects of a translation.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The palette and the translations are read once, here, and the globals reference is not kept: a
// later change of theme or language does not reach these labels. `has_account` changes nothing but
// the hint's text.
StartWindow::StartWindow(const app::Globals& globals, bool has_account, QWidget* parent) : QWidget(parent) {
    window::set_product_window_title(this);
    // The style rule below selects by this name, so the two must change together; selecting by
    // name also keeps the rule off the child labels.
    setObjectName("StartWindow");
    const auto& palette = design::current_palette(globals);
    const QString subtle = palette.subtle_foreground.to_qcolor().name();
    const QString card = palette.card.to_qcolor().name();
    setStyleSheet(QString("#StartWindow { background: %1; }").arg(card));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->setSpacing(16);
    // This stretch and the one after the hint share the spare height, which keeps the content
    // centred vertically.
    layout->addStretch();

    auto* logo = new QSvgWidget(this);
    // Without the asset the widget stays empty but keeps its fixed size, so the texts below do not
    // move.
    if (auto bytes = assets::BuiltInAssets().load("brand/logo-dark.svg")) logo->load(*bytes);
    logo->setFixedSize(96, 96);
    layout->addWidget(logo, 0, Qt::AlignHCenter);

    auto* title = new QLabel(q(i18n::tr("signIn.welcome")), this);
    QFont title_font = title->font();
    title_font.setPixelSize(28);
    title_font.setWeight(QFont::DemiBold);
    title->setFont(title_font);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);

    auto* tagline = new QLabel(q(i18n::tr("tagline")), this);
    tagline->setAlignment(Qt::AlignHCenter);
    tagline->setStyleSheet(QString("color: %1;").arg(subtle));
    layout->addWidget(tagline);

    auto* hint = new QLabel(q(i18n::tr(has_account ? "unlock.onlyYou" : "account.signInDescription")), this);
    hint->setAlignment(Qt::AlignHCenter);
    // A long translation wraps: at the first width of 560, less the two margins of 48, a line has
    // 464 pixels.
    hint->setWordWrap(true);
    hint->setStyleSheet(QString("color: %1;").arg(palette.disabled_foreground.to_qcolor().name()));
    layout->addWidget(hint);
    layout->addStretch();
    resize(560, 420);
}

}  // namespace kestrava::startup
