// The shell on a real X display: Xvfb on a free display number, a private session bus, and
// `kestrava` started on a fixture data folder. Second and third copies with "--toggle", the
// global shortcut typed with xdotool, a shortcut held by another client, a layout switch with
// setxkbmap and the first start's autostart entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "kestrava/platform/hot_keys.hpp"
#include "kestrava/testing/waits.hpp"
#include "temp_folder.hpp"

extern char** environ;

namespace kestrava::shell {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::Waiting;
using testing_support::write_file;

// The test's own bus services (the tray host) answer while it waits.
void serve_bus_a_moment() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(20ms);
}

// Waits up to the scaled `limit` for `ready`; one that runs out says what it waited for.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit,
                const Waiting& waiting = {}, std::source_location where = std::source_location::current()) {
    return testing_support::wait_until_between(ready, limit, serve_bus_a_moment, waiting, where);
}

// Whether `holds` stays true for the whole of `period`: what must not happen, checked for a while.
bool keeps_holding(const std::function<bool()>& holds, std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < end) {
        if (!holds()) return false;
        serve_bus_a_moment();
    }
    return holds();
}

bool have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Starts a program with extra environment entries; its output goes to `log`.
pid_t spawn(std::vector<std::string> args, const std::vector<std::string>& env_extra,
            const std::string& log) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& o : env_extra)
            replaced |= entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
        if (!replaced && !entry.starts_with("QT_QPA_PLATFORM=") && !entry.starts_with("WAYLAND_DISPLAY=")) {
            env_text.emplace_back(entry);
        }
    }
    env_text.insert(env_text.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> code;
    wait_until(
        [&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        },
        limit, {"process " + std::to_string(pid) + " to end"});
    return code;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!wait_exit(pid, 3s)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

// The pid written in display n's lock file; 0 when there is none.
pid_t lock_holder(int n) {
    const auto text = read_file("/tmp/.X" + std::to_string(n) + "-lock");
    return text.empty() ? 0 : pid_t(std::atol(text.c_str()));
}

class OnDisplay : public testing::Test {
  protected:
    void SetUp() override {
        if (!have("Xvfb") || !have("xdotool") || !have("dbus-daemon") || !have("setxkbmap")) {
            GTEST_SKIP() << "Xvfb, xdotool, dbus-daemon or setxkbmap missing (scripts/deps installs them)";
        }
        for (int n = 140; n < 240 && display_.empty(); ++n) {
            if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
            if (access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
            const std::string d = ":" + std::to_string(n);
            // -noreset: a server that starts afresh when its last client (an xdotool query)
            // leaves turns away the application connecting at that moment.
            xvfb_ = spawn({"Xvfb", d, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"}, {},
                          (dir_ / "xvfb.log").string());
            // Tests running side by side may pick one number: the display is ours only when the
            // lock file names our server.
            if (wait_until(
                    [&] {
                        return access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 &&
                               lock_holder(n) == xvfb_;
                    },
                    5s, {"Xvfb to listen on " + d + " (or another test's server to hold it)", [&] {
                             return "the lock file names pid " + std::to_string(lock_holder(n));
                         }})) {
                display_ = d;
            } else {
                stop(xvfb_);
            }
        }
        ASSERT_FALSE(display_.empty());
        // A private session bus: its address and pid come back on two lines.
        FILE* bus = popen(
            ("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 2>/dev/null"), "r");
        ASSERT_NE(bus, nullptr);
        char line[512] = {};
        ASSERT_NE(fgets(line, sizeof line, bus), nullptr);
        bus_address_ = std::string(line);
        bus_address_.erase(bus_address_.find_last_not_of("\n") + 1);
        ASSERT_NE(fgets(line, sizeof line, bus), nullptr);
        bus_pid_ = std::atoi(line);
        pclose(bus);
        std::filesystem::create_directories(dir_ / "data");
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms(0700));
        // An account on this computer: the start-up opens the main window for it.
        write_file(dir_ / "data" / "vault.sqlite", "");
        write_file(dir_ / "data" / "device.json", "{}");
        env_ = {"DISPLAY=" + display_,
                "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
                "HOME=" + dir_.path().string(),
                "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
                "XDG_DATA_HOME=" + (dir_ / "share").string(),
                "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
                "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
                "XDG_SESSION_TYPE=x11",
                "KESTRAVA_APP_DATA_DIR=" + (dir_ / "data").string(),
                "QT_QPA_PLATFORM=xcb",
                "KESTRAVA_LANG=en"};
    }
    // Everything a test started goes with it, whether it passed or not: the next test gets a
    // display, a bus and a tray of its own, with nothing grabbed or registered on them.
    void TearDown() override {
        stop(app_);
        stop(tray_host_);
        if (watcher_bus_) {
            QDBusConnection::disconnectFromBus(QString::fromStdString(*watcher_bus_));
            watcher_bus_.reset();
        }
        stop(xvfb_);
        if (bus_pid_ > 0) {
            kill(bus_pid_, SIGTERM);
            bus_pid_ = -1;
        }
        if (outer_display_) {
            if (*outer_display_) {
                setenv("DISPLAY", (*outer_display_)->c_str(), 1);
            } else {
                unsetenv("DISPLAY");
            }
            outer_display_.reset();
        }
    }
    // This process's own X connections (a grab of another client, a probe) on the test's display.
    void use_display_here() {
        const char* outer = std::getenv("DISPLAY");
        if (!outer_display_)
            outer_display_ = outer != nullptr ? std::optional<std::string>(outer) : std::nullopt;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    // A connection of this process to the test's bus, closed when the test ends.
    QDBusConnection connect_watcher_bus() {
        watcher_bus_ = "sni-watcher-" + std::to_string(getpid()) + "-" + display_.substr(1);
        return QDBusConnection::connectToBus(QString::fromStdString(bus_address_),
                                             QString::fromStdString(*watcher_bus_));
    }

    int run(const std::string& command) {
        std::string env;
        for (const auto& e : env_) env += "'" + e + "' ";
        return std::system(("env " + env + command + " >/dev/null 2>&1").c_str());
    }
    std::string output(const std::string& command) {
        std::string env;
        for (const auto& e : env_) env += "'" + e + "' ";
        FILE* p = popen(("env " + env + command + " 2>/dev/null").c_str(), "r");
        std::string out;
        char buf[256];
        while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr) out += buf;
        if (p != nullptr) pclose(p);
        return out;
    }
    bool window_visible() { return !output("xdotool search --onlyvisible --name '^Kestrava$'").empty(); }
    std::string app_state() {
        return std::string(window_visible() ? "the window shows" : "no window shows") + " on " + display_ +
               "; the application's log:\n" + read_file(log_path()) + "Xvfb's log:\n" +
               read_file((dir_ / "xvfb.log").string());
    }
    bool wait_window(bool visible, const std::string& after, std::chrono::milliseconds limit = 20s,
                     std::source_location where = std::source_location::current()) {
        return wait_until(
            [&] { return window_visible() == visible; }, limit,
            {std::string(visible ? "the window to show" : "the window to hide") + " after " + after,
             [&] { return app_state(); }},
            where);
    }

    // Starts the application; whether its window came up.
    bool start_app(std::vector<std::string> args = {}) {
        args.insert(args.begin(), KESTRAVA_APP_BINARY);
        app_ = spawn(args, env_, log_path());
        return wait_window(true, "the start", 60s);
    }
    int second_copy(std::vector<std::string> args) {
        args.insert(args.begin(), KESTRAVA_APP_BINARY);
        pid_t pid = spawn(args, env_, (dir_ / "copy.log").string());
        const auto code = wait_exit(pid, 30s);
        if (!code) stop(pid);
        return code.value_or(-1);
    }
    // Presses the shortcut until the window's visibility is `visible`: a press that reaches the
    // application before it has taken the focus of its showing (a moment on a quiet machine, far
    // longer on a loaded one) brings the window forward instead of hiding it.
    bool press_shortcut_until(bool visible, const std::string& press) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (attempt == 0 || window_visible() != visible) run("xdotool key ctrl+shift+backslash");
            if (wait_window(visible, press, attempt < 4 ? 5s : 20s)) return true;
        }
        return false;
    }
    // The same with a second copy started with --toggle in place of the shortcut.
    bool toggle_until(bool visible) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (second_copy({"--toggle"}) != 0) return false;
            if (wait_window(visible, "a second copy with --toggle", attempt < 4 ? 5s : 20s)) return true;
        }
        return false;
    }
    void focus_window() { run("xdotool search --onlyvisible --name '^Kestrava$' windowfocus --sync"); }
    std::string log_path() const { return (dir_ / "app.log").string(); }

    TempFolder dir_;
    std::string display_, bus_address_;
    pid_t xvfb_ = -1, app_ = -1, bus_pid_ = -1, tray_host_ = -1;
    std::vector<std::string> env_;
    std::optional<std::string> watcher_bus_;
    std::optional<std::optional<std::string>> outer_display_;  // DISPLAY before use_display_here
};

TEST_F(OnDisplay, SecondCopiesToggleAndTheShortcutToggles) {
    ASSERT_TRUE(start_app());
    // The first start writes the autostart entry.
    const auto entry = dir_ / "config/autostart/com.tormavelink.kestrava.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(read_file(entry).find("Exec=" + std::string(KESTRAVA_APP_BINARY) + " --start-hidden\n"),
              std::string::npos);
    // No window manager runs, so the focus decides what is frontmost: give it to our window.
    ASSERT_TRUE(wait_until([&] { return !output("xdotool getwindowfocus getwindowname").empty(); }, 20s,
                           {"a window to have the focus"}));
    focus_window();

    EXPECT_TRUE(toggle_until(false)) << "the second copy did not hide it";
    EXPECT_TRUE(toggle_until(true)) << "the third copy did not show it";

    focus_window();
    EXPECT_TRUE(press_shortcut_until(false, "the shortcut")) << "the shortcut did not hide it";
    EXPECT_TRUE(press_shortcut_until(true, "the shortcut")) << "the shortcut did not show it";

    // Held down past the key repeat: one toggle for the press, none for the repeats or the release.
    // The window is watched while the key is down: a second toggle would show it again.
    bool held_once = false;
    for (int attempt = 0; attempt < 3 && !held_once; ++attempt) {
        SCOPED_TRACE(attempt);
        focus_window();
        pid_t held = spawn(
            {"xdotool", "keydown", "ctrl+shift+backslash", "sleep", "1.5", "keyup", "ctrl+shift+backslash"},
            env_, (dir_ / "xdotool.log").string());
        bool hid = false, showed_again = false;
        const bool released = wait_until(
            [&] {
                const bool visible = window_visible();
                hid |= !visible;
                showed_again |= hid && visible;
                int status = 0;
                return waitpid(held, &status, WNOHANG) == held;
            },
            20s, {"xdotool to release the shortcut"});
        if (!released) stop(held);
        ASSERT_FALSE(showed_again) << "a held shortcut toggled more than once";
        // The press may still be on its way; the repeats and the release must not follow it.
        if (!hid) hid = wait_window(false, "the held shortcut", 2s);
        if (!hid) continue;  // the press came before the window had the focus: it showed it
        EXPECT_TRUE(keeps_holding([&] { return !window_visible(); }, 1s))
            << "a held shortcut toggled more than once";
        held_once = true;
    }
    EXPECT_TRUE(held_once) << "a held shortcut never hid the window";
    EXPECT_EQ(read_file(log_path()).find("could not register"), std::string::npos) << read_file(log_path());
}

TEST_F(OnDisplay, ShortcutHeldByAnotherClient) {
    use_display_here();
    auto other = platform::open_x11_hot_keys({});
    ASSERT_TRUE(other) << other.error();
    auto backslash = (*other)->keycode_for_keysym(0x5c);
    ASSERT_TRUE(backslash);
    ASSERT_TRUE((*other)->grab({*backslash, platform::kControlMask | platform::kShiftMask}));
    ASSERT_TRUE(start_app());
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(log_path()).find("kestrava: could not register the shortcut: BadAccess") !=
                   std::string::npos;
        },
        5s, {"the application to report the shortcut held", [&] { return read_file(log_path()); }}));
}

TEST_F(OnDisplay, LayoutSwitchMovesTheGrab) {
    use_display_here();
    ASSERT_EQ(run("setxkbmap us"), 0);
    ASSERT_TRUE(start_app());
    auto probe = platform::open_x11_hot_keys({});
    ASSERT_TRUE(probe) << probe.error();
    const std::uint16_t mods = platform::kControlMask | platform::kShiftMask;
    constexpr std::uint8_t kUsBackslash = 51, kLeftOfZ = 94;
    // The application holds the US backslash key; the key left of Z is free.
    EXPECT_EQ((*probe)->grab({kUsBackslash, mods}).error().kind, platform::HotKeyErrorKind::AlreadyHeld);
    ASSERT_TRUE((*probe)->grab({kLeftOfZ, mods}));
    ASSERT_TRUE((*probe)->ungrab({kLeftOfZ, mods}));

    ASSERT_EQ(run("setxkbmap gb"), 0);
    const bool moved = wait_until(
        [&] {
            auto r = (*probe)->grab({kLeftOfZ, mods});
            if (r) {
                (void)(*probe)->ungrab({kLeftOfZ, mods});
                return false;
            }
            return r.error().kind == platform::HotKeyErrorKind::AlreadyHeld;
        },
        20s, {"the application to grab the key left of Z after the switch to gb", [&] {
                  return read_file(log_path());
              }});
    EXPECT_TRUE(moved);
    EXPECT_TRUE((*probe)->grab({kUsBackslash, mods})) << "the old key stayed grabbed";
    (void)(*probe)->ungrab({kUsBackslash, mods});
}

TEST_F(OnDisplay, StartHiddenShowsNothingAndASecondCopyBringsItForward) {
    std::vector<std::string> args{KESTRAVA_APP_BINARY, "--start-hidden"};
    app_ = spawn(args, env_, log_path());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "data" / "instance.sock"); }, 20s,
                           {"the instance socket", [&] { return read_file(log_path()); }}));
    EXPECT_TRUE(keeps_holding([&] { return !window_visible(); }, 1s)) << "a hidden start showed a window";
    EXPECT_EQ(second_copy({"--start-hidden"}), 0);
    EXPECT_TRUE(keeps_holding([&] { return !window_visible(); }, 500ms))
        << "a hidden second copy showed the window";
    EXPECT_EQ(second_copy({}), 0);
    EXPECT_TRUE(wait_window(true, "a second copy", 60s));
}

// The main window's level comes from the pinned setting as it opens: unpinned it floats above
// other windows (_NET_WM_STATE_ABOVE), pinned it is an ordinary window and shows in the taskbar.
TEST_F(OnDisplay, TheWindowFloatsFromItsOpeningUnlessPinned) {
    struct Case {
        const char* name;
        bool pinned;
    };
    for (const auto& c : {Case{"unpinned", false}, Case{"pinned", true}}) {
        SCOPED_TRACE(c.name);
        write_file(dir_ / "data" / "settings.json",
                   std::string("{\"pinned\": ") + (c.pinned ? "true" : "false") + "}");
        ASSERT_TRUE(start_app());
        const std::string id = output("xdotool search --onlyvisible --name '^Kestrava$'");
        ASSERT_FALSE(id.empty());
        const std::string first = id.substr(0, id.find('\n'));
        std::string state;
        wait_until(
            [&] {
                state = output("xprop -id " + first + " _NET_WM_STATE");
                return state.find("_NET_WM_STATE") != std::string::npos;
            },
            20s, {"the window's _NET_WM_STATE", [&] { return state; }});
        EXPECT_EQ(state.find("_NET_WM_STATE_ABOVE") != std::string::npos, !c.pinned) << state;
        EXPECT_EQ(state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos, !c.pinned) << state;
        stop(app_);
    }
}

}  // namespace
}  // namespace kestrava::shell

// A stand-in for the desktop's tray host: owns org.kde.StatusNotifierWatcher on the private
// bus and records the items that register.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    QStringList registered;
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    QStringList items() const { return registered; }

  public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item may name its bus name or only its path; the sender is the bus name.
        registered << (service.startsWith('/') ? message.service() + service : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}
};

namespace kestrava::shell {
namespace {

TEST_F(OnDisplay, TrayRegistersThroughStatusNotifierAndItsMenuFollowsTheLockState) {
    QDBusConnection bus = connect_watcher_bus();
    ASSERT_TRUE(bus.isConnected());
    Watcher watcher;
    ASSERT_TRUE(bus.registerObject("/StatusNotifierWatcher", &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService("org.kde.StatusNotifierWatcher"));
    ASSERT_TRUE(start_app());
    ASSERT_TRUE(
        wait_until([&] { return !watcher.registered.isEmpty(); }, 10s,
                   {"the tray icon to register with the watcher", [&] { return read_file(log_path()); }}));
    EXPECT_EQ(read_file(log_path()).find("menu bar icon"), std::string::npos) << read_file(log_path());
    QString item = watcher.registered.front();
    QString service = item.section('/', 0, 0);
    // The item's menu path, then its layout over com.canonical.dbusmenu.
    QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << "org.kde.StatusNotifierItem"
        << "Menu";
    QDBusMessage menu_reply = bus.call(get, QDBus::Block, 5000);
    ASSERT_EQ(menu_reply.type(), QDBusMessage::ReplyMessage) << menu_reply.errorMessage().toStdString();
    const QString menu_path =
        qvariant_cast<QDBusObjectPath>(qvariant_cast<QDBusVariant>(menu_reply.arguments().at(0)).variant())
            .path();
    const std::string layout =
        output("gdbus call --session --dest " + service.toStdString() + " --object-path " +
               menu_path.toStdString() + " --method com.canonical.dbusmenu.GetLayout 0 'int32 -1' '@as []'");
    ASSERT_FALSE(layout.empty()) << item.toStdString() << " " << menu_path.toStdString();
    // Locked: open and quit enabled; new item, settings and lock not; the version line never.
    for (const char* label : {"Open Kestrava", "New Item", "Settings…", "Kestrava v0.9.0", "Lock", "Quit"}) {
        EXPECT_NE(layout.find(std::string("'label': <'") + label + "'>"), std::string::npos) << label << "\n"
                                                                                             << layout;
    }
    const auto enabled_of = [&](const std::string& label) {
        const auto at = layout.find("'label': <'" + label + "'>");
        const auto open = layout.rfind("{", at);
        const auto close = layout.find("}", at);
        const std::string props = layout.substr(open, close - open);
        return props.find("'enabled': <false>") == std::string::npos;
    };
    EXPECT_TRUE(enabled_of("Open Kestrava"));
    EXPECT_TRUE(enabled_of("Quit"));
    EXPECT_FALSE(enabled_of("New Item"));
    EXPECT_FALSE(enabled_of("Settings…"));
    EXPECT_FALSE(enabled_of("Lock"));
    EXPECT_FALSE(enabled_of("Kestrava v0.9.0"));
    bus.unregisterObject("/StatusNotifierWatcher");
    bus.unregisterService("org.kde.StatusNotifierWatcher");
}

TEST_F(OnDisplay, TheXEmbedTrayIconKeepsItsSizeAndMenuWhileTheWindowHides) {
    if (!have("trayer") || !have("xwininfo"))
        GTEST_SKIP() << "trayer or xwininfo missing (scripts/deps installs them)";
    // An XEmbed tray host alone (no StatusNotifier watcher on the bus): the icon is a window of
    // ours that the host re-parents into its own.
    tray_host_ = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                        "22", "--SetDockType", "false", "--SetPartialStrut", "false"},
                       env_, (dir_ / "trayer.log").string());
    ASSERT_TRUE(wait_until([&] { return !output("xwininfo -root -tree | grep -i trayer").empty(); }, 10s,
                           {"trayer's window", [&] { return read_file((dir_ / "trayer.log").string()); }}));
    ASSERT_TRUE(start_app());
    // The icon: a window of this program whose parent is not the root window.
    std::string icon_id;
    const auto icon_geometry = [&]() -> std::string {
        const std::string root = output("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
        for (const auto& id : QString::fromStdString(output("xdotool search --class kestrava"))
                                  .split('\n', Qt::SkipEmptyParts)) {
            const std::string tree = output("xwininfo -tree -id " + id.toStdString());
            const auto at = tree.find("Parent window id: ");
            if (at == std::string::npos ||
                tree.compare(at + 18, root.size() - 1, root, 0, root.size() - 1) == 0)
                continue;
            icon_id = id.toStdString();
            const std::string info = output("xwininfo -id " + icon_id);
            const auto field = [&](const std::string& name) {
                const auto f = info.find(name);
                return f == std::string::npos
                           ? std::string()
                           : info.substr(f + name.size(), info.find('\n', f) - f - name.size());
            };
            return field("Width: ") + "x" + field("Height: ") + " " + field("Map State: ");
        }
        return {};
    };
    // The host picks the icon's size (trayer gives 22 x 20 at a 22 px height); what matters is
    // that hiding never shrinks it or unmaps it.
    std::string embedded;
    ASSERT_TRUE(wait_until(
        [&] {
            embedded = icon_geometry();
            int w = 0, h = 0;
            return std::sscanf(embedded.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16 &&
                   embedded.ends_with(" IsViewable");
        },
        10s, {"the icon to be embedded at 16 x 16 or more", [&] { return embedded; }}));
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        focus_window();
        ASSERT_TRUE(toggle_until(false)) << "the window did not hide";
        EXPECT_TRUE(keeps_holding([&] { return icon_geometry() == embedded; }, 300ms))
            << "the icon shrank or went with the window: " << icon_geometry();
        // Its menu still opens from a right click, a window of this program of its own.
        const auto visible_windows = [&] {
            return QString::fromStdString(output("xdotool search --onlyvisible --class kestrava"))
                .split('\n', Qt::SkipEmptyParts)
                .size();
        };
        const auto before = visible_windows();
        run("xdotool mousemove --window " + icon_id + " 8 8 click 3");
        EXPECT_TRUE(wait_until(
            [&] { return visible_windows() > before; }, 20s,
            {"the tray menu to open", [&] { return std::to_string(visible_windows()) + " windows"; }}));
        EXPECT_FALSE(window_visible()) << "the click showed the window instead of the menu";
        run("xdotool key Escape");
        EXPECT_TRUE(wait_until(
            [&] { return visible_windows() == before; }, 20s,
            {"the tray menu to close", [&] { return std::to_string(visible_windows()) + " windows"; }}));
        ASSERT_TRUE(toggle_until(true)) << "the window did not show again";
    }
}

}  // namespace
}  // namespace kestrava::shell

#include "shell_display_test.moc"
