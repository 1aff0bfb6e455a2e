// The similar-images fingerprint step of a Clutter scan on a folder of large photographs.
//
//   bench_images [--images N] [--megapixels M] [--width W] [--runs R] [--dir PATH] [--keep]
//                [--no-full]
//       Makes N distinct JPEG photographs of M megapixels (default 2,000 of 12 MP, 4:3) in PATH
//       (default a fresh folder under $TMPDIR, removed afterwards unless --keep; an existing PATH
//       whose pictures match is reused), warms the cache, then fingerprints all of them the way
//       the scan does (W at a time, default 6) in a fresh process per run, again with one worker
//       per processor, and (unless --no-full) the same files with a full-size decode as a naive
//       reader would, and the peer a user could run instead: `djpeg -scale 1/8 -grayscale` started
//       once a picture, W at a time. Prints images per second, the median time, the processor
//       time per picture (which other work on the machine disturbs less than the elapsed time;
//       the decoder's worker processes and the peer's processes counted in) and the peak memory
//       of each (the run's own and its worker processes' together), and how many times as fast as
//       the peer the fingerprints are.
//   bench_images --hostile [--make-only]
//       For each hostile picture (HEIF grids declaring a 40000 x 40000 canvas, HEIF files whose
//       boxes a reader keeping the last of two, or leaving out the alpha plane, takes for a small
//       picture, a `meta` box of hundreds of thousands of items, a 1.5 GB sparse JPEG of empty
//       APP1 segments, an arithmetic-coded JPEG of a restart interval a coding unit, a
//       10000 x 10000 progressive JPEG of 12,000 empty scans) makes a home whose Pictures hold
//       ordinary photographs (JPEG and HEIC) beside it, and runs one Similar Images pass over each
//       in a fresh process: prints the groups, the note on the pictures left out, the elapsed and
//       processor time and the peak memory. With --dir PATH the homes are PATH/<picture> and are
//       kept; --make-only makes them and runs nothing.
//   bench_images --fingerprint DIR W FULL
//       Internal: one run on DIR, printing "<read> <seconds> <peak KiB> <processor seconds>".
//   bench_images --peer DIR W
//       Internal: the peer on DIR, W at a time, printing the same.
//   bench_images --similar-pass HOME
//       Internal: one Similar Images pass over HOME's Pictures.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/ParallelWork.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/ClutterWalk.h"
#include "imagedecoder/ImageDecoder.h"
#include "modules/clutter/PerceptualHash.h"
#include "tests/support/FakeMac.h"
#include "tests/support/TestImages.h"

using namespace sorvanto;
namespace Images = testsupport::TestImages;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int images = 2000;
    double megapixels = 12;
    int width = 6;
    int runs = 3;
    std::string dir;
    bool keep = false;
    std::string fingerprint;
    bool full = false;
    bool skipFull = false;
    bool hostile = false;
    bool makeOnly = false;
    std::string similarPass;
    std::string peer;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: bench_images [--images N] [--megapixels M] [--width W] [--runs R] [--dir PATH] [--keep] "
                 "[--no-full]\n");
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (arg == "--images") {
            options.images = std::stoi(value());
        } else if (arg == "--megapixels") {
            options.megapixels = std::stod(value());
        } else if (arg == "--width") {
            options.width = std::stoi(value());
        } else if (arg == "--runs") {
            options.runs = std::stoi(value());
        } else if (arg == "--dir") {
            options.dir = value();
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--no-full") {
            options.skipFull = true;
        } else if (arg == "--hostile") {
            options.hostile = true;
        } else if (arg == "--make-only") {
            options.makeOnly = true;
        } else if (arg == "--peer") {
            options.peer = value();
            options.width = std::stoi(value());
        } else if (arg == "--similar-pass") {
            options.similarPass = value();
        } else if (arg == "--fingerprint") {
            options.fingerprint = value();
            options.width = std::stoi(value());
            options.full = value() == "1";
        } else {
            usage();
        }
    }
    if (options.images < 2 || options.megapixels <= 0 || options.width < 1 || options.runs < 1) usage();
    return options;
}

std::vector<std::string> picturesIn(const std::string& dir) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".jpg") paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The high-water mark of this process's own memory (the one a parent's fork left behind counts
// in wait4's figure, this one starts at the exec).
long peakKiBOfThisProcess() {
    long peakKiB = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) peakKiB = std::atol(line.c_str() + 6);
    }
    return peakKiB;
}

double seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processes this one started that still run (the decoder's workers), by their parent in /proc.
std::vector<pid_t> liveChildren() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == self) children.push_back(pid);
    }
    ::closedir(proc);
    return children;
}

// A live child's processor seconds (fields 14 and 15 of its stat) and its peak memory in KiB.
std::pair<double, long> childFigures(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    double processor = 0;
    if (close != std::string::npos) {
        std::istringstream fields(line.substr(close + 2));
        std::string skip;
        for (int field = 3; field < 14; ++field) fields >> skip;
        unsigned long long user = 0;
        unsigned long long system = 0;
        fields >> user >> system;
        processor = static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    long peakKiB = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string entry; std::getline(status, entry);) {
        if (entry.rfind("VmHWM:", 0) == 0) peakKiB = std::atol(entry.c_str() + 6);
    }
    return {processor, peakKiB};
}

// The processor time of this process and of every process it started: those it waited for and
// those still running (the decoder's worker processes).
double processorSeconds() {
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    double total = seconds(self) + seconds(children);
    for (const pid_t pid : liveChildren()) total += childFigures(pid).first;
    return total;
}

// The peak memory of this process and its running children together, in KiB: the workers read
// side by side, so their peaks are added (an upper bound of what they held at once). Children
// already waited for add the largest of them.
long peakKiBWithWorkers() {
    long total = peakKiBOfThisProcess();
    for (const pid_t pid : liveChildren()) total += childFigures(pid).second;
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    return total + children.ru_maxrss;
}

// One run in this process: fingerprints (or full decodes) of every picture, W at a time.
int runOnce(const Options& options) {
    const auto paths = picturesIn(options.fingerprint);
    const auto start = Clock::now();
    std::atomic<int> done{0};
    ParallelWork::map(paths, options.width, [&](const std::string& path) {
        bool ok = false;
        if (options.full) {
            const auto decoded = ImageDecoder::decode(path, 1 << 20);
            ok = decoded && decoded->thumbnail;
        } else {
            ok = PerceptualHash::fingerprint(path).has_value();
        }
        if (ok) ++done;
        return ok;
    });
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%d %.6f %ld %.6f\n", done.load(), elapsed, peakKiBWithWorkers(), processorSeconds());
    return 0;
}

// The peer in this process: `djpeg -scale 1/8 -grayscale` started once a picture, W at a time,
// its output thrown away; the processor time and peak memory are its processes'.
int peerOnce(const Options& options) {
    const auto paths = picturesIn(options.peer);
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const auto start = Clock::now();
    int done = 0;
    int running = 0;
    long peakKiB = 0;
    const auto reap = [&] {
        int status = 0;
        rusage usage{};
        if (::wait4(-1, &status, 0, &usage) <= 0) return;
        --running;
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) ++done;
    };
    for (const auto& path : paths) {
        while (running >= options.width) reap();
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::execlp("djpeg", "djpeg", "-scale", "1/8", "-grayscale", path.c_str(), nullptr);
            ::_exit(127);
        }
        if (child > 0) ++running;
    }
    while (running > 0) reap();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    std::printf("%d %.6f %ld %.6f\n", done, elapsed, peakKiB, seconds(children));
    return 0;
}

struct Measure {
    int fingerprinted = 0;
    double seconds = 0;
    long peakKiB = 0;
    double cpuSeconds = 0;
};

Measure runChild(const char* self, const Options& options, int workers, bool full, bool peer = false) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        const std::string width = std::to_string(workers);
        if (peer) {
            ::execl(self, self, "--peer", options.dir.c_str(), width.c_str(), nullptr);
        } else {
            ::execl(self, self, "--fingerprint", options.dir.c_str(), width.c_str(), full ? "1" : "0", nullptr);
        }
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Measure measure;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(out.c_str(), "%d %lf %ld %lf", &measure.fingerprinted, &measure.seconds, &measure.peakKiB,
                    &measure.cpuSeconds) != 4) {
        std::fprintf(stderr, "bench_images: a run failed\n");
        std::exit(1);
    }
    return measure;
}

void makePictures(const Options& options) {
    const int width = static_cast<int>(std::lround(std::sqrt(options.megapixels * 1e6 * 4.0 / 3.0)));
    const int height = width * 3 / 4;
    const auto existing = picturesIn(options.dir);
    if (static_cast<int>(existing.size()) == options.images) {
        const auto decoded = ImageDecoder::decode(existing.front(), 0);
        if (decoded && decoded->properties.width == width && decoded->properties.height == height) return;
    }
    for (const auto& path : existing) std::filesystem::remove(path);
    std::printf("making %d pictures of %d x %d in %s\n", options.images, width, height, options.dir.c_str());
    std::fflush(stdout);
    // A few scenes at full size, each picture one of them with its own light and offset, so that
    // no two files are alike and making them stays quick.
    const int scenes = std::min(options.images, 16);
    std::vector<Images::Rgb> bases(static_cast<std::size_t>(scenes));
    std::vector<int> sceneIndices(static_cast<std::size_t>(scenes));
    for (int i = 0; i < scenes; ++i) sceneIndices[static_cast<std::size_t>(i)] = i;
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    ParallelWork::map(sceneIndices, threads, [&](int i) {
        bases[static_cast<std::size_t>(i)] = Images::photo(width, height, static_cast<std::uint32_t>(1000 + i), 0.0);
        return 0;
    });
    std::vector<int> indices(static_cast<std::size_t>(options.images));
    for (int i = 0; i < options.images; ++i) indices[static_cast<std::size_t>(i)] = i;
    ParallelWork::map(indices, threads, [&](int i) {
        Images::Rgb picture = bases[static_cast<std::size_t>(i % scenes)];
        const int shift = (i / scenes) % 64;
        const double gain = 0.8 + 0.4 * ((i * 37) % 100) / 100.0;
        for (std::size_t p = 0; p < picture.pixels.size(); ++p) {
            picture.pixels[p] = static_cast<std::uint8_t>(std::min(255.0, picture.pixels[p] * gain + shift));
        }
        char name[64];
        std::snprintf(name, sizeof name, "/photo-%05d.jpg", i);
        if (!Images::writeJpeg(options.dir + name, picture, 85)) {
            std::fprintf(stderr, "bench_images: could not write %s\n", name);
            std::exit(1);
        }
        return 0;
    });
}

// One Similar Images pass over HOME's Pictures in this process.
int similarPass(const std::string& home) {
    auto files = ClutterWalk::run(home + "/Pictures", ClutterRules(home, home), ScanAccess::unrestricted(), {},
                                  {.minimumSize = 0})
                     .files;
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    const auto start = Clock::now();
    const auto category =
        ClutterScanner::similarImages(files, std::nullopt, ClutterRules(home, home), home, CloudLocations{.home = home},
                                      std::nullopt, SimilarImagePreference::quality, {});
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%zu pictures, %zu groups\n", files.size(), category ? category->groups.size() : 0);
    if (category) {
        for (const auto& group : category->groups) {
            std::printf("  group:");
            for (const auto& item : group.items) std::printf(" %s", item.name.c_str());
            std::printf("\n");
        }
        if (category->note) std::printf("  note: %s\n", category->note->c_str());
    }
    std::printf("elapsed %.2f s, processor %.2f s, peak memory %.1f MiB (with its workers)\n", elapsed,
                processorSeconds(), peakKiBWithWorkers() / 1024.0);
    return 0;
}

// The hostile pictures, each beside the ordinary ones in a home of its own.
struct HostilePicture {
    const char* name;
    std::function<bool(const std::string& path)> write;
};

std::vector<HostilePicture> hostilePictures() {
    // Each is padded past 100 KB (a `free` box after a HEIF's boxes, bytes after a JPEG's end),
    // the size below which the scan takes a picture for an icon and leaves it out.
    const auto bytes = [](std::function<std::string()> make) {
        return [make](const std::string& path) {
            std::string file = make();
            constexpr std::size_t kPadTo = 110'000;
            if (file.size() + 8 < kPadTo) {
                const std::size_t pad = kPadTo - file.size();
                if (file.compare(0, 2, "\xFF\xD8") == 0) {
                    file += std::string(pad, '\0');
                } else {
                    file += std::string{static_cast<char>(pad >> 24), static_cast<char>(pad >> 16),
                                        static_cast<char>(pad >> 8), static_cast<char>(pad)} +
                            "free" + std::string(pad - 8, '\0');
                }
            }
            std::ofstream out(path, std::ios::binary);
            out << file;
            return static_cast<bool>(out);
        };
    };
    using Images::HeifMismatch;
    return {
        {"grid.heic", bytes([] {
             return Images::lyingHeif({40000, 40000, std::make_pair(100u, 100u), 110'000});
         })},
        {"grid without size.avif", bytes([] {
             return Images::lyingHeif({40000, 40000, std::nullopt, 111'000});
         })},
        {"grid then coded.heic", bytes([] { return Images::mismatchedHeif(HeifMismatch::gridThenCoded); })},
        {"two idat.heic", bytes([] { return Images::mismatchedHeif(HeifMismatch::twoIdat); })},
        {"alpha grid.heic", bytes([] { return Images::mismatchedHeif(HeifMismatch::alphaGrid); })},
        {"grid then coded.avif", bytes([] { return Images::mismatchedHeif(HeifMismatch::gridThenCodedAv1); })},
        {"many items.heic", bytes([] { return Images::manyItemsHeif(std::size_t{4} * 1024 * 1024 - 1024); })},
        {"segments.jpg",
         [](const std::string& path) {
             // 1.5 GB, about 94 MB of it on disk.
             std::string photo;
             Images::writeJpeg(path, Images::photo(640, 480, 5), 85);
             std::ifstream in(path, std::ios::binary);
             photo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
             return Images::writeApp1PaddedJpeg(path, photo, std::uint64_t{1500} * 1000 * 1000);
         }},
        {"restarts.jpg", bytes([] { return Images::arithmeticRestartJpeg(10000, 10000); })},
        {"scans.jpg", bytes([] { return Images::manyScansJpeg(10000, 10000, 12'000); })},
    };
}

// The ordinary photographs of every home: JPEGs (one also smaller) and HEICs (one also smaller).
bool writeOrdinaryPictures(const std::string& pictures) {
    for (int i = 0; i < 6; ++i) {
        const auto photo = Images::photo(1600, 1200, static_cast<std::uint32_t>(300 + i));
        Images::writeJpeg(pictures + "/photo-" + std::to_string(i) + ".jpg", photo, 90, std::nullopt, 102'400);
        if (i == 0)
            Images::writeJpeg(pictures + "/photo-0 small.jpg", Images::resized(photo, 800, 600), 90, std::nullopt,
                              102'400);
    }
    const auto phone = Images::photo(1600, 1200, 400);
    return Images::writeHeic(pictures + "/IMG_0001.HEIC", phone, 90, 102'400) &&
           Images::writeHeic(pictures + "/IMG_0001 small.HEIC", Images::resized(phone, 1200, 900), 90, 102'400);
}

int hostileRun(const char* self, const std::string& dir, bool makeOnly) {
    std::optional<testsupport::TemporaryFolder> temporary;
    if (dir.empty()) temporary.emplace("bench-hostile");
    const std::string root = dir.empty() ? temporary->path() : dir;
    int failed = 0;
    for (const auto& hostile : hostilePictures()) {
        const std::string home = root + "/" + hostile.name;
        const std::string pictures = home + "/Pictures";
        std::filesystem::create_directories(pictures);
        if (!writeOrdinaryPictures(pictures)) {
            std::fprintf(stderr, "bench_images: no HEVC encoder\n");
            return 1;
        }
        if (!hostile.write(pictures + "/" + hostile.name)) {
            std::fprintf(stderr, "bench_images: could not write %s\n", hostile.name);
            return 1;
        }
        if (makeOnly) continue;
        std::printf("--- %s\n", hostile.name);
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl(self, self, "--similar-pass", home.c_str(), nullptr);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("  the pass ended with status %d\n", status);
            ++failed;
        }
        // Each home is left as made only when asked to keep it: the sparse JPEG is 1.5 GB long.
        if (dir.empty()) std::filesystem::remove_all(home);
    }
    if (makeOnly) std::printf("made the homes in %s\n", root.c_str());
    return failed == 0 ? 0 : 1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    if (!options.fingerprint.empty()) return runOnce(options);
    if (!options.similarPass.empty()) return similarPass(options.similarPass);
    if (!options.peer.empty()) return peerOnce(options);
    if (options.hostile) return hostileRun(argv[0], options.dir, options.makeOnly);

    std::unique_ptr<testsupport::TemporaryFolder> temporary;
    if (options.dir.empty()) {
        temporary = std::make_unique<testsupport::TemporaryFolder>("bench-images");
        options.dir = temporary->path();
    } else {
        std::filesystem::create_directories(options.dir);
    }
    const auto made = Clock::now();
    makePictures(options);
    std::printf("pictures ready in %.1f s\n", std::chrono::duration<double>(Clock::now() - made).count());

    std::uint64_t bytes = 0;
    for (const auto& path : picturesIn(options.dir)) bytes += std::filesystem::file_size(path);
    // Warm the cache: read every file once.
    for (const auto& path : picturesIn(options.dir)) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(1 << 20);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
    std::printf("%d pictures, %.1f MB, %u processors\n", options.images, bytes / 1e6,
                std::thread::hardware_concurrency());

    struct Step {
        const char* name;
        int workers;
        bool full;
        bool peer = false;
    };
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<Step> steps{{"fingerprints (scaled grey decode)", options.width, false}};
    if (processors != options.width) steps.push_back({"fingerprints, one worker a processor", processors, false});
    if (!options.skipFull) steps.push_back({"full-size decode (naive reader)", options.width, true});
    steps.push_back({"peer: djpeg -scale 1/8 -grayscale", options.width, false, true});
    double fingerprintRate = 0;
    for (const auto& step : steps) {
        std::vector<double> seconds;
        std::vector<double> cpu;
        long peak = 0;
        int count = 0;
        for (int run = 0; run < options.runs; ++run) {
            const auto measure = runChild(argv[0], options, step.workers, step.full, step.peer);
            seconds.push_back(measure.seconds);
            cpu.push_back(measure.cpuSeconds);
            peak = std::max(peak, measure.peakKiB);
            count = measure.fingerprinted;
        }
        const double time = median(seconds);
        std::printf(
            "%-37s %2d at a time %6d pictures  %8.2f s  %8.1f images/s  %7.2f ms processor a picture  "
            "peak memory %7.1f MiB\n",
            step.name, step.workers, count, time, count / time, median(cpu) * 1000.0 / std::max(count, 1),
            peak / 1024.0);
        if (count != options.images) {
            std::fprintf(stderr, "bench_images: %d of %d pictures were read\n", count, options.images);
            return 1;
        }
        if (&step == &steps.front()) fingerprintRate = count / time;
        if (step.peer) {
            std::printf("fingerprints at %d at a time: %.1f times as fast as the peer\n", options.width,
                        fingerprintRate / (count / time));
        }
    }
    if (options.keep && temporary) {
        const std::string kept = options.dir + "-kept";
        std::filesystem::rename(options.dir, kept);
        std::filesystem::create_directories(options.dir);
        std::printf("kept %s\n", kept.c_str());
    }
    return 0;
}
