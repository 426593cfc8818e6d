// The export's Show in folder over a real, private session bus: the call returns while the file
// manager still takes its time (no window waits for it), and its answer, or the bus's word that
// no file manager runs (then the folder opens instead), arrives later.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <filesystem>
#include <string>
#include <vector>

#include "private_bus.hpp"
#include "qt_app.hpp"
#include "transfer_view/export_window.hpp"

namespace kestrava::transfer_view {

// A file manager that hears ShowItems and answers only when the test says so.
class SlowFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
  public:
    // One entry for each call, so a test can tell that the request has arrived while its reply is
    // still held back.
    std::vector<QStringList> asked;
    // Sends the reply that ShowItems held back. Before any call the stored message is not a method
    // call, and nothing is sent.
    void answer() {
        if (held_.type() == QDBusMessage::MethodCallMessage) bus_.send(held_.createReply());
    }

  public slots:
    // The delayed reply stops QtDBus from answering when the slot returns. Message and connection
    // are copied because QDBusContext offers them only during the call.
    void ShowItems(const QStringList& uris, const QString&) {
        asked.push_back(uris);
        setDelayedReply(true);
        held_ = message();
        bus_ = connection();
    }

  private:
    QDBusMessage held_;
    // QDBusConnection has no default constructor, so this is a placeholder until ShowItems stores
    // the caller's connection.
    QDBusConnection bus_{QString()};
};

namespace {

// Turns the event loop, since the app and the file manager share this thread. The last call to
// done decides, so an answer that comes right at the limit still counts.
bool wait_for_answer(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class ShowInFolder : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { daemon = new testing_support::BusDaemon(); }
    static void TearDownTestSuite() { delete daemon; }
    void SetUp() override {
        testing_support::qt_app();
        if (daemon->address().empty()) GTEST_SKIP() << "no dbus-daemon here";
    }
    static QDBusConnection bus(const char* name) {
        // The name is the key: QtDBus hands back the existing connection for a name already open,
        // so the manager and the app need different names to be two peers.
        return QDBusConnection::connectToBus(QString::fromStdString(daemon->address()),
                                             QString::fromUtf8(name));
    }

    static inline testing_support::BusDaemon* daemon = nullptr;
    const std::filesystem::path file = "/home/ana/Downloads/Kestrava backup.json";
    std::vector<bool> answers;
};

TEST_F(ShowInFolder, ReturnsAtOnceWhileTheFileManagerTakesItsTime) {
    QDBusConnection manager_bus = bus("file-manager");
    ASSERT_TRUE(manager_bus.isConnected());
    SlowFileManager manager;
    // The object is registered before the service name, so no call can reach the name and find
    // nothing behind it.
    ASSERT_TRUE(manager_bus.registerObject("/org/freedesktop/FileManager1", &manager,
                                           QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(manager_bus.registerService("org.freedesktop.FileManager1"));

    show_file_in_folder(file, bus("app"), [this](bool shown) { answers.push_back(shown); });
    // The manager's slot runs only when this thread turns its event loop, which has not happened
    // since the call.
    EXPECT_TRUE(manager.asked.empty()) << "the window was not kept waiting for the answer";
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(wait_for_answer([&] { return !manager.asked.empty(); }));
    EXPECT_EQ(manager.asked.front(), QStringList{"file:///home/ana/Downloads/Kestrava%20backup.json"});
    manager.answer();
    ASSERT_TRUE(wait_for_answer([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{true})
        << "shown by the file manager: the folder is not opened as well";
    // Gives the name back, because the daemon is shared by the suite and the next test needs a bus
    // without a file manager.
    manager_bus.unregisterService("org.freedesktop.FileManager1");
}

TEST_F(ShowInFolder, WithoutAFileManagerTheBusSaysSo) {
    show_file_in_folder(file, bus("app-alone"), [this](bool shown) { answers.push_back(shown); });
    ASSERT_TRUE(wait_for_answer([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector<bool>{false}) << "nobody showed it: the folder opens instead";
}

}  // namespace
}  // namespace kestrava::transfer_view

#include "transfer_show_in_folder_test.moc"
