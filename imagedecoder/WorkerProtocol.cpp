/*
 * Turns a decode job and its limits into a fixed-size request and back, checks the records each
 * side receives, and moves them whole over a socket, with a descriptor beside one where needed.
 * The receiving end fills a record straight from the socket's bytes, so `valid` or `acceptable`
 * has to pass it before its lengths, sizes or job are used. The two descriptor calls handle only
 * the first chunk specially and leave the remainder to `sendAll` and `receiveAll`. No state is
 * kept between calls.
 */
#include "imagedecoder/WorkerProtocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sorvanto::ImageDecoder::Wire {

namespace {

// The highest refusal code `acceptable` lets through; a Refusal numbered above tooLarge would be
// turned down until this is raised.
constexpr auto kRefusals = static_cast<std::uint32_t>(Refusal::tooLarge);

}  // namespace

Request requestFor(Job job, int maxPixelSize, const Limits& limits) {
    Request request;
    request.job = job;
    // `valid` rejects a negative size, so one is sent as 0.
    request.maxPixelSize = std::max(0, maxPixelSize);
    request.maxPixels = limits.maxPixels;
    request.memoryPerDecode = limits.memoryPerDecode;
    request.maxHeifFile = limits.maxHeifFile;
    request.maxScans = limits.maxScans;
    request.maxDecodeTimeMilliseconds = limits.maxDecodeTime.count();
    return request;
}

// Only these five limits cross; the other fields of Limits keep their defaults.
Limits limitsOf(const Request& request) {
    Limits limits;
    limits.maxPixels = request.maxPixels;
    limits.memoryPerDecode = static_cast<std::size_t>(request.memoryPerDecode);
    limits.maxHeifFile = static_cast<std::size_t>(request.maxHeifFile);
    limits.maxScans = request.maxScans;
    limits.maxDecodeTime = std::chrono::milliseconds(request.maxDecodeTimeMilliseconds);
    return limits;
}

// The job arrives as a raw number that may match no enumerator, hence the switch. Zero passes for
// size, scans and time; negatives do not.
bool valid(const Request& request) {
    switch (request.job) {
        case Job::properties:
        case Job::grey:
        case Job::colour:
        case Job::format:
        case Job::testAllocate:
            break;
        default:
            return false;
    }
    return request.magic == kMagic && request.version == kVersion && request.maxPixelSize >= 0 &&
           request.maxScans >= 0 && request.maxDecodeTimeMilliseconds >= 0;
}

bool acceptable(const Message& answer, Job job, int maxPixelSize, const Limits& limits) {
    if (answer.magic != kMagic || answer.kind != Kind::answer || answer.version != kVersion) return false;
    if (answer.decoded > 1 || answer.refusal > kRefusals || answer.readsFormat > 1) return false;
    if (answer.width < 0 || answer.height < 0 || answer.grey < -1 || answer.grey > 1) return false;
    // kAbsent is far above kMaxText and so needs its own exception: 256 passes, 257 fails.
    for (const std::uint32_t length : {answer.dateLength, answer.softwareLength}) {
        if (length != kAbsent && length > kMaxText) return false;
    }
    // An answer without pixels suits any job and may carry a refusal, but its pixel fields must
    // all be zero.
    if (answer.channels == 0) return answer.pixelWidth == 0 && answer.pixelHeight == 0 && answer.pixelBytes == 0;
    // Pixels only where they were asked for, of a picture read without refusal, no larger than
    // asked on either side, and exactly as many bytes as they need.
    if (answer.decoded != 1 || answer.refusal != 0) return false;
    if (job == Job::grey && answer.channels != 1) return false;
    if (job == Job::colour && answer.channels != 3 && answer.channels != 4) return false;
    if (job != Job::grey && job != Job::colour) return false;
    if (answer.pixelWidth < 1 || answer.pixelHeight < 1) return false;
    if (answer.pixelWidth > maxPixelSize || answer.pixelHeight > maxPixelSize) return false;
    // Widened before multiplying, since 32 bits would overflow. With both sides at most 2^31 - 1
    // and at most 4 channels the product stays below 2^64. A 256 x 192 grey thumbnail gives 49152.
    const std::uint64_t bytes = static_cast<std::uint64_t>(answer.pixelWidth) *
                                static_cast<std::uint64_t>(answer.pixelHeight) *
                                static_cast<std::uint64_t>(answer.channels);
    return bytes == answer.pixelBytes && bytes <= limits.memoryPerDecode;
}

bool sendAll(int socket, const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // A stream socket may take only part of the data, so the loop moves on by what was sent.
        const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool sendWithDescriptor(int socket, const void* data, std::size_t length, int descriptor) {
    iovec part{const_cast<void*>(data), length};
    // Aligned because the kernel and the CMSG macros treat this buffer as cmsghdr records.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    ssize_t sent;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // The descriptor needs at least one byte of data to travel with, so a `length` of 0 ends here
    // as a failure.
    if (sent <= 0) return false;
    // The descriptor went with the first byte; the rest is plain.
    return sendAll(socket, static_cast<const char*>(data) + sent, length - static_cast<std::size_t>(sent));
}

bool receiveAll(int socket, void* data, std::size_t length) {
    auto* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = ::recv(socket, bytes, length, 0);
        if (got < 0 && errno == EINTR) continue;
        // End of stream leaves errno untouched, so it is cleared to tell a closed peer from an
        // error.
        if (got == 0) errno = 0;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<std::size_t>(got);
    }
    return true;
}

bool receiveWithDescriptor(int socket, void* data, std::size_t length, int& descriptor) {
    descriptor = -1;
    iovec part{data, length};
    // Room for four descriptors, so that a few extra ones arrive and can be closed below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // Close-on-exec is set as the descriptor is received, leaving no moment when another
        // thread's fork and exec could inherit it.
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got == 0) errno = 0;
    if (got <= 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        // The header's own length is taken off first: where CMSG_LEN(0) is 16, a cmsg_len of 24
        // means two descriptors.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            if (descriptor < 0) {
                descriptor = fd;
            } else {
                ::close(fd);
            }
        }
    }
    // More control data came than the buffer holds, so the record is refused and the descriptor
    // kept so far is closed.
    if (message.msg_flags & MSG_CTRUNC) {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
        errno = EBADMSG;
        return false;
    }
    // If the rest fails to arrive, `descriptor` may still hold an open one, which is the caller's
    // to close even on false.
    return receiveAll(socket, static_cast<char*>(data) + got, length - static_cast<std::size_t>(got));
}

}  // namespace sorvanto::ImageDecoder::Wire
