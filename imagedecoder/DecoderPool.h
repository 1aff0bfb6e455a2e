#pragma once
// The application's way to read a picture: every decode runs in a worker process
// (SorvantoImageDecoder) that holds no other descriptor, has no environment, may not gain
// privileges, lives under a memory ceiling it cannot raise and, where the kernel allows, a
// system-call filter that lets it open no path, socket or program. The application opens the
// file itself (no link followed, no pipe waited on) and hands the worker only the descriptor.
//
// The workers form a pool as wide as the similar-images scan's decode stage; each is kept for
// many pictures. A decode first asks the shared DecodeBudget for the share its picture's header
// says it needs (the worker asks; the application reserves), and the worker lowers its memory
// limit to that share plus a fixed allowance for the libraries. A worker that runs out of
// memory, takes longer than a picture may (it is killed), dies, or answers anything but a well
// formed answer no larger than asked costs only that picture, which is refused with its reason;
// a new worker takes its place. The cancellation of the calling task kills the worker reading
// for it at once and throws concurrency::CancellationError.
//
// Nothing here includes a codec header.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "imagedecoder/PictureTypes.h"

namespace sorvanto::DecoderPool {

using ImageDecoder::Colour;
using ImageDecoder::Decoded;
using ImageDecoder::Limits;

// How many pictures are read at once (the similar-images scan's decode stage is this wide).
inline constexpr int kWidth = 6;

// The worker program: in a build tree (a folder holding CMakeCache.txt at most four folders above
// the running program) its bin/SorvantoImageDecoder, else the installed one beside the other
// helper programs (platform::StandInTools::folder()).
std::string defaultProgram();

struct Options {
    std::string program = defaultProgram();
    int width = kWidth;
    // Beyond the decode's own time limit, how long a worker may take before it is killed.
    std::chrono::milliseconds grace{2000};
    // How long a starting worker may take to say it is ready.
    std::chrono::milliseconds startTime{15'000};
};

class Pool {
public:
    explicit Pool(Options options = {});
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // As the functions below, through this pool.
    std::optional<Decoded> decode(int fd, const std::string& name, int maxPixelSize, const Limits& limits = {});
    std::optional<Decoded> decodeColour(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                        const Limits& limits = {});
    bool readsFormat(int fd);
    // Test workers only: the worker reserves `bytes`, then allocates and touches that much.
    std::optional<Decoded> allocateForTest(std::size_t bytes, const Limits& limits = {});

    // The process ids of the workers alive now (idle or reading), and how many were started.
    std::vector<pid_t> workers() const;
    int started() const;

private:
    struct Worker;
    struct Job;
    std::optional<Decoded> run(Job& job);
    std::unique_ptr<Worker> take();
    std::unique_ptr<Worker> start();
    void giveBack(std::unique_ptr<Worker> worker);
    void discard(std::unique_ptr<Worker> worker);

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Worker>> idle_;
    std::vector<pid_t> live_;
    int started_ = 0;
    bool warnedUnfiltered_ = false;
    bool warnedMissing_ = false;
};

// The pool of the application (made at first use, with defaultProgram()).
Pool& shared();

// The properties of the picture and, with `maxPixelSize` above 0, an upright grey thumbnail at
// most that many pixels on its longer side. Nothing when it is not a picture of a format read
// here; a refusal (Decoded::refusal) when it was not read within its limits. The path form opens
// the file without following a final link or waiting on a pipe.
std::optional<Decoded> decode(const std::string& path, int maxPixelSize, const Limits& limits = {});
std::optional<Decoded> decode(int fd, const std::string& name, int maxPixelSize, const Limits& limits = {});

// The picture in colour for showing, at most `maxPixelSize` on its longer side, as stored (turn it
// by properties.orientation). `picture` stays empty on a refusal or a damaged picture.
std::optional<Decoded> decodeColour(int fd, const std::string& name, int maxPixelSize, Colour& picture,
                                    const Limits& limits = {});

// Whether the picture open at `fd` is in a format read here (asked of a worker; nothing decoded).
bool readsFormat(int fd);

}  // namespace sorvanto::DecoderPool
