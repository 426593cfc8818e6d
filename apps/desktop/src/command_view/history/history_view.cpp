#include "command_view/history/history_view.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtConcurrent>
#include <iostream>

#include "account/server.hpp"
#include "actions/actions.hpp"
#include "command/details/history/history_texts.hpp"
#include "command_view/pane_frame.hpp"
#include "controls/accessibility.hpp"
#include "controls/kind_icon.hpp"
#include "controls/look.hpp"
#include "controls/masked_dots.hpp"
#include "i18n/translations.hpp"
#include "keymap/keymap.hpp"
#include "settings/stores.hpp"

namespace kestrava::command_view {

namespace h = command::details::history;
using controls::Ink;
using controls::look;
using h::HistoryRow;

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
QString key_text(std::string_view key) {
    return tr_text(key);
}

// A row of the list: title over subtitle; a click selects it.
// A list item to screen readers, which hear which one is selected.
class HistoryRowView : public QWidget, public controls::SelectableWidget {
  public:
    HistoryRowView(std::size_t position, bool selected, std::function<void(std::size_t)> click,
                   QWidget* parent)
        : QWidget(parent), position_(position), selected_(selected), click_(std::move(click)) {
        setObjectName(QStringLiteral("history-row-%1").arg(position));
        setCursor(Qt::PointingHandCursor);
        controls::set_accessible_role(this, QAccessible::ListItem);
    }
    [[nodiscard]] bool accessible_selected() const override { return selected_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && click_) click_(position_);
    }
    void paintEvent(QPaintEvent*) override {
        if (!selected_) return;
        paint_chosen_row(*this);
    }

  private:
    std::size_t position_;
    bool selected_;
    std::function<void(std::size_t)> click_;
};

// The header: a press with the left button moves the window with the pointer.
class DragHeader : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle() != nullptr)
            window()->windowHandle()->startSystemMove();
    }
};

QLabel* keycap(const QString& text, QWidget* parent) {
    auto* l = plain_label(text, controls::ui_font(12, 600), Ink::MutedForeground, parent);
    l->setObjectName("keycap");
    return l;
}

void clear_children(QWidget* w) {
    delete w->layout();
    for (auto* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
}

}  // namespace

HistoryView::HistoryView(h::HistoryState state, h::RestoreServices services, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), services_(std::move(services)) {
    const auto [root, body] = pane_frame(this, "history", "ItemHistory", 8);
    setFocusPolicy(Qt::StrongFocus);
    // The pane holds the focus and takes the keys; a screen reader calls it by its heading.
    controls::set_accessible_role(this, QAccessible::Pane);
    setAccessibleName(key_text("details.history") + QStringLiteral(", ") + qs(state_.title));

    auto* header = new DragHeader(this);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(12);
    auto* back = flat_button("history-back", key_text("details.back"), header);
    back->setIcon(QIcon(
        controls::tinted_icon("icons/chevron-left.svg", 18, look()(Ink::Foreground), devicePixelRatioF())));
    back->setFont(controls::ui_font(14, 500));
    connect(back, &QPushButton::clicked, this, [this] { go_back(); });
    hl->addWidget(back, 0, Qt::AlignTop);
    controls::KindIcon icon;
    icon.item_kind = state_.kind;
    if (state_.site_icon && !state_.site_icon->data.empty()) {
        QImage image;
        if (image.loadFromData(state_.site_icon->data.data(), int(state_.site_icon->data.size())))
            icon.icon = image;
    }
    hl->addWidget(new controls::KindIconWidget(icon, header), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(0);
    titles->addWidget(
        plain_label(key_text("details.history"), controls::ui_font(24, 700), Ink::Foreground, header));
    auto* title = plain_label(qs(state_.title), controls::ui_font(14), Ink::MutedForeground, header);
    title->setObjectName("history-title");
    titles->addWidget(title);
    hl->addLayout(titles, 1);
    body->addWidget(header);

    body_ = new QWidget(this);
    body->addWidget(body_, 1);
    footer_ = new QWidget(this);
    footer_->setAutoFillBackground(true);
    QPalette fp = footer_->palette();
    fp.setColor(QPalette::Window, look()(Ink::MutedBackground));
    footer_->setPalette(fp);
    root->addWidget(footer_);
    refresh();
}

HistoryView::~HistoryView() {
    h::hide_revealed(state_);
}

void HistoryView::start_load(std::shared_ptr<h::ItemHistorySource> source,
                             std::shared_ptr<vault::db::SharedVault> vault) {
    if (!source || !vault) return;
    using Result = std::expected<std::vector<h::ItemVersion>, std::string>;
    const auto id = state_.item_id;
    auto future = QtConcurrent::run(&settings::stores::api_pool(),
                                    [source = std::move(source), vault = std::move(vault), id] {
                                        settings::stores::name_api_thread();
                                        std::optional<Result> out;
                                        try {
                                            out.emplace(source->fetch_item_history(*vault, id));
                                        } catch (...) {
                                            out.reset();
                                        }
                                        account::release_thread_crypto_state();
                                        return out;
                                    });
    // The answer is applied on the main thread only while this view exists; a later one is
    // dropped. (The application, not the view, is the continuation's context: a context that
    // goes first is not allowed.)
    future.then(qApp, [self = QPointer<HistoryView>(this)](QFuture<std::optional<Result>> done) {
        if (self == nullptr) return;
        std::optional<Result> result;
        if (!done.isCanceled() && done.resultCount() > 0) result = done.result();
        if (result)
            self->apply_fetched(std::move(*result));
        else
            self->apply_fetched(std::unexpected(std::string("the fetch ended without an answer")));
    });
}

void HistoryView::apply_fetched(std::expected<std::vector<h::ItemVersion>, std::string> result) {
    const auto log = services_.log ? services_.log : [](std::string_view line) { std::cerr << line << '\n'; };
    if (result)
        h::apply_fetched_versions(state_, std::move(*result), {}, log);
    else
        h::apply_fetched_versions(state_, std::nullopt, result.error(), log);
    refresh();
}

void HistoryView::emit_event(const h::HistoryEvent& event) {
    // Handled after the current input event, since the handler may drop this view.
    QTimer::singleShot(0, this, [this, event] {
        if (on_event) on_event(event);
    });
}

void HistoryView::move_selection(int delta) {
    if (h::move_history_selection(state_, delta)) refresh();
    if (state_.selected < row_widgets_.size() && row_widgets_[state_.selected] != nullptr)
        rows_scroll_->ensureWidgetVisible(row_widgets_[state_.selected]);
}

void HistoryView::click_row(std::size_t row) {
    if (h::select_history_row(state_, row)) QTimer::singleShot(0, this, [this] { refresh(); });
}

void HistoryView::toggle_reveal() {
    if (h::toggle_password_reveal(state_, services_.vault)) refresh();
}

void HistoryView::confirm() {
    if (auto event = h::restore_version(state_, services_)) emit_event(*event);
}

void HistoryView::go_back() {
    emit_event(h::HistoryClose{});
}

void HistoryView::drop_revealed() {
    if (!state_.revealed) return;
    h::hide_revealed(state_);
    refresh();
}

QWidget* HistoryView::build_rows() {
    rows_scroll_ = new QScrollArea();
    rows_scroll_->setObjectName("history-rows");
    rows_scroll_->setFocusPolicy(Qt::NoFocus);
    rows_scroll_->setWidgetResizable(true);
    rows_scroll_->setFrameShape(QFrame::NoFrame);
    rows_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rows_scroll_->setFixedWidth(272);
    auto* content = new QWidget();
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto heading = [&](std::string_view key) {
        auto* l = plain_label(key_text(key), controls::ui_font(12, 500), Ink::MutedForeground, content);
        l->setContentsMargins(12, 8, 12, 4);
        layout->addWidget(l);
    };
    heading("history.versions");
    const auto rows = h::history_rows(state_);
    row_widgets_.assign(rows.size(), nullptr);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row.kind == HistoryRow::Kind::PreviousPassword && row.index == 0)
            heading("history.previousPasswords");
        auto* view = new HistoryRowView(
            i, i == state_.selected, [this](std::size_t r) { click_row(r); }, content);
        auto* rl = new QVBoxLayout(view);
        rl->setContentsMargins(12, 8, 12, 8);
        rl->setSpacing(2);
        QString title, subtitle;
        Ink subtitle_ink = Ink::MutedForeground;
        QFont title_font = controls::ui_font(16, 500);
        switch (row.kind) {
            case HistoryRow::Kind::Current:
                title = key_text("history.current");
                subtitle = qs(
                    i18n::tr("history.changedOn", {{"date", h::format_date_time(state_.item.updated_at)}}));
                break;
            case HistoryRow::Kind::Version: {
                const auto& v = state_.versions[row.index];
                title = qs(i18n::tr("item.historyVersion", {{"version", std::to_string(v.version)}}));
                if (v.conflict) {
                    subtitle = key_text("item.historyConflict");
                    subtitle_ink = Ink::Error;
                } else {
                    subtitle =
                        qs(i18n::tr("item.historyReplaced", {{"date", h::format_date_time(v.replaced_at)}}));
                }
                break;
            }
            case HistoryRow::Kind::PreviousPassword:
                title = qs(controls::masked_dots(12));
                title_font = controls::mono_font(16, 500);
                subtitle =
                    qs(i18n::tr("item.replacedOn",
                                {{"date", h::format_date(state_.previous_password_times[row.index])}}));
                break;
        }
        rl->addWidget(plain_label(title, title_font, Ink::Foreground, view));
        rl->addWidget(plain_label(subtitle, controls::ui_font(12), subtitle_ink, view));
        // A previous password's title is its mask: the row reads as a password and when it was
        // replaced.
        const bool masked = row.kind == HistoryRow::Kind::PreviousPassword;
        view->setAccessibleName(masked ? key_text("fields.password") : title);
        view->setAccessibleDescription(subtitle);
        row_widgets_[i] = view;
        layout->addWidget(view);
        if (row.kind == HistoryRow::Kind::Current && state_.versions_state != h::VersionsState::Loaded) {
            auto* line =
                plain_label(key_text(state_.versions_state == h::VersionsState::Loading ? "history.loading"
                                                                                        : "history.offline"),
                            controls::ui_font(12), Ink::MutedForeground, content);
            line->setObjectName("history-versions-line");
            line->setWordWrap(true);
            line->setContentsMargins(12, 4, 12, 4);
            layout->addWidget(line);
        }
    }
    layout->addStretch(1);
    rows_scroll_->setWidget(content);
    return rows_scroll_;
}

QWidget* HistoryView::build_card() {
    auto* scroll = new QScrollArea();
    scroll->setObjectName("history-card");
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* card = new QWidget();
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);
    auto add_fields = [&](const std::vector<h::HistoryField>& fields) {
        for (const auto& f : fields) {
            auto* box = new QVBoxLayout();
            box->setSpacing(2);
            box->addWidget(plain_label(qs(f.label), controls::ui_font(14), Ink::MutedForeground, card));
            auto* line = new QHBoxLayout();
            QFont font =
                f.monospace ? controls::mono_font(16, 500) : controls::ui_font(16, f.multiline ? 400 : 500);
            if (f.concealed || f.field == 30) font.setLetterSpacing(QFont::PercentageSpacing, 108);
            auto* value = plain_label(qs(f.value), font, Ink::Foreground, card);
            value->setWordWrap(f.multiline);
            line->addWidget(value, 1);
            if (f.changed) {
                auto* badge =
                    plain_label(key_text("history.changed"), controls::ui_font(12, 600), Ink::Error, card);
                badge->setObjectName("history-changed");
                line->addWidget(badge, 0, Qt::AlignVCenter);
            }
            box->addLayout(line);
            layout->addLayout(box);
        }
    };
    const auto row = h::selected_row(state_);
    if (row && row->kind == HistoryRow::Kind::Current) {
        add_fields(h::history_fields(state_.item));
    } else if (row && row->kind == HistoryRow::Kind::Version) {
        const auto& v = state_.versions[row->index];
        if (v.conflict) {
            auto* warning = new QWidget(card);
            warning->setObjectName("history-conflict");
            auto* wl = new QHBoxLayout(warning);
            auto* icon = new QLabel(warning);
            icon->setPixmap(controls::tinted_icon("icons/triangle-alert.svg", 18, look()(Ink::Error),
                                                  devicePixelRatioF()));
            wl->addWidget(icon, 0, Qt::AlignTop);
            auto* text = plain_label(key_text("item.historyConflictHint"), controls::ui_font(14),
                                     Ink::Foreground, warning);
            text->setWordWrap(true);
            wl->addWidget(text, 1);
            layout->addWidget(warning);
        }
        add_fields(h::version_fields(v.item, state_.item));
        auto* hint =
            plain_label(key_text("history.changedHint"), controls::ui_font(12), Ink::MutedForeground, card);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    } else if (row) {
        layout->addWidget(
            plain_label(key_text("fields.password"), controls::ui_font(14), Ink::MutedForeground, card));
        const bool shown = state_.revealed && state_.revealed->index == row->index;
        auto* value = plain_label(
            shown ? QString::fromUtf8(state_.revealed->text.data(), qsizetype(state_.revealed->text.size()))
                  : qs(controls::masked_dots(12)),
            controls::mono_font(16, 500), Ink::Foreground, card);
        value->setObjectName("history-password");
        layout->addWidget(value);
        layout->addWidget(
            plain_label(qs(i18n::tr("item.replacedOn",
                                    {{"date", h::format_date(state_.previous_password_times[row->index])}})),
                        controls::ui_font(12), Ink::MutedForeground, card));
        auto* hint =
            plain_label(key_text("history.passwordHint"), controls::ui_font(12), Ink::MutedForeground, card);
        hint->setWordWrap(true);
        layout->addWidget(hint);
    }
    layout->addStretch(1);
    scroll->setWidget(card);
    return scroll;
}

void HistoryView::refresh() {
    clear_children(body_);
    row_widgets_.clear();
    rows_scroll_ = nullptr;
    if (h::history_has_body(state_)) {
        auto* layout = new QHBoxLayout(body_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* rows = build_rows();
        rows->setParent(body_);
        layout->addWidget(rows);
        auto* card = build_card();
        card->setParent(body_);
        layout->addWidget(card, 1);
    } else {
        auto* layout = new QVBoxLayout(body_);
        layout->setSpacing(6);
        layout->addSpacing(40);
        add_empty_state(layout, body_, "icons/rotate-ccw-clock.svg", "history.emptyTitle",
                        "history.emptyHint", 360)
            ->setObjectName("history-empty");
        layout->addStretch(1);
    }

    clear_children(footer_);
    const auto footer = h::history_footer(state_);
    footer_->setVisible(footer != h::HistoryFooter::None);
    if (footer == h::HistoryFooter::None) return;
    auto* fl = new QHBoxLayout(footer_);
    fl->setContentsMargins(16, 8, 16, 8);
    const bool restore = footer == h::HistoryFooter::Restore;
    auto* primary = flat_button("history-primary",
                                key_text(restore ? "item.restoreVersion" : "history.copyPassword"), footer_);
    connect(primary, &QPushButton::clicked, this, [this] { confirm(); });
    fl->addWidget(primary);
    fl->addWidget(keycap(QStringLiteral("\u21b5"), footer_));
    fl->addStretch(1);
    if (!restore) {
        auto* reveal = flat_button("history-reveal",
                                   key_text(state_.revealed ? "details.hide" : "details.reveal"), footer_);
        connect(reveal, &QPushButton::clicked, this, [this] { toggle_reveal(); });
        fl->addWidget(reveal);
        auto* space = new QLabel(footer_);
        space->setPixmap(
            controls::tinted_icon("icons/space.svg", 16, look()(Ink::MutedForeground), devicePixelRatioF()));
        fl->addWidget(space);
    }
}

void HistoryView::listen(keymap::KeyDispatcher& dispatcher) {
    const auto on = [&](const ActionRegistration& r, std::function<void()> f) {
        dispatcher.listen(this, r.type_identity(), [f = std::move(f)](const Action&) { f(); });
    };
    on(command_window::SelectPrevious::registration_record(), [this] { move_selection(-1); });
    on(command_window::SelectNext::registration_record(), [this] { move_selection(+1); });
    on(command_window::Dismiss::registration_record(), [this] { go_back(); });
    on(item_history::GoBack::registration_record(), [this] { go_back(); });
    on(item_history::Confirm::registration_record(), [this] { confirm(); });
    on(item_history::ToggleReveal::registration_record(), [this] { toggle_reveal(); });
}

}  // namespace kestrava::command_view
