// The updater as start-up wires it: the build's own key (a test build holds the stand-in's test
// key), the feed moved to the stand-in by the environment, the pool and the usage events of the
// running application. An archive the minisign tool signed is installed into a bundle tree and
// "update_installed" reaches the service.
#include "startup/updates_start.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <nlohmann/json.hpp>

#include "kestrava/standin/harness.hpp"
#include "update_test_support.hpp"
#include "usage/track_event.hpp"
#include "usage/usage_sender.hpp"

namespace kestrava::startup {
namespace {

namespace fs = std::filesystem;
using sync::updates::testing::make_tar_gz;
using sync::updates::testing::minisign_tool_sign;
using sync::updates::testing::read_update_file;
using sync::updates::testing::release_tree;
using sync::updates::testing::to_base64;
using K = UpdatePhaseKind;

bool spin_until(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(UpdatesStart, TheBuildsKeyInstallsTheStandInsReleaseAndTheEventReachesTheService) {
    auto started = standin::StandIn::start({.control = true, .state_dir = {}, .https = true});
    ASSERT_TRUE(started.has_value()) << started.error();
    auto& service = **started;

    const fs::path root = service.state_dir() / "home";
    const fs::path bundle = root / "opt" / "kestrava";
    fs::create_directories(bundle / "bin");
    std::ofstream(bundle / "kestrava.bundle") << "";
    std::ofstream(bundle / "bin" / "kestrava") << "old build";

    const std::string url = service.https_url(), ca = service.https_ca_file().string();
    const ReleaseSettings settings = release_settings([&](const char* name) -> const char* {
        if (std::string_view(name) == "KESTRAVA_RELEASES_URL") return url.c_str();
        if (std::string_view(name) == "KESTRAVA_RELEASES_CA") return ca.c_str();
        return nullptr;
    });
    app::Globals globals;
    auto services = application_update_services(globals, settings);
    // The switches come from the account's settings file, which this test has none of.
    services.beta_updates = [] { return false; };

    // One version past the running one, signed by the tool with the stand-in's key.
    const std::string version = "9999.0.0";
    const std::string name = "Kestrava_" + version + "_" + services.platform + ".tar.gz";
    const std::string archive = make_tar_gz(release_tree("new build " + version));
    std::ofstream(service.state_dir() / name, std::ios::binary) << archive;
    const std::string signature = minisign_tool_sign(service.state_dir() / name, false);
    ASSERT_FALSE(signature.empty()) << "the minisign tool (scripts/deps) did not sign";
    service.set_release("files/" + name, standin::ReleaseFile::answer(archive));
    const nlohmann::json feed = {{"version", version},
                                 {"platforms",
                                  {{services.platform,
                                    {{"url", service.https_url() + "v1/releases/files/" + name},
                                     {"signature", to_base64(signature)}}}}}};
    service.set_release("desktop/latest.json", standin::ReleaseFile::answer(feed.dump()));

    const sync::IdBytes install_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_TRUE(usage::usage_client().set(
        usage::UsageClient{usage::make_usage_sender(usage::make_usage_http_client(service.url())), install_id,
                           "0.9.0", "x86_64"}));
    usage::usage_analytics_enabled = true;

    updates::create_updates(globals, std::move(services), bundle);
    updates::start_update_check(globals);
    ASSERT_TRUE(spin_until([&] {
        const auto kind = globals.get<updates::Updates>().phase.kind;
        return kind != K::Checking && kind != K::Installing;
    }));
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
