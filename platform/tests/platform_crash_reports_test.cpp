// The crash-report client's pieces without a collector: reading endpoints, the event's
// envelope, crashes captured in a child process (each fatal signal, a stack overflow, an
// uncaught exception) and symbolised from the crash file, and the exception unwinder kept apart.
#include <gtest/gtest.h>
#include <link.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "kestrava/platform/crash_reports/capture.hpp"
#include "kestrava/platform/crash_reports/collector.hpp"
#include "kestrava/platform/crash_reports/event.hpp"
#include "kestrava/platform/crash_reports/symbols.hpp"

namespace kestrava::platform::crash_reports {
namespace {

namespace fs = std::filesystem;

// Checks the crash-report pieces from both ends: text going in as endpoints and crash files, and
// events coming out as envelopes. The capture tests fork a child that installs the handlers and
// crashes in a known function. The parent then reads the signal from the wait status and follows
// the file through crash_files, read_crash_file and crash_event to named frames. The children
// share nothing with the parent but a temporary folder, so a crash does not end the test program.
// Table-driven tests name the running case through SCOPED_TRACE.
TEST(CrashEndpoint, ReadsTheCollectorsForm) {
    struct Case {
        const char* name;
        const char* endpoint;
        // None means that the endpoint must parse; the URL and loopback fields are compared in
        // that case alone.
        std::optional<EndpointError> error;
        const char* envelope_url;
        bool loopback;
    };
    const Case cases[] = {
        {"https", "https://0123456789ABCDEF0123456789abcdef@reports.example/42", std::nullopt,
         "https://reports.example/api/42/envelope/", false},
        {"https with port", "https://0123456789abcdef0123456789abcdef@reports.example:8443/7", std::nullopt,
         "https://reports.example:8443/api/7/envelope/", false},
        {"http to loopback", "http://0123456789abcdef0123456789abcdef@127.0.0.1:5000/3", std::nullopt,
         "http://127.0.0.1:5000/api/3/envelope/", true},
        {"http elsewhere", "http://0123456789abcdef0123456789abcdef@reports.example/42",
         EndpointError::NotHttps, "", false},
        {"ftp", "ftp://0123456789abcdef0123456789abcdef@reports.example/42", EndpointError::NotHttps, "",
         false},
        {"short key", "https://0123456789abcdef0123456789abcde@reports.example/42", EndpointError::BadKey, "",
         false},
        {"key not hex", "https://0123456789abcdef0123456789abcdeg@reports.example/42", EndpointError::BadKey,
         "", false},
        {"no key", "https://reports.example/42", EndpointError::BadKey, "", false},
        {"secret beside the key", "https://0123456789abcdef0123456789abcdef:s@reports.example/42",
         EndpointError::BadKey, "", false},
        {"no project", "https://0123456789abcdef0123456789abcdef@reports.example/", EndpointError::BadProject,
         "", false},
        {"project not a number", "https://0123456789abcdef0123456789abcdef@reports.example/abc",
         EndpointError::BadProject, "", false},
        {"deeper path", "https://0123456789abcdef0123456789abcdef@reports.example/1/2",
         EndpointError::BadProject, "", false},
        {"query", "https://0123456789abcdef0123456789abcdef@reports.example/1?x=1", EndpointError::BadProject,
         "", false},
        {"not a url", "reports", EndpointError::NotAUrl, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = parse_endpoint(c.endpoint);
        if (c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.error);
            continue;
        }
        // The message is built when the assertion fails, which is when got holds an error to read.
        ASSERT_TRUE(got.has_value()) << endpoint_error_text(got.error());
        EXPECT_EQ(got->envelope_url, c.envelope_url);
        // One expected value serves all the good cases: the first one writes half of its key in
        // capitals, so parsing must lower them.
        EXPECT_EQ(got->public_key, "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(got->loopback, c.loopback);
    }
    const auto ok = parse_endpoint("https://0123456789abcdef0123456789abcdef@reports.example/42");
    ASSERT_TRUE(ok);
    EXPECT_EQ(auth_header(*ok, "kestrava.crash_reports/0.9.0"),
              "Sentry sentry_version=7, sentry_client=kestrava.crash_reports/0.9.0, "
              "sentry_key=0123456789abcdef0123456789abcdef");
}

// Builds one event with known values, splits the envelope at its line feeds and parses each part
// by itself, so a wrong length or a stray line feed shows up as a parse or size failure.
TEST(CrashEvent, EnvelopeCarriesTheEventWithItsLength) {
    Event e;
    e.event_id = new_event_id();
    e.timestamp = 1700000000.5;
    e.level = "fatal";
    e.release = "0.9.0";
    e.environment = "stable";
    e.tags = {{"panic.location", "src/a.cpp:3"}};
    // The first escape pair is a valid two-byte "é"; the lone 0xff can never occur in UTF-8. The
    // message thus holds one sequence to keep and one to replace.
    e.message = "caf\xc3\xa9 \xff broken";
    Frame f;
    f.function = "kestrava::lib::app_main(int, char**)";
    f.module = "kestrava";
    f.instruction_addr = 0x55d0c0ffee;
    f.lineno = 12;
    e.exceptions = {Exception{"SIGSEGV", std::nullopt, "Fatal signal 11", std::vector<Frame>{f},
                              Mechanism{"signalhandler", false, 11, "SIGSEGV"}}};
    e.debug_images = {DebugImage{"/usr/bin/kestrava", 0x55d0c00000, 0x10000, "aabb", std::nullopt}};

    // An event id is 32 lowercase hex digits without dashes, and two calls must not give the same
    // one.
    EXPECT_EQ(e.event_id.size(), 32u);
    EXPECT_EQ(e.event_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(new_event_id(), e.event_id);

    // The second argument is the sending time, apart from the event's own timestamp: 1700000001.25
    // seconds is 22:13:21.250 UTC on 14 November 2023.
    const std::string envelope = event_envelope(e, 1700000001.25);
    // The envelope is a header line, an item header line and then the payload. The first two line
    // feeds mark where each part starts.
    const auto first = envelope.find('\n');
    const auto second = envelope.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos);
    const auto header = nlohmann::json::parse(envelope.substr(0, first));
    EXPECT_EQ(header["event_id"], e.event_id);
    EXPECT_EQ(header["sent_at"], "2023-11-14T22:13:21.250Z");
    const auto item = nlohmann::json::parse(envelope.substr(first + 1, second - first - 1));
    EXPECT_EQ(item["type"], "event");
    const std::size_t length = item["length"];
    // The declared length must cover the payload exactly: second + 1 bytes of headers, length
    // bytes of event, then one closing line feed. It is an assertion because the substr below
    // relies on it.
    ASSERT_EQ(envelope.size(), second + 1 + length + 1);
    EXPECT_EQ(envelope.back(), '\n');
    const auto doc = nlohmann::json::parse(envelope.substr(second + 1, length));
    EXPECT_EQ(doc["platform"], "native");
    EXPECT_EQ(doc["level"], "fatal");
    EXPECT_EQ(doc["release"], "0.9.0");
    EXPECT_EQ(doc["environment"], "stable");
    EXPECT_EQ(doc["tags"]["panic.location"], "src/a.cpp:3");
    // Invalid UTF-8 is replaced rather than failing the whole report.
    EXPECT_EQ(doc["message"]["formatted"], "caf\xc3\xa9 \xef\xbf\xbd broken");
    const auto& frame = doc["exception"]["values"][0]["stacktrace"]["frames"][0];
    EXPECT_EQ(frame["function"], "kestrava::lib::app_main(int, char**)");
    // Addresses travel as hex text, since a JSON number may lose digits of a 64-bit value in
    // readers that use doubles.
    EXPECT_EQ(frame["instruction_addr"], "0x55d0c0ffee");
    EXPECT_EQ(frame["lineno"], 12);
    EXPECT_EQ(doc["exception"]["values"][0]["mechanism"]["meta"]["signal"]["number"], 11);
    EXPECT_EQ(doc["debug_meta"]["images"][0]["image_addr"], "0x55d0c00000");
    // The report must not carry these sections, which could hold details about the user.
    EXPECT_FALSE(doc.contains("user") || doc.contains("request") || doc.contains("extra"));
}

TEST(CrashEvent, DebugIdIsTheBuildIdAsTheCollectorsGuid) {
    // The first 16 of the 20 bytes are used. The first three groups have their bytes reversed, so
    // b1a2c3d4 becomes d4c3a2b1, e5f6 becomes f6e5 and 0718 becomes 1807; the rest keeps its order
    // and the last four bytes, aabbccdd, are dropped.
    EXPECT_EQ(debug_id_of("b1a2c3d4e5f60718293a4b5c6d7e8f90aabbccdd"),
              "d4c3a2b1-f6e5-1807-293a-4b5c6d7e8f90");
    // Four bytes are too few for a GUID, so the result is empty.
    EXPECT_EQ(debug_id_of("b1a2c3d4"), "");
}

// The throws of the whole program stay on the compiler's unwinder although libunwind, which
// defines the same entry points, is linked in: libgcc_s comes first in the lookup order.
int note_module(dl_phdr_info* info, size_t, void* data) {
    // The callback gets the vector through data. A null name is stored as an empty string, so that
    // each module keeps its place in the order.
    static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name != nullptr ? info->dlpi_name
                                                                                          : "");
    // A nonzero return would end the walk before the later modules are seen.
    return 0;
}

TEST(CrashCapture, ExceptionsKeepTheCompilersUnwinder) {
    std::vector<std::string> order;
    // Modules are visited in load order, with the program itself first, so a smaller index stands
    // for an earlier place in the lookup.
    dl_iterate_phdr(note_module, &order);
    auto first = [&](std::string_view part) {
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i].find(part) != std::string::npos) return i;
        // The size of the list stands for "not found", one past the last valid index.
        return order.size();
    };
    const auto gcc_s = first("libgcc_s.so"), unwind = first("libunwind.so");
    // libunwind must really be loaded, or the comparison below would prove nothing. A missing
    // libgcc_s gives the list size, which is not below unwind, so that case fails as well.
    ASSERT_LT(unwind, order.size());
    EXPECT_LT(gcc_s, unwind);
    // A throw and catch in this process shows that unwinding works with both libraries present.
    try {
        throw std::runtime_error("caught");
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "caught");
    }
}

// The crashing functions of the children; their names must come back from the crash file.
// Not null, which the undefined-behaviour checks would catch first: an unmapped low page.
[[gnu::noinline]] void crash_reports_test_bad_write() {
    // Being volatile, the address is not known to the compiler, which therefore cannot reason
    // about the write and drop or change it.
    volatile std::uintptr_t address = 64;
    *reinterpret_cast<volatile int*>(address) = 1;
}

// Kept out of line so that the function has a frame of its own to be named in the report.
[[gnu::noinline]] void crash_reports_test_raise(int sig) {
    ::raise(sig);
    // Reached if the signal did not end the process. The parent then sees a normal exit with 90
    // instead of a death by signal.
    std::_Exit(90);
}

// Never reached: the recursion ends in the overflow.
volatile int g_no_depth_ends_it = -1;

// The volatile 4096-byte array makes each call take at least 4 KiB, so a stack of 8 MiB is used up
// within about 2048 calls. Reading pad[0] after the inner call keeps the compiler from turning the
// recursion into a loop.
[[gnu::noinline]] int crash_reports_test_recurse(int depth) {
    if (depth == g_no_depth_ends_it) return 0;
    volatile char pad[4096];
    pad[0] = static_cast<char>(depth);
    return crash_reports_test_recurse(depth + 1) + pad[0];
}

// The throw sits in its own function, so that the exception has to leave one frame before it meets
// the noexcept caller.
[[gnu::noinline]] void crash_reports_test_throw() noexcept(false) {
    throw std::logic_error("nobody catches this");
}

// An exception that reaches a noexcept boundary calls std::terminate, which aborts by default,
// hence SIGABRT. Without noexcept it could travel on to a handler in the test framework and the
// child would not crash.
[[gnu::noinline]] void crash_reports_test_uncaught() noexcept {
    crash_reports_test_throw();
}

// A fresh folder for the length of a scope, removed with its contents at the end.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kestrava-crash-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() {
        // The error code form keeps remove_all from reporting a failed removal by an exception,
        // which must not leave a destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

TEST(CrashCapture, EachFatalSignalLeavesOneSymbolisedCrashFileAndEndsTheProcessWithIt) {
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*crash)();
        int signal;
        const char* function;  // a frame that must be named
    };
    const Case cases[] = {
        {"bad write", [] { crash_reports_test_bad_write(); }, SIGSEGV, "crash_reports_test_bad_write"},
        {"stack overflow", [] { (void)crash_reports_test_recurse(0); }, SIGSEGV,
         "crash_reports_test_recurse"},
        {"bus error", [] { crash_reports_test_raise(SIGBUS); }, SIGBUS, "crash_reports_test_raise"},
        {"illegal instruction", [] { crash_reports_test_raise(SIGILL); }, SIGILL, "crash_reports_test_raise"},
        {"arithmetic", [] { crash_reports_test_raise(SIGFPE); }, SIGFPE, "crash_reports_test_raise"},
        {"uncaught exception", [] { crash_reports_test_uncaught(); }, SIGABRT, "crash_reports_test_uncaught"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the count of one file below cannot include an earlier
        // crash. The parent's copy does the cleanup, as the child ends by a signal or _Exit and
        // runs no destructors.
        TempDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // No core file for the expected crash.
            struct rlimit none {
                0, 0
            };
            ::setrlimit(RLIMIT_CORE, &none);
            // The handlers are installed after the fork, so the parent keeps its own signal
            // handling.
            install_crash_handlers(dir.path());
            // The same tag is noted twice with different values; the file must carry the second
            // one alone.
            note_crash_tag("panic.location", "src/old.cpp:1");
            note_crash_tag("panic.location", "src/here.cpp:7");
            c.crash();
            // Exit code 91 tells that the crash function returned, as 90 tells that raise did.
            std::_Exit(91);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Tested before WTERMSIG, which has a meaning only for a process that a signal ended. The
        // message shows 90 or 91 when the child got past its crash.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        // Writing the file must not hide the crash: the process still has to die from the original
        // signal, so that whoever waits for it sees the true cause.
        EXPECT_EQ(WTERMSIG(status), c.signal);

        const auto files = crash_files(dir.path());
        ASSERT_EQ(files.size(), 1u);
        const auto name = files[0].filename().string();
        EXPECT_TRUE(name.starts_with("crash-" + std::to_string(child) + "-")) << name;
        // Masked to the permission bits, the mode must be 0600, readable and writable by the owner
        // alone.
        EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        const auto record = read_crash_file(files[0]);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->signal, c.signal);
        EXPECT_EQ(record->tags, (std::map<std::string, std::string>{{"panic.location", "src/here.cpp:7"}}));
        EXPECT_FALSE(record->mappings.empty());

        // The parent builds the event from the file alone, after the child has gone. It runs the
        // same program, so the symbols can be found.
        const auto event = crash_event(*record, "0.9.0", "development");
        ASSERT_EQ(event.exceptions.size(), 1u);
        const auto& x = event.exceptions[0];
        EXPECT_EQ(x.type, signal_name(c.signal));
        ASSERT_TRUE(x.mechanism);
        EXPECT_EQ(x.mechanism->signal_number, c.signal);
        ASSERT_TRUE(x.stacktrace);
        bool named = false, main_named = false;
        // The whole trace is searched, since frames of raise or abort may lie between the crash
        // function and the end. A frame without a name is passed over.
        for (const auto& f : *x.stacktrace) {
            named |= f.function && f.function->find(c.function) != std::string::npos;
            main_named |= f.function == "main";
        }
        EXPECT_TRUE(named);
        // The crashing frame comes last, the program's entry before it.
        EXPECT_TRUE(main_named || std::string_view(c.name) == "stack overflow");
        // The canonical path resolves the /proc link, so it can be compared with the file name
        // recorded for the image.
        const std::string self = fs::canonical("/proc/self/exe").string();
        bool self_listed = false;
        // The test program must be listed together with a code id; the path alone does not count.
        for (const auto& image : event.debug_images) self_listed |= image.code_file == self && image.code_id;
        EXPECT_TRUE(self_listed);
        EXPECT_EQ(event.tags.at("panic.location"), "src/here.cpp:7");
    }
}

// Runs the reader over whole, cut and foreign texts, then checks which names crash_files picks and
// in what order.
TEST(CrashCapture, CutAndForeignFilesAreTold) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* text;
        std::optional<CrashFileError> error;
    };
    // What decides is whether a frame was read: the text cut after "code 1" has none and is
    // malformed, while the one that ends in "fra" has a complete frame and is accepted without its
    // broken last line. A signal that is not a number is malformed even with a frame after it.
    const Case cases[] = {
        {"whole", "kestrava crash 1\nsignal 11\ncode 1\naddress 0x0\ntime 5\nframe 0x10\nmaps\nend\n",
         std::nullopt},
        {"cut before the frames", "kestrava crash 1\nsignal 11\ncode 1\n", CrashFileError::Malformed},
        // The frames written before the handler died still tell where.
        {"cut after a frame", "kestrava crash 1\nsignal 6\nframe 0x10\nfra", std::nullopt},
        {"other file", "hello\n", CrashFileError::Malformed},
        {"bad number", "kestrava crash 1\nsignal x\nframe 0x10\n", CrashFileError::Malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir.path() / "crash-1-1.report";
        // Each case overwrites the same file. The temporary stream closes at the end of this
        // statement, so the reader sees the full text.
        std::ofstream(file) << c.text;
        const auto got = read_crash_file(file);
        if (c.error) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), *c.error);
        } else {
            ASSERT_TRUE(got.has_value());
            // Both readable cases carry the single frame 0x10, so one expected list serves them.
            EXPECT_EQ(got->frames, std::vector<std::uint64_t>{0x10});
        }
    }
    // A file that cannot be opened has its own error, apart from one with bad contents.
    EXPECT_EQ(read_crash_file(dir.path() / "none.report").error(), CrashFileError::Unreadable);
    // Oldest first by the time in the name; other files are not crash files.
    for (const char* name : {"crash-9-300.report", "crash-2-100.report", "crash-5-200.report", "notes.txt"}) {
        std::ofstream(dir.path() / name) << "x";
    }
    // The file left by the cases above has a valid crash name and would otherwise show up in the
    // listing.
    fs::remove(dir.path() / "crash-1-1.report");
    std::vector<std::string> names;
    // Names alone are compared, as the folder differs from run to run. The content "x" does not
    // matter here, because listing goes by the name.
    for (const auto& f : crash_files(dir.path())) names.push_back(f.filename().string());
    EXPECT_EQ(names,
              (std::vector<std::string>{"crash-2-100.report", "crash-5-200.report", "crash-9-300.report"}));
}

}  // namespace
}  // namespace kestrava::platform::crash_reports
