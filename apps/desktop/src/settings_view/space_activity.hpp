// The Activity tab's body as one widget that a space's page embeds: the person and kind filters
// with their menus, the day sections of sentences, "Load more" and the empty states. It owns the
// tab's loader and redraws the whole body from the loader's record after every change; the
// clock and the time zone are injected. Main thread.
#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "settings/format_day.hpp"
#include "settings/space/activity/activity_loader.hpp"
#include "settings/space/activity/activity_view.hpp"

class QVBoxLayout;
class QFrame;
class QPushButton;

namespace kestrava::settings_view {

namespace activity = settings::activity;

// The sentence as rich text: every span escaped (so names, actions and rule names from the
// service are shown as written, never as markup), emphasised spans in weight 500 and `emphasis`.
[[nodiscard]] QString activity_sentence_markup(const std::vector<activity::ActivitySpan>& spans,
                                               const QColor& emphasis);

class SpaceActivityView : public QWidget {
    Q_OBJECT
  public:
    enum class Menu { None, Actor, Kind };

    // `hooks.changed` is the view's own; the other two come from the caller.
    SpaceActivityView(activity::ActivityHooks hooks, std::function<std::chrono::sys_seconds()> now,
                      settings::LocalZone zone, QWidget* parent = nullptr);

    // Another space (or none) is shown: every field resets, filters included.
    void show_space(std::optional<sync::IdBytes> space, activity::ActivityContext context);
    // The people or groups of the shown space changed; nothing is loaded.
    void set_context(activity::ActivityContext context);
    // The tab was chosen: loads the first page once per space.
    void open_tab();

    // The controls, as a click runs them.
    void toggle_menu(Menu menu);
    void choose_actor_entry(std::size_t index);
    void choose_kind_entry(std::size_t index);
    void press_load_more();

    [[nodiscard]] const activity::ActivityLoader& loader() const { return *loader_; }
    [[nodiscard]] const activity::ActivityView& drawn() const { return view_; }
    [[nodiscard]] Menu open_menu() const { return menu_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void redraw();
    void rebuild_body();
    void place_menu();
    QWidget* day_section(const activity::ActivityDay& day);
    QWidget* activity_row(const activity::ActivityRow& row, bool first);
    QWidget* avatar(const activity::ActivityRow& row);

    std::unique_ptr<activity::ActivityLoader> loader_;
    std::function<std::chrono::sys_seconds()> now_;
    settings::LocalZone zone_;
    activity::ActivityContext context_;
    activity::ActivityView view_;
    Menu menu_ = Menu::None;

    QPushButton* actor_trigger_ = nullptr;
    QPushButton* kind_trigger_ = nullptr;
    QWidget* body_ = nullptr;
    QVBoxLayout* body_layout_ = nullptr;
    QFrame* menu_frame_ = nullptr;
};

}  // namespace kestrava::settings_view
