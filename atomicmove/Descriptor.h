#pragma once
// One owned file descriptor, closed when the owner goes away. Every folder and payload the
// tool works with is held this way, so that no path out of a check leaks a descriptor.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

namespace sorvanto::AtomicMove {

// How the tool opens what it checks: a folder, and any other object (a payload, a link target
// that must not be followed); never through a link, never left to a child.
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
inline constexpr int kObjectFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Closes the descriptor now; errno is kept, so a caller can still report the failure that
    // made it give up.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

}  // namespace sorvanto::AtomicMove
