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
#include "temp_folder.hpp"

extern char** environ;

namespace kestrava::shell {
namespace {

using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::TempFolder;
using testing_support::write_file;

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ready()) return true;
        // The test's own bus services (the tray host) answer while we wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::this_thread::sleep_for(20ms);
    }
    return ready();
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
        limit);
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
            xvfb_ = spawn({"Xvfb", d, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                          (dir_ / "xvfb.log").string());
            // Tests running side by side may pick one number: the display is ours only when the
            // lock file names our server.
            if (wait_until(
                    [&] {
                        return access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0 &&
                               lock_holder(n) == xvfb_;
                    },
                    5s)) {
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
    void TearDown() override {
        stop(app_);
        if (!display_.empty()) run("setxkbmap us");
        stop(xvfb_);
        if (bus_pid_ > 0) kill(bus_pid_, SIGTERM);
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

    void start_app(std::vector<std::string> args = {}) {
        args.insert(args.begin(), KESTRAVA_APP_BINARY);
        app_ = spawn(args, env_, log_path());
        ASSERT_TRUE(wait_until([&] { return window_visible(); }, 60s)) << read_file(log_path());
    }
    int second_copy(std::vector<std::string> args) {
        args.insert(args.begin(), KESTRAVA_APP_BINARY);
        const pid_t pid = spawn(args, env_, (dir_ / "copy.log").string());
        return wait_exit(pid, 30s).value_or(-1);
    }
    std::string log_path() const { return (dir_ / "app.log").string(); }

    TempFolder dir_;
    std::string display_, bus_address_;
    pid_t xvfb_ = -1, app_ = -1, bus_pid_ = -1;
    std::vector<std::string> env_;
};

TEST_F(OnDisplay, SecondCopiesToggleAndTheShortcutToggles) {
    start_app();
    // The first start writes the autostart entry.
    const auto entry = dir_ / "config/autostart/com.tormavelink.kestrava.desktop";
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(read_file(entry).find("Exec=" + std::string(KESTRAVA_APP_BINARY) + " --start-hidden\n"),
              std::string::npos);
    // No window manager runs, so the focus decides what is frontmost: give it to our window.
    ASSERT_TRUE(wait_until([&] { return !output("xdotool getwindowfocus getwindowname").empty(); }, 20s));
    run("xdotool search --onlyvisible --name '^Kestrava$' windowfocus --sync");

    EXPECT_EQ(second_copy({"--toggle"}), 0);
    EXPECT_TRUE(wait_until([&] { return !window_visible(); }, 20s)) << "the second copy did not hide it";
    EXPECT_EQ(second_copy({"--toggle"}), 0);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 20s)) << "the third copy did not show it";

    run("xdotool search --onlyvisible --name '^Kestrava$' windowfocus --sync");
    std::this_thread::sleep_for(400ms);  // the re-focus task of the showing
    run("xdotool key ctrl+shift+backslash");
    EXPECT_TRUE(wait_until([&] { return !window_visible(); }, 20s)) << "the shortcut did not hide it";
    // Qt settles the lost focus of a hidden window a moment later; a show before that leaves the
    // window unfocused for Qt without a window manager, and the next press brings it forward.
    std::this_thread::sleep_for(600ms);
    run("xdotool key ctrl+shift+backslash");
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 20s)) << "the shortcut did not show it";

    // Held down past the key repeat: one toggle for the press, none for the repeats or the release.
    run("xdotool search --onlyvisible --name '^Kestrava$' windowfocus --sync");
    std::this_thread::sleep_for(400ms);
    run("xdotool keydown ctrl+shift+backslash sleep 1.5 keyup ctrl+shift+backslash");
    std::this_thread::sleep_for(600ms);
    EXPECT_FALSE(window_visible()) << "a held shortcut toggled more than once";
    EXPECT_EQ(read_file(log_path()).find("could not register"), std::string::npos) << read_file(log_path());
}

TEST_F(OnDisplay, ShortcutHeldByAnotherClient) {
    setenv("DISPLAY", display_.c_str(), 1);
    auto other = platform::open_x11_hot_keys({});
    ASSERT_TRUE(other) << other.error();
    auto backslash = (*other)->keycode_for_keysym(0x5c);
    ASSERT_TRUE(backslash);
    ASSERT_TRUE((*other)->grab({*backslash, platform::kControlMask | platform::kShiftMask}));
    start_app();
    EXPECT_TRUE(wait_until(
        [&] {
            return read_file(log_path()).find("kestrava: could not register the shortcut: BadAccess") !=
                   std::string::npos;
        },
        5s))
        << read_file(log_path());
}

TEST_F(OnDisplay, LayoutSwitchMovesTheGrab) {
    setenv("DISPLAY", display_.c_str(), 1);
    ASSERT_EQ(run("setxkbmap us"), 0);
    start_app();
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
        20s);
    EXPECT_TRUE(moved) << read_file(log_path());
    EXPECT_TRUE((*probe)->grab({kUsBackslash, mods})) << "the old key stayed grabbed";
    (void)(*probe)->ungrab({kUsBackslash, mods});
}

TEST_F(OnDisplay, StartHiddenShowsNothingAndASecondCopyBringsItForward) {
    std::vector<std::string> args{KESTRAVA_APP_BINARY, "--start-hidden"};
    app_ = spawn(args, env_, log_path());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir_ / "data" / "instance.sock"); }, 20s));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(window_visible());
    EXPECT_EQ(second_copy({"--start-hidden"}), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(window_visible());
    EXPECT_EQ(second_copy({}), 0);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 60s)) << read_file(log_path());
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
        write_file(dir_ / "data" / "settings.json", std::string("{\"pinned\": ") + (c.pinned ? "true" : "false") + "}");
        start_app();
        const std::string id = output("xdotool search --onlyvisible --name '^Kestrava$'");
        ASSERT_FALSE(id.empty());
        const std::string first = id.substr(0, id.find('\n'));
        std::string state;
        wait_until(
            [&] {
                state = output("xprop -id " + first + " _NET_WM_STATE");
                return state.find("_NET_WM_STATE") != std::string::npos;
            },
            20s);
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
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(bus_address_), "sni-watcher");
    ASSERT_TRUE(bus.isConnected());
    Watcher watcher;
    ASSERT_TRUE(bus.registerObject("/StatusNotifierWatcher", &watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(bus.registerService("org.kde.StatusNotifierWatcher"));
    start_app();
    ASSERT_TRUE(wait_until([&] { return !watcher.registered.isEmpty(); }, 10s)) << read_file(log_path());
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
    bus.unregisterService("org.kde.StatusNotifierWatcher");
    QDBusConnection::disconnectFromBus("sni-watcher");
}

TEST_F(OnDisplay, TheXEmbedTrayIconKeepsItsSizeAndMenuWhileTheWindowHides) {
    if (!have("trayer") || !have("xwininfo")) GTEST_SKIP() << "trayer or xwininfo missing (scripts/deps installs them)";
    // An XEmbed tray host alone (no StatusNotifier watcher on the bus): the icon is a window of
    // ours that the host re-parents into its own.
    pid_t host = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "22",
                        "--SetDockType", "false", "--SetPartialStrut", "false"},
                       env_, (dir_ / "trayer.log").string());
    ASSERT_TRUE(wait_until([&] { return !output("xwininfo -root -tree | grep -i trayer").empty(); }, 10s))
        << read_file((dir_ / "trayer.log").string());
    start_app();
    // The icon: a window of this program whose parent is not the root window.
    std::string icon_id;
    const auto icon_geometry = [&]() -> std::string {
        const std::string root = output("xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p'");
        for (const auto& id : QString::fromStdString(output("xdotool search --class kestrava")).split('\n', Qt::SkipEmptyParts)) {
            const std::string tree = output("xwininfo -tree -id " + id.toStdString());
            const auto at = tree.find("Parent window id: ");
            if (at == std::string::npos || tree.compare(at + 18, root.size() - 1, root, 0, root.size() - 1) == 0) continue;
            icon_id = id.toStdString();
            const std::string info = output("xwininfo -id " + icon_id);
            const auto field = [&](const std::string& name) {
                const auto f = info.find(name);
                return f == std::string::npos ? std::string() : info.substr(f + name.size(), info.find('\n', f) - f - name.size());
            };
            return field("Width: ") + "x" + field("Height: ") + " " + field("Map State: ");
        }
        return {};
    };
    // The host picks the icon's size (trayer gives 22 x 20 at a 22 px height); what matters is
    // that hiding never shrinks it or unmaps it.
    std::string embedded;
    ASSERT_TRUE(wait_until([&] {
        embedded = icon_geometry();
        int w = 0, h = 0;
        return std::sscanf(embedded.c_str(), "%dx%d", &w, &h) == 2 && w >= 16 && h >= 16 &&
               embedded.ends_with(" IsViewable");
    }, 10s)) << embedded;
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        run("xdotool search --onlyvisible --name '^Kestrava$' windowfocus --sync");
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(second_copy({"--toggle"}), 0);
        ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 20s)) << "the window did not hide";
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(icon_geometry(), embedded) << "the icon shrank or went with the window";
        // Its menu still opens from a right click, a window of this program of its own.
        const auto visible_windows = [&] {
            return QString::fromStdString(output("xdotool search --onlyvisible --class kestrava"))
                .split('\n', Qt::SkipEmptyParts)
                .size();
        };
        const auto before = visible_windows();
        run("xdotool mousemove --window " + icon_id + " 8 8 click 3");
        EXPECT_TRUE(wait_until([&] { return visible_windows() > before; }, 20s)) << "the tray menu did not open";
        EXPECT_FALSE(window_visible()) << "the click showed the window instead of the menu";
        run("xdotool key Escape");
        EXPECT_TRUE(wait_until([&] { return visible_windows() == before; }, 20s)) << "the tray menu did not close";
        EXPECT_EQ(second_copy({"--toggle"}), 0);
        ASSERT_TRUE(wait_until([&] { return window_visible(); }, 20s));
    }
    stop(host);
}

}  // namespace
}  // namespace kestrava::shell

#include "shell_display_test.moc"
