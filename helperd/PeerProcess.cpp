#include "helperd/PeerProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace sorvanto::HelperDaemon {

namespace {

using SystemHelperFiles::Descriptor;

// A file of /proc whole, up to `limit` bytes; nothing when it cannot be read or is longer.
std::optional<std::string> readProcFile(const std::string& path, std::size_t limit) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(n));
        if (text.size() > limit) return std::nullopt;
    }
}

// A small file of /proc, whole; nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path) { return readProcFile(path, std::size_t{64} * 1024); }

bool isAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

// The close-on-exec flag of descriptor `fd` of process `pid`, from the "flags:" line (octal) of
// its fdinfo.
std::optional<bool> closedOnExec(pid_t pid, const std::string& fd) {
    const auto info = readSmallFile("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    if (!info) return std::nullopt;
    const auto at = info->find("flags:");
    if (at == std::string::npos) return std::nullopt;
    const char* start = info->c_str() + at + 6;
    char* end = nullptr;
    errno = 0;
    const unsigned long flags = std::strtoul(start, &end, 8);
    if (errno != 0 || end == start) return std::nullopt;
    return (flags & O_CLOEXEC) != 0;
}

// The environment of a process is bounded by the kernel's argument limit; one larger than this
// is not an application's started from a desktop, and is not examined.
constexpr std::size_t kEnvironmentLimit = std::size_t{1} << 20;

}  // namespace

bool loadsOtherCode(const std::string& variable) {
    static const std::set<std::string> others = {"GCONV_PATH",       "QT_PLUGIN_PATH",  "QT_QPA_PLATFORM_PLUGIN_PATH",
                                                 "QML2_IMPORT_PATH", "QML_IMPORT_PATH", "QT_QUICK_CONTROLS_STYLE_PATH"};
    return variable.rfind("LD_", 0) == 0 || others.count(variable) > 0;
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
    const auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    // The command name (field 2) is in parentheses and may hold anything, ')' included; the
    // fields after the last ')' are plain numbers, the state (field 3) first.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (at < stat->size() && (*stat)[at] == ' ') ++at;
        const auto end = stat->find(' ', at);
        if (field == 22) {
            const std::string value = stat->substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
            errno = 0;
            const unsigned long long number = std::strtoull(value.c_str(), nullptr, 10);
            if (errno != 0) return std::nullopt;
            return number;
        }
        if (end == std::string::npos) return std::nullopt;
        at = end;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> peerSocketInode(int connectionFD) {
    struct stat own {};
    if (::fstat(connectionFD, &own) != 0 || !S_ISSOCK(own.st_mode)) return std::nullopt;
    Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag) return std::nullopt;
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = AF_UNIX;
    query.request.udiag_ino = static_cast<__u32>(own.st_ino);
    query.request.udiag_show = UDIAG_SHOW_PEER;
    query.request.udiag_cookie[0] = query.request.udiag_cookie[1] = ~0U;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(sizeof query)) {
        return std::nullopt;
    }
    alignas(nlmsghdr) std::array<char, 8192> buffer{};
    ssize_t length;
    do {
        length = ::recv(diag.get(), buffer.data(), buffer.size(), 0);
    } while (length < 0 && errno == EINTR);
    if (length <= 0) return std::nullopt;
    auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
    if (!NLMSG_OK(header, static_cast<unsigned>(length)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        return std::nullopt;
    }
    const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(header));
    if (message->udiag_ino != own.st_ino) return std::nullopt;
    int left = static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *message));
    for (auto* attribute = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(attribute, left);
         attribute = RTA_NEXT(attribute, left)) {
        if (attribute->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(attribute) >= sizeof(__u32)) {
            __u32 peer = 0;
            std::memcpy(&peer, RTA_DATA(attribute), sizeof peer);
            if (peer == 0) return std::nullopt;
            return peer;
        }
    }
    return std::nullopt;
}

std::optional<PeerProcess> PeerProcess::of(int connectionFD, Handle handle) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectionFD, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials || credentials.pid <= 0) {
        return std::nullopt;
    }
    PeerProcess peer;
    peer.pid_ = credentials.pid;
    peer.uid_ = credentials.uid;
    peer.gid_ = credentials.gid;

    if (handle == Handle::socketFirst) {
        int pidfd = -1;
        socklen_t size = sizeof pidfd;
        if (::getsockopt(connectionFD, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0) {
            peer.pidfd_ = Descriptor(pidfd);
            peer.fromSocket_ = true;
        } else if (errno != ENOPROTOOPT && errno != EINVAL) {
            // The kernel knows the option, and the process that connected is gone.
            return std::nullopt;
        }
    }
    if (peer.pidfd_) {
        const auto start = processStartTime(peer.pid_);
        // Read while the descriptor names a live process: the pid was still that process's.
        if (!start || !isAlive(peer.pidfd_.get())) return std::nullopt;
        peer.startTime_ = *start;
        return peer;
    }

    // By pid: the start time before and after the opening says it is one process throughout.
    const auto before = processStartTime(peer.pid_);
    if (!before) return std::nullopt;
    peer.pidfd_ = Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, peer.pid_, 0)));
    if (!peer.pidfd_) return std::nullopt;
    const auto after = processStartTime(peer.pid_);
    if (!after || *after != *before || !isAlive(peer.pidfd_.get())) return std::nullopt;
    peer.startTime_ = *before;
    return peer;
}

bool PeerProcess::isUnchanged() const {
    if (!pidfd_ || !isAlive(pidfd_.get())) return false;
    const auto start = processStartTime(pid_);
    return start && *start == startTime_ && isAlive(pidfd_.get());
}

bool PeerProcess::runsOnlyItsOwnCode() const {
    const std::string folder = "/proc/" + std::to_string(pid_);
    const auto status = readSmallFile(folder + "/status");
    if (!status) return false;
    const auto tracer = status->find("\nTracerPid:");
    if (tracer == std::string::npos) return false;
    const auto value = status->find_first_not_of(" \t", tracer + 11);
    if (value == std::string::npos || status->compare(value, 2, "0\n") != 0) return false;

    const auto environment = readProcFile(folder + "/environ", kEnvironmentLimit);
    if (!environment) return false;
    std::size_t at = 0;
    while (at < environment->size()) {
        auto end = environment->find('\0', at);
        if (end == std::string::npos) end = environment->size();
        const std::string entry = environment->substr(at, end - at);
        if (loadsOtherCode(entry.substr(0, entry.find('=')))) return false;
        at = end + 1;
    }
    return true;
}

bool PeerProcess::holdsConnectionOnlyUntilExec(int connectionFD) const {
    const auto peer = peerSocketInode(connectionFD);
    if (!peer) return false;
    const std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
    Descriptor folderFD(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!folderFD) return false;
    DIR* stream = ::fdopendir(folderFD.get());
    if (!stream) return false;
    folderFD.release();
    const std::string wanted = "socket:[" + std::to_string(*peer) + "]";
    bool held = false, closesOnExec = true;
    std::array<char, 64> target{};
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const dirent* entry = ::readdir(stream)) {
        if (entry->d_name[0] == '.') continue;
        const ssize_t n = ::readlinkat(::dirfd(stream), entry->d_name, target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) continue;
        if (std::string(target.data(), static_cast<std::size_t>(n)) != wanted) continue;
        held = true;
        const auto flag = closedOnExec(pid_, entry->d_name);
        if (!flag || !*flag) closesOnExec = false;
    }
    ::closedir(stream);
    return held && closesOnExec;
}

}  // namespace sorvanto::HelperDaemon
