// The shell's start-up step and the language switch.
#include "shell/shell_setup.hpp"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "assets/builtin_assets.hpp"
#include "globals/app_globals.hpp"
#include "i18n/translations.hpp"
#include "settings/prefs.hpp"
#include "shell/app_shell.hpp"
#include "shell/menu_actions.hpp"
#include "shell/native_menu.hpp"
#include "shell/open_at_login.hpp"
#include "shell/tray.hpp"

namespace kestrava::shell {

namespace {

// X receives every size of the icon with each native window made, so a window opened while a
// pull runs waits for all of them; the sizes a window manager draws are enough.
void set_application_icon() {
    const auto bytes = assets::BuiltInAssets().load("brand/logo.svg");
    if (!bytes) return;
    QSvgRenderer renderer(*bytes);
    if (!renderer.isValid()) return;
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    QApplication::setWindowIcon(icon);
}

// Runs the Dock rule after any window closes, once the current event is done.
// The watch goes with the globals it serves (a test's globals end before the application).
class WindowCloseWatch : public QObject {
  public:
    explicit WindowCloseWatch(globals::Globals& globals) : QObject(qApp), globals_(&globals) {
        connect(&globals, &QObject::destroyed, this, &QObject::deleteLater);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow()) {
            QTimer::singleShot(0, this, [this] {
                if (globals_) update_dock_presence(*globals_);
            });
        }
        return false;
    }

  private:
    QPointer<globals::Globals> globals_;
};

void post(std::function<void()> f) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
    }
}

// An entry that names a program no longer there (a copy an update moved aside and removed)
// names this install's program again; an entry that does not read is left as it is.
void rewrite_stale_autostart_entry(const LoginEnv& env, const std::optional<std::string>& program) {
    const auto path = launch_agent_path(env);
    if (!path || !program || runs_from_mounted_image(program, env)) return;
    std::ifstream file(*path, std::ios::binary);
    if (!file) return;
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto named = entry_program(text);
    std::error_code ec;
    if (!named || *named == *program || std::filesystem::exists(*named, ec) || ec) return;
    if (auto written = set_open_at_login(true, env, program); !written) {
        std::fprintf(stderr, "kestrava: could not set up opening at login: %s\n",
                     written.error().message().c_str());
    }
}

const keymap::KeyMap* key_map(globals::Globals& globals) {
    const auto* b = globals.try_get<startup::KeyBindings>();
    return b != nullptr ? b->map.get() : nullptr;
}
keymap::KeyDispatcher* dispatcher(globals::Globals& globals) {
    const auto* b = globals.try_get<startup::KeyBindings>();
    return b != nullptr ? b->dispatcher.get() : nullptr;
}

}  // namespace

void refresh_menus_for_session(globals::Globals& globals) {
    if (auto* bar = globals.try_get<NativeMenuBar>(); bar != nullptr && bar->bar) {
        install_native_menu(*bar->bar, build_native_menu(vault_unlocked(globals)), key_map(globals),
                            dispatcher(globals));
    }
    tray::refresh_tray(globals);
}

void install_tray(globals::Globals& globals, bool pinned, const ShellSetup& setup) {
    globals.set(MainWindow{});
    globals.set(Pinned{pinned});
    set_application_icon();
    standalone_state_or_default(globals).dock_shown = pinned;
    apply_dock_presence(globals);
    qApp->installEventFilter(new WindowCloseWatch(globals));
    if (auto* d = dispatcher(globals)) register_menu_handlers(globals, *d);

    globals.set(NativeMenuBar{std::make_shared<QMenuBar>()});
    refresh_menus_for_session(globals);

    tray::create_tray(globals, [&globals](const std::string& id) {
        post([&globals, id] {
            handle_tray_item(globals, id);
            QCoreApplication::sendPostedEvents();
        });
    });

    shortcut::OpenRegistrar open = setup.open_registrar;
    if (!open) {
        open = [&globals]() -> std::expected<std::unique_ptr<platform::HotKeyRegistrar>, std::string> {
            return platform::open_x11_hot_keys(platform::HotKeyCallbacks{
                [&globals](platform::GrabKey) {
                    post([&globals] {
                        toggle_app(globals);
                        QCoreApplication::sendPostedEvents();
                    });
                },
                [&globals] {
                    post([&globals] {
                        if (auto* s = globals.try_get<shortcut::Shortcuts>())
                            shortcut::reregister_for_layout(*s);
                    });
                },
            });
        };
    }
    globals.set(shortcut::create_shortcuts(setup.data_dir / "shortcut.json", setup.wayland, open));

    QObject::connect(&globals, &globals::Globals::changed, qApp, [&globals](const QString& name) {
        const std::string n = name.toStdString();
        if (n == kUpdatesGlobalName) {
            tray::refresh_tray(globals);
        } else if (n == kSessionGlobalName || n == LockStateSource::kGlobalName) {
            refresh_menus_for_session(globals);
        } else if (n == MainWindow::kGlobalName) {
            apply_dock_presence(globals);
        }
    });
}

void apply_language(globals::Globals& globals, LanguageChoice choice,
                    const std::filesystem::path& settings_path,
                    std::span<const std::string> system_languages) {
    const bool english = choice == LanguageChoice::English ||
                         (choice == LanguageChoice::System && i18n::system_picks_english(system_languages));
    const std::string tag = english ? "en" : "pt-BR";
    i18n::set_current_locale(tag);
    refresh_menus_for_session(globals);
    auto prefs = settings::load_settings(settings_path);
    prefs.language = choice == LanguageChoice::System ? std::nullopt : std::optional<std::string>(tag);
    if (auto saved = settings::save_settings(prefs, settings_path); !saved) {
        std::fprintf(stderr, "kestrava: could not save the settings: %s\n", saved.error().message().c_str());
    }
    if (const auto& hooks = shell_hooks(globals); hooks.report_locale) hooks.report_locale(tag);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(w, &change);
        w->update();
    }
}

void set_up_open_at_login(const std::filesystem::path& settings_path, bool already_set) {
    // Read before anything can move this copy aside (a self-update): the install's own path.
    const auto program = own_program_path();
    const LoginEnv env = login_env_now();
    if (already_set) {
        rewrite_stale_autostart_entry(env, program);
        return;
    }
    if (runs_from_mounted_image(program, env)) return;
    const auto path = launch_agent_path(env);
    std::error_code ec;
    if (!path || !std::filesystem::exists(*path, ec)) {
        if (!set_open_at_login(true, env, program)) return;
    }
    auto prefs = settings::load_settings(settings_path);
    prefs.openAtLoginSet = true;
    if (auto saved = settings::save_settings(prefs, settings_path); !saved) {
        std::fprintf(stderr, "kestrava: could not save the settings: %s\n", saved.error().message().c_str());
    }
}

}  // namespace kestrava::shell
