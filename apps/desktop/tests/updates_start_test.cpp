// The updater as start-up wires it: the build's own key (a test build holds the stand-in's test
// key), the feed moved to the stand-in by the environment, the pool and the usage events of the
// running application. An archive the minisign tool signed is installed into a bundle tree and
// "update_installed" reaches the service.
#include "startup/updates_start.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include "standin_release.hpp"
#include "usage/track_event.hpp"
#include "usage/usage_sender.hpp"

namespace kestrava::startup {
namespace {

namespace fs = std::filesystem;
using sync::updates::testing::read_update_file;
using sync::updates::testing::release_tree;
using K = UpdatePhaseKind;

bool spin_until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The test and dev presets build with the stand-in's key; a build configured without one holds
// the maker's key, whose signatures the stand-in cannot make.
bool build_holds_the_standins_key() {
    std::ifstream in(sync::updates::testing::kStandInKeyDir / "test.pub", std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto settings = startup::release_settings([](const char*) -> const char* { return nullptr; });
    return !file.empty() && settings.public_key == sync::updates::testing::to_base64(file);
}

TEST(UpdatesStart, TheBuildsKeyInstallsTheStandInsReleaseAndTheEventReachesTheService) {
    if (!build_holds_the_standins_key())
        GTEST_SKIP() << "this build holds another update key than the stand-in's "
                        "(configure with the test or dev preset, or KESTRAVA_UPDATE_PUBLIC_KEY)";
    auto started = standin::StandIn::start({.control = true, .state_dir = {}, .https = true});
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& service = **started;

    const fs::path root = service.state_dir() / "home";
    const fs::path bundle = root / "opt" / "kestrava";
    fs::create_directories(bundle / "bin");
    std::ofstream(bundle / "kestrava.bundle") << "";
    std::ofstream(bundle / "bin" / "kestrava") << "old build";

    globals::Globals globals;
    auto services = testing_support::standin_update_services(globals, service);

    // One version past the running one, signed by the tool with the stand-in's key.
    const std::string version = "9999.0.0";
    ASSERT_TRUE(testing_support::serve_signed_release(service, services.platform, version,
                                                      release_tree("new build " + version)))
        << "the minisign tool (scripts/deps) did not sign";

    const sync::IdBytes install_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(usage::usage_client().set(
        usage::UsageClient{usage::make_usage_sender(usage::make_usage_http_client(service.url())), install_id,
                           "0.9.0", "x86_64"}));
    usage::usage_analytics_enabled = true;

    updates::create_updates(globals, std::move(services), bundle);
    updates::start_update_check(globals);
    testing_support::wait_for_update_check(globals);
    EXPECT_EQ(globals.get<updates::Updates>().phase, (UpdatePhase{K::Ready, version}));
    EXPECT_EQ(read_update_file(bundle / "bin" / "kestrava"), "new build " + version);

    const auto event_sent = [&] {
        for (const auto& r : service.requests())
            if (r.method == "POST" && r.target.ends_with("v1/events") &&
                r.body.find(R"("event":"update_installed")") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(spin_until(event_sent));
    usage::usage_analytics_enabled = false;
}

}  // namespace
}  // namespace kestrava::startup
