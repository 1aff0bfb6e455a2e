// The update scan over many installed applications, each with its own appcast feed on a local
// HTTPS server, every feed offering a newer release, so that every application goes through the
// whole chain: feed download and parsing, policy capture, the update gate (code signature, static
// code check, safety check) and the item.
//
//   bench_updates [--apps N] [--runs N]
//       Builds N signed application bundles (default 500) in a Mac-shaped tree (one executable is
//       linked, each bundle gets its own Info.plist, resource seal and signature), serves a feed
//       per application and a small catalogue from a loopback TLS server, warms up once, then
//       times N runs of the scan (default 5) and prints each run, the median and the time per
//       application. The scanner checks at most six feeds at a time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "model/CodeSignature.h"
#include "modules/applications/AppInventory.h"
#include "modules/applications/updates/ArchiveKinds.h"
#include "modules/applications/updates/UpdaterScanner.h"
#include "platform/SystemPaths.h"
#include "tests/support/FakeMac.h"
#include "tests/support/LoopbackHttpsServer.h"
#include "tests/support/TestSigner.h"

using namespace sorvanto;
using Clock = std::chrono::steady_clock;
using testsupport::TestSigner;

namespace {

// Times the update scanner against a world built on the spot: a FakeMac tree of signed
// applications and a loopback server that answers for their feeds. Set-up makes the bundles and
// their inventory, then main swaps the scanner's sources for ones that use that inventory and
// server. One scan with invalidated signatures comes first, then the warm ones. Each scan must
// give exactly one item per application, or the program ends with 1.
struct Options {
    int apps = 500;
    int runs = 5;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: bench_updates [--apps N] [--runs N]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Text that is not a number comes back from atoi as 0, which the range check after the
        // loop turns into the usage message.
        auto value = [&]() -> int {
            if (i + 1 >= argc) usage();
            return std::atoi(argv[++i]);
        };
        if (arg == "--apps") {
            options.apps = value();
        } else if (arg == "--runs") {
            options.runs = value();
        } else {
            usage();
        }
    }
    // The results are divided by the number of applications, and the median needs at least one
    // run.
    if (options.apps < 1 || options.runs < 1) usage();
    return options;
}

// Offers version 200 (2.0), above the 100 (1.0) that makeApp puts into each bundle, so the feed
// counts as newer. The address goes into the XML as it is, so it must not hold characters that
// need escaping, such as & or a quote.
std::string feed(const std::string& url) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
           "<title>2.0</title><sparkle:version>200</sparkle:version>"
           "<sparkle:shortVersionString>2.0</sparkle:shortVersionString><description>Fixes.</description>"
           "<enclosure url=\"" +
           url + "\" length=\"1048576\" type=\"application/octet-stream\"/></item></channel></rss>";
}

// A signed bundle made from an executable linked once: its own Info.plist, seal and signature.
std::string makeApp(const std::string& folder, const std::string& name, const std::string& identifier,
                    const std::string& feedURL, const testsupport::Bytes& executable,
                    const testsupport::SigningIdentity& identity) {
    // The order of steps matters: the plist and resources are written first, the seal is made over
    // them, and the signature comes last because it covers both. Changing a file in the bundle
    // afterwards would break that chain.
    testsupport::SignedAppSpec spec;
    spec.name = name;
    spec.identifier = identifier;
    // Must equal the team that main passes to developerID, so that bundle and signing identity
    // agree.
    spec.teamID = "BENCHTEAM1";
    spec.infoStrings = {{"CFBundleShortVersionString", "1.0"}, {"CFBundleVersion", "100"}, {"SUFeedURL", feedURL}};
    const std::string app = folder + "/" + name + ".app";
    const std::string contents = app + "/Contents";
    std::filesystem::create_directories(contents + "/MacOS");
    std::filesystem::create_directories(contents + "/Resources");
    // The same bytes go to disk here and into the signing options below, so the signature matches
    // the file.
    const auto info = TestSigner::infoPlist(spec);
    TestSigner::writeFile(contents + "/Info.plist", info);
    TestSigner::writeFile(contents + "/Resources/notes.txt", "resources of " + name);
    const std::string binary = contents + "/MacOS/" + name;
    TestSigner::writeFile(binary, executable);
    ::chmod(binary.c_str(), 0755);
    const auto seal = TestSigner::resourceSeal(contents, "MacOS/" + name);
    std::filesystem::create_directories(contents + "/_CodeSignature");
    TestSigner::writeFile(contents + "/_CodeSignature/CodeResources", seal);
    testsupport::SignOptions options;
    options.identifier = identifier;
    options.teamID = spec.teamID;
    options.identity = identity;
    options.infoPlist = info;
    options.codeResources = seal;
    // Signs the binary in place, so this bundle's own copy of the shared executable must already
    // be written.
    TestSigner::sign(binary, options);
    return app;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (!TestSigner::toolsAvailable()) {
        // 77 reads to CTest as skipped; under CI=true, where every test must run, it is a failure.
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread starts
        const char* ci = std::getenv("CI");
        // Only these spellings count as set; with any other value, missing tools still give 77.
        const bool strict = ci != nullptr && (std::string(ci) == "true" || std::string(ci) == "TRUE" ||
                                              std::string(ci) == "True" || std::string(ci) == "1");
        std::fprintf(stderr, "bench_updates: clang and ld64.lld are needed to build signed bundles\n");
        return strict ? 1 : 77;
    }

    testsupport::FakeMac mac;
    // Set before the inventory and the scans, so that code asking for the current system paths
    // gets the FakeMac tree and not the real machine's.
    platform::SystemPaths::setCurrent(platform::SystemPaths{mac.root()});
    testsupport::LoopbackHttpsServer server;
    // The client is given the server's own CA certificate, without which its TLS connections to
    // the loopback server would not verify.
    const HttpClient client(HttpClient::Options{server.caCertificatePem()});

    const auto setUpStart = Clock::now();
    testsupport::TestCertificateAuthority authority("Bench Root");
    const auto identity = authority.developerID("Bench Corp", "BENCHTEAM1");
    const std::string scratch = mac.folder(mac.inHome("scratch"));
    // Linking happens once, and makeApp gets the resulting bytes, so each further application
    // costs only file writes, a seal and a signature.
    TestSigner::buildExecutable(scratch + "/tool", {});
    const auto executable = TestSigner::readFile(scratch + "/tool");
    const std::string applications = mac.folder(mac.system("/Applications"));
    std::vector<std::string> bundles;
    for (int i = 0; i < options.apps; ++i) {
        const std::string name = "App" + std::to_string(i);
        // The same path is registered with the server and written into the bundle as its feed
        // address: App7 is served at /feeds/App7.xml and its feed points to /dl/App7-2.0.zip.
        const std::string target = "/feeds/" + name + ".xml";
        server.serve(target,
                     testsupport::CannedResponse{
                         200, {{"Content-Type", "application/xml"}}, feed(server.url("/dl/" + name + "-2.0.zip"))});
        bundles.push_back(
            makeApp(applications, name, "com.bench.app" + std::to_string(i), server.url(target), executable, identity));
    }
    // An empty list offers no casks, so the items counted later have to come from the feeds.
    server.serve("/api/cask.json", testsupport::CannedResponse{200, {{"Content-Type", "application/json"}}, "[]"});
    const std::vector<InstalledApp> installed = AppInventory::scan(bundles);
    const double setUpSeconds = std::chrono::duration<double>(Clock::now() - setUpStart).count();

    // Copies the request and changes only its address, so the rest of it reaches the loopback
    // server as the catalogue made it.
    HomebrewCasks::Catalog catalogue(mac.inHome("Library/Caches/com.bench.updates"), [&](const HttpRequest& request) {
        HttpRequest local = request;
        local.url = server.url("/api/cask.json");
        return client.get(local);
    });
    // Starts from the live set and replaces what would look at the real machine's applications or
    // fetch from the network. A source left out of these assignments keeps its live behaviour. The
    // lambdas refer to client, catalogue and installed, which must therefore outlive the scanner.
    UpdaterScanner::Runtime runtime = UpdaterScanner::Runtime::live();
    // Hands back the inventory taken during set-up, so taking it is not part of the scan times.
    runtime.installedApps = [&](const std::string&) { return installed; };
    runtime.appcastLatest = [&](const std::string& url) { return AppUpdateSources::appcastLatest(url, client); };
    runtime.catalogueIndex = [&](Date now) { return catalogue.index(now); };
    runtime.items.remoteArchiveSuffix = [&](const std::string& url) {
        return AppUpdateEligibility::remoteArchiveSuffix(url, AppUpdateEligibility::httpKindTransport(client));
    };
    const UpdaterScanner scanner(runtime);
    ScanContext context;
    context.home = mac.home();

    const auto scanOnce = [&](bool coldSignatures) {
        if (coldSignatures) {
            // Done before the clock starts, so the cold figure includes checking the signatures
            // again but not the clearing itself.
            for (const auto& bundle : bundles) CodeSignature::invalidate(bundle);
        }
        const auto start = Clock::now();
        const auto result = scanner.scan(context, {});
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // An empty result counts as 0 items, which the callers' comparison with the number of
        // applications then rejects.
        const std::size_t items = result.empty() ? 0 : result.front().itemCount();
        return std::make_pair(seconds, items);
    };

    std::printf("update scan: %d signed applications, one feed each on a loopback TLS server, six feeds at a time\n",
                options.apps);
    std::printf("  set-up (bundles, signatures, inventory): %.2f s\n", setUpSeconds);
    const auto [coldSeconds, coldItems] = scanOnce(true);
    // Seconds become milliseconds per application: 1.5 s for 500 of them is 3.00 ms.
    std::printf("  first run (code-signing cache cold): %.3f s, %zu items, %.2f ms per application\n", coldSeconds,
                coldItems, coldSeconds * 1000 / options.apps);
    // A scan that dropped applications would look faster than it is, so its time must not stand as
    // a result.
    if (coldItems != static_cast<std::size_t>(options.apps)) {
        (void)std::fprintf(stderr, "bench_updates: expected %d items, got %zu\n", options.apps, coldItems);
        return 1;
    }
    std::vector<double> runs;
    for (int run = 0; run < options.runs; ++run) {
        // Passing false leaves the signature results of the earlier scans in place, which is what
        // makes these runs warm.
        const auto [seconds, items] = scanOnce(false);
        runs.push_back(seconds);
        std::printf("  warm run %d: %.3f s, %zu items\n", run + 1, seconds, items);
        if (items != static_cast<std::size_t>(options.apps)) {
            std::fprintf(stderr, "bench_updates: expected %d items, got %zu\n", options.apps, items);
            return 1;
        }
    }
    std::sort(runs.begin(), runs.end());
    // The middle of the sorted times, or the upper middle for an even count: index 2 for both four
    // and five runs. The target printed below does not affect the exit status.
    const double median = runs[runs.size() / 2];
    std::printf("  median of %d warm runs: %.3f s, %.2f ms per application (target: under 2 s for 500 on 8 cores)\n",
                options.runs, median, median * 1000 / options.apps);
    // Counts since the server started, so the cold run and any catalogue requests are included,
    // not just the feeds of the warm runs.
    std::printf("  feed requests served: %zu\n", server.requests().size());
    return 0;
}
