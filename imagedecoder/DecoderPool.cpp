/*
 * Has pictures read by separate worker processes, so that a decode that crashes or hangs costs a
 * worker and not the application. A public call fills a Job and hands it to run(), which takes an
 * idle worker or starts one, sends it the descriptor with the request, grants it memory while it
 * works and turns its answer into a Decoded. A worker that answered in full goes back to the idle
 * list; one that failed, ran late or ran out of memory is killed and reaped. The idle list, the
 * list of live pids and the counters are shared between threads under one mutex, with a condition
 * variable that wakes callers waiting for a place. Waits are cut into short slices so that a
 * cancelled task leaves them soon, by an exception.
 */
#include "imagedecoder/DecoderPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "imagedecoder/ImageDecoderLog.h"
#include "imagedecoder/WorkerProtocol.h"
#include "platform/BoundedFile.h"
#include "platform/Descriptor.h"
#include "platform/ProcessFiles.h"
#include "platform/StandInTools.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto::DecoderPool {

using ImageDecoder::Refusal;
namespace Wire = ImageDecoder::Wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kProgramName = "SorvantoImageDecoder";
// How often a wait looks at the calling task's cancellation.
constexpr auto kCancelCheck = std::chrono::milliseconds(100);

// Follows symbolic links, so a link to a regular file counts; a path that cannot be looked up
// counts as no file.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void killAndReap(pid_t pid) {
    // kill() takes 0 as the caller's own process group and -1 as every process it may signal, so a
    // pid that was not set must not get that far.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    // Without the wait the killed worker would stay behind as a zombie. SIGKILL cannot be blocked
    // or ignored, so the wait has an end.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// How a wait on a worker ended. An error from poll or recv counts as closed too, since the worker
// is of no more use in either case; cancellation has no value here because it is thrown.
enum class Wait { ready, late, closed };

// Waits until `socket` can be read, the deadline passes or the task is cancelled (then throws).
Wait readable(int socket, Clock::time_point deadline) {
    for (;;) {
        concurrency::checkCancellation();
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return Wait::late;
        // The shorter of the time left and the cancellation interval: with 250 ms left the waits
        // are 100, 100 and about 50 ms. The conversion below rounds up, as a rest of 0.4 ms cut to
        // 0 would make poll return at once and the loop spin until the deadline.
        const auto slice = std::min<Clock::duration>(left, kCancelCheck);
        pollfd entry{socket, POLLIN, 0};
        const int ready =
            ::poll(&entry, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
        if (ready < 0 && errno != EINTR) return Wait::closed;
        if (ready > 0) return Wait::ready;
    }
}

// Reads exactly `length` bytes before the deadline.
Wait readExactly(int socket, void* data, std::size_t length, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        // The deadline covers the whole length, not each piece, so a worker that sends byte by
        // byte gains no time. A length of 0 skips the loop and is ready at once, which suits an
        // answer without pixels.
        if (const Wait wait = readable(socket, deadline); wait != Wait::ready) return wait;
        // Does not block even if the readiness was spurious: EAGAIN then leads back to the timed
        // wait, where the deadline and cancellation still count.
        const ssize_t got = ::recv(socket, bytes, length, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Wait::closed;
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return Wait::ready;
}

Decoded refused(Refusal refusal) {
    Decoded decoded;
    decoded.refusal = refusal;
    return decoded;
}

// The shares of a budget held for one decode, released on every way out.
class Share {
public:
    explicit Share(ImageDecoder::DecodeBudget& budget) : budget_(budget) {}
    ~Share() {
        if (bytes_) budget_.release(bytes_);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    // The budget is asked first and the bytes counted after, so that an acquire that throws leaves
    // nothing for the destructor to release that was not taken.
    void take(std::size_t bytes) {
        budget_.acquire(bytes);
        bytes_ += bytes;
    }
    // The caller must not pass more than held(), or the unsigned count would wrap; run() compares
    // the two before it calls this.
    void giveBack(std::size_t bytes) {
        budget_.release(bytes);
        bytes_ -= bytes;
    }
    std::size_t held() const { return bytes_; }

private:
    ImageDecoder::DecodeBudget& budget_;
    std::size_t bytes_ = 0;
};

}  // namespace

// Prefers the worker of the build tree the application runs from. From /src/build/app/sorvanto it
// looks in /src/build/app, then finds CMakeCache.txt in /src/build and answers
// /src/build/bin/SorvantoImageDecoder, if that is a regular file. It looks at four folders at most
// and not at the root. The first folder with a cache file settles the search: if the program is
// not built there, the tools folder is used, as it is when no cache file is found.
std::string defaultProgram() {
    if (const auto executable = platform::ProcessFiles::ownExecutable()) {
        std::filesystem::path folder = std::filesystem::path(*executable).parent_path();
        for (int up = 0; up < 4 && !folder.empty() && folder != folder.root_path(); ++up) {
            if (isRegularFile((folder / "CMakeCache.txt").string())) {
                const std::string built = (folder / "bin" / kProgramName).string();
                if (isRegularFile(built)) return built;
                break;
            }
            folder = folder.parent_path();
        }
    }
    return platform::StandInTools::folder() + "/" + kProgramName;
}

// A started process and the application's end of its socket. Dropping a Worker does not kill or
// reap the process; discard() does that.
struct Pool::Worker {
    pid_t pid = -1;
    platform::Descriptor socket;
};

// What one decode asks for, and where run() leaves the results that do not fit in a Decoded:
// colour pixels go to `colour` if it is set, and `readsFormat` is filled in from the answer. The
// descriptor stays the caller's and must be open until run() returns.
struct Pool::Job {
    int fd = -1;
    std::string name;
    Wire::Request request;
    Limits limits;
    Colour* colour = nullptr;
    bool readsFormat = false;
};

// A width below 1 is raised to 1, as take() could otherwise neither find nor start a worker and
// would wait until cancelled.
Pool::Pool(Options options) : options_(std::move(options)) { options_.width = std::max(1, options_.width); }

// Ends the idle workers. One that is out with a run() is not in this list, and that run() still
// uses the mutex and the lists, so the pool must outlive its decodes.
Pool::~Pool() {
    std::lock_guard lock(mutex_);
    for (auto& worker : idle_) killAndReap(worker->pid);
}

// A copy made under the lock. While take() is starting a worker it can hold the placeholder -1,
// which is no process.
std::vector<pid_t> Pool::workers() const {
    std::lock_guard lock(mutex_);
    return live_;
}

int Pool::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// Spawns a worker and waits for its greeting; null means that it could not be started or did not
// greet properly. It takes the mutex itself, so the caller must not hold it.
std::unique_ptr<Pool::Worker> Pool::start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
    platform::Descriptor mine(ends[0]);
    platform::Descriptor theirs(ends[1]);
    // Above the descriptor the worker finds it at, so that the move to it always happens.
    platform::Descriptor passed(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, Wire::kSocketDescriptor + 1));
    if (!passed) return nullptr;
    theirs.reset();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The copy made by dup2 has no close-on-exec flag, while both ends and `passed` have it, so
    // this is the one descriptor of the pair that the worker keeps.
    posix_spawn_file_actions_adddup2(&actions, passed.get(), Wire::kSocketDescriptor);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // A blocked or ignored signal would otherwise stay so across the exec, whatever the
    // application had set. The new session keeps signals from the application's terminal, such as
    // an interrupt, away from the worker.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    const std::string& program = options_.program;
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    // An empty environment: none of the application's variables reach the worker.
    char* const environment[] = {nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The application must keep no copy of the worker's end. With one open, the socket would not
    // read as closed when the worker dies, and its death would show only as a passed deadline.
    passed.reset();
    if (failed != 0) {
        std::lock_guard lock(mutex_);
        // Tested and set under the lock, so a missing program is reported once per pool and not
        // for each picture. posix_spawn returns its error number instead of setting errno, hence
        // strerror(failed).
        if (!std::exchange(warnedMissing_, true)) {
            logging::warning(logging::imagedecoder, "the picture decoder {} could not be started: {}", program,
                             std::strerror(failed));
        }
        return nullptr;
    }
    auto worker = std::make_unique<Worker>();
    worker->pid = pid;
    worker->socket = std::move(mine);
    {
        std::lock_guard lock(mutex_);
        // Counts each spawned process, also one whose greeting then fails. The pid is listed
        // before the greeting is read, so that discard() finds it there to take out.
        ++started_;
        live_.push_back(pid);
    }
    Wire::Message hello;
    const Wait wait = readExactly(worker->socket.get(), &hello, sizeof hello, Clock::now() + options_.startTime);
    // A program that is not the worker, or one that speaks another version of the protocol, is
    // stopped here before it is given a picture.
    if (wait != Wait::ready || hello.magic != Wire::kMagic || hello.kind != Wire::Kind::hello ||
        hello.version != Wire::kVersion) {
        logging::warning(logging::imagedecoder, "the picture decoder {} did not start as one", program);
        discard(std::move(worker));
        return nullptr;
    }
    // A worker without the filter is still used; the pool warns of it once.
    if (!hello.sandboxed) {
        std::lock_guard lock(mutex_);
        if (!std::exchange(warnedUnfiltered_, true)) {
            logging::warning(logging::imagedecoder,
                             "the kernel refused the picture decoder's system-call filter: its workers run "
                             "under their limits alone");
        }
    }
    return worker;
}

// Returns an idle worker or a new one, and waits while all places are taken. Null means that a
// start failed: the caller gives up on its picture instead of trying again here.
std::unique_ptr<Pool::Worker> Pool::take() {
    std::unique_lock lock(mutex_);
    for (;;) {
        concurrency::checkCancellation();
        while (!idle_.empty()) {
            // The worker given back last is used first.
            auto worker = std::move(idle_.back());
            idle_.pop_back();
            // An idle worker has nothing to say: one whose socket reads (its end, or anything
            // else) is gone or broken.
            pollfd entry{worker->socket.get(), POLLIN, 0};
            if (::poll(&entry, 1, 0) == 0) return worker;
            // discard() and start() lock the same mutex, which is not recursive, so it has to be
            // free for them. The idle list may change meanwhile, which is why the loop looks at it
            // afresh.
            lock.unlock();
            discard(std::move(worker));
            lock.lock();
        }
        if (static_cast<int>(live_.size()) < options_.width) {
            // Counted as live while it starts, so that no more than the width start at once.
            live_.push_back(-1);
            lock.unlock();
            auto worker = start();
            lock.lock();
            // Placeholders are alike, so with several starts under way it does not matter whose -1
            // goes. A worker that started has its pid in the list by now, and a failed start
            // leaves a free place.
            live_.erase(std::find(live_.begin(), live_.end(), -1));
            changed_.notify_all();
            return worker;
        }
        // Woken by a change in the lists, or after 100 ms at the latest to look at cancellation
        // again.
        changed_.wait_for(lock, kCancelCheck);
    }
}

// The worker keeps its place among the live ones and must have nothing left unread on its socket,
// since take() drops an idle worker whose socket can be read.
void Pool::giveBack(std::unique_ptr<Worker> worker) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(worker));
    changed_.notify_all();
}

void Pool::discard(std::unique_ptr<Worker> worker) {
    if (!worker) return;
    // Killed and reaped before its place is freed, so that a replacement does not run beside it
    // and exceed the width, and outside the lock, so that others need not wait for it.
    killAndReap(worker->pid);
    std::lock_guard lock(mutex_);
    if (const auto found = std::find(live_.begin(), live_.end(), worker->pid); found != live_.end()) live_.erase(found);
    changed_.notify_all();
}

// Runs one job on one worker. The result is empty if no worker could be had or the worker says
// that it decoded nothing; a worker that fails or runs late gives a Decoded with a refusal.
std::optional<Decoded> Pool::run(Job& job) {
    // Given back after the worker is gone, whichever way the decode ends.
    Share share(job.limits.budget ? *job.limits.budget : ImageDecoder::DecodeBudget::shared());
    auto worker = take();
    if (!worker) return std::nullopt;
    // Killed, not given back, on every way out but a well formed answer.
    struct Holder {
        Pool& pool;
        // A reference to the pointer in run(): once giveBack() has moved the worker out it is
        // null, and discard() then does nothing.
        std::unique_ptr<Worker>& worker;
        ~Holder() { pool.discard(std::move(worker)); }
    } holder{*this, worker};

    const int socket = worker->socket.get();
    // With a limit of 10 s and a grace of 2 s the worker has 12 s, counted from the request and
    // anew from each grant. A release does not extend it.
    const auto allowed = job.limits.maxDecodeTime + options_.grace;
    // Only lateness becomes tooSlow; every other failure becomes readerFailed. The holder still
    // has the worker on these returns and kills it, as the rest of its stream could not be matched
    // to a request.
    const auto failed = [&](Wait wait, const char* what) {
        if (wait == Wait::late) {
            logging::info(logging::imagedecoder, "not read as a picture: {}: the worker took too long ({}), stopped",
                          job.name, what);
            return refused(Refusal::tooSlow);
        }
        logging::warning(logging::imagedecoder, "not read as a picture: {}: the worker stopped or answered badly ({})",
                         job.name, what);
        return refused(Refusal::readerFailed);
    };
    if (!Wire::sendWithDescriptor(socket, &job.request, sizeof job.request, job.fd)) {
        return failed(Wait::closed, "request");
    }
    auto deadline = Clock::now() + allowed;
    Wire::Message message;
    for (;;) {
        if (const Wait wait = readExactly(socket, &message, sizeof message, deadline); wait != Wait::ready) {
            return failed(wait, "record");
        }
        if (message.magic != Wire::kMagic) return failed(Wait::closed, "record");
        if (message.kind == Wire::Kind::answer) break;
        // A release of more than is held is not taken here and fails the check below, as its kind
        // is not reserve.
        if (message.kind == Wire::Kind::release && message.reserveBytes <= share.held()) {
            share.giveBack(static_cast<std::size_t>(message.reserveBytes));
            continue;
        }
        // No more at once than one decode may take.
        if (message.kind != Wire::Kind::reserve || message.reserveBytes == 0 ||
            message.reserveBytes > job.limits.memoryPerDecode - share.held()) {
            return failed(Wait::closed, "reservation");
        }
        // The check above keeps held() within memoryPerDecode, so its subtraction cannot wrap.
        // With 100 MB allowed and 60 MB held, a request for 40 MB passes and one for 50 MB ends
        // the decode.
        share.take(static_cast<std::size_t>(message.reserveBytes));
        const Wire::Grant grant;
        if (!Wire::sendAll(socket, &grant, sizeof grant)) return failed(Wait::closed, "grant");
        // The time a picture may take starts once it has its memory.
        deadline = Clock::now() + allowed;
    }
    const Wire::Job kind = job.request.job;
    // Has to come before the reads below, which allocate by the lengths and the byte count in the
    // message.
    if (!Wire::acceptable(message, kind, job.request.maxPixelSize, job.limits)) return failed(Wait::closed, "answer");
    std::string texts[2];
    const std::uint32_t lengths[2] = {message.dateLength, message.softwareLength};
    // The stream has no marks between its parts: date, software and pixels must be read whole and
    // in this order, or the next job on this worker would begin in the middle of them. An absent
    // text sends no bytes and is skipped.
    for (int i = 0; i < 2; ++i) {
        if (lengths[i] == Wire::kAbsent) continue;
        texts[i].resize(lengths[i]);
        if (const Wait wait = readExactly(socket, texts[i].data(), lengths[i], deadline); wait != Wait::ready) {
            return failed(wait, "texts");
        }
    }
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(message.pixelBytes));
    if (const Wait wait = readExactly(socket, pixels.data(), pixels.size(), deadline); wait != Wait::ready) {
        return failed(wait, "pixels");
    }
    const auto refusal = static_cast<Refusal>(message.refusal);
    // A worker that ran out of memory ends after its answer; the others are kept.
    if (refusal != Refusal::outOfMemory) giveBack(std::move(worker));

    // Set before the return for nothing decoded, since readsFormat() looks at this field and not
    // at the result.
    job.readsFormat = message.readsFormat == 1;
    if (refusal != Refusal::none) {
        logging::info(logging::imagedecoder, "not read as a picture: {} ({} x {}): {}", job.name, message.width,
                      message.height, ImageDecoder::refusalText(refusal, job.limits));
    }
    // A refusal alone does not end here: if the worker still marks the picture as decoded, its
    // properties are returned along with the refusal.
    if (message.decoded != 1) return std::nullopt;
    Decoded decoded;
    decoded.refusal = refusal;
    decoded.properties.width = message.width;
    decoded.properties.height = message.height;
    // Orientations run from 1 to 8; anything else, such as 0 or 9, is taken as 1, which means
    // upright.
    decoded.properties.orientation = message.orientation >= 1 && message.orientation <= 8 ? message.orientation : 1;
    // A negative value means not known and leaves the property unset; 1 is grey and other values
    // are not.
    if (message.grey >= 0) decoded.properties.grey = message.grey == 1;
    if (lengths[0] != Wire::kAbsent) decoded.properties.dateTimeOriginal = std::move(texts[0]);
    if (lengths[1] != Wire::kAbsent) decoded.properties.software = std::move(texts[1]);
    // One channel becomes the thumbnail, more go to the caller's colour picture, and without
    // channels there are properties alone.
    if (message.channels == 1) {
        decoded.thumbnail = ImageDecoder::Gray{message.pixelWidth, message.pixelHeight, std::move(pixels)};
    } else if (message.channels > 1 && job.colour) {
        *job.colour = Colour{message.pixelWidth, message.pixelHeight, message.channels, std::move(pixels)};
    }
    return decoded;
}

// A maxPixelSize of 0 or less asks for the properties alone; 256, say, asks for a grey picture as
// well.
std::optional<Decoded> Pool::decode(int fd, const std::string& name, int maxPixelSize, const Limits& limits) {
    Job job;
    job.fd = fd;
    job.name = name;
    job.limits = limits;
    job.request = Wire::requestFor(maxPixelSize > 0 ? Wire::Job::grey : Wire::Job::properties, maxPixelSize, limits);
    return run(job);
}

std::optional<Decoded> Pool::decodeColour(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                          const Limits& limits) {
    // Emptied first, so that neither an early return nor a cancellation thrown from run() leaves
    // an earlier picture in it.
    picture = Colour{};
    if (maxPixelSize <= 0) return std::nullopt;
    Job job;
    job.fd = fd;
    job.name = name;
    job.limits = limits;
    job.colour = &picture;
    job.request = Wire::requestFor(Wire::Job::colour, maxPixelSize, limits);
    auto decoded = run(job);
    // The pixels stand only if nothing was refused, though the properties may still be returned
    // with the refusal.
    if (!decoded || decoded->refusal != Refusal::none) picture = Colour{};
    return decoded;
}

bool Pool::readsFormat(int fd) {
    Job job;
    job.fd = fd;
    job.name = "a picture's format";
    job.request = Wire::requestFor(Wire::Job::format, 0, job.limits);
    // The result is dropped, as the answer arrives in the job. If no worker starts or it fails,
    // the field keeps its initial false.
    run(job);
    return job.readsFormat;
}

std::optional<Decoded> Pool::allocateForTest(std::size_t bytes, const Limits& limits) {
    // Any descriptor will do: the test job reads none.
    const platform::Descriptor nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    Job job;
    job.fd = nothing.get();
    job.name = "a test allocation";
    job.limits = limits;
    job.request = Wire::requestFor(Wire::Job::testAllocate, 0, limits);
    job.request.testBytes = bytes;
    return run(job);
}

Pool& shared() {
    // Never destroyed: its workers end when the application's ends of their sockets close.
    static Pool* const pool = new Pool();
    return *pool;
}

std::optional<Decoded> decode(const std::string& path, int maxPixelSize, const Limits& limits) {
    // Must live until the decode returns, since the job holds just the number. A path that cannot
    // be opened this way gives an empty result without using a worker.
    const platform::Descriptor descriptor = platform::BoundedFile::openRegular(path);
    if (!descriptor) return std::nullopt;
    return shared().decode(descriptor.get(), path, maxPixelSize, limits);
}

std::optional<Decoded> decode(int fd, const std::string& name, int maxPixelSize, const Limits& limits) {
    return shared().decode(fd, name, maxPixelSize, limits);
}

std::optional<Decoded> decodeColour(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                    const Limits& limits) {
    return shared().decodeColour(fd, name, maxPixelSize, picture, limits);
}

bool readsFormat(int fd) { return shared().readsFormat(fd); }

}  // namespace sorvanto::DecoderPool
