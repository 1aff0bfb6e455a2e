// A stand-in for the picture decoder worker that misbehaves as its one argument says, for the
// tests of what the application does with a worker it cannot trust:
//   oversized   answers pixels far larger than asked (and sends none of them)
//   garbage     answers bytes that are no record
//   lying       answers a grey thumbnail whose byte count is not its width x height
//   dies        ends without an answer
//   hang        never answers
//   reserve     asks for a share, then never answers
// It does no more than its socket allows: it reads the request and writes to the socket.

#include <unistd.h>

#include <cstring>
#include <string>

#include "imagedecoder/WorkerProtocol.h"

using namespace sorvanto::ImageDecoder;

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int socket = Wire::kSocketDescriptor;
    Wire::Message hello;
    hello.kind = Wire::Kind::hello;
    hello.sandboxed = 1;
    if (!Wire::sendAll(socket, &hello, sizeof hello)) return 1;
    for (;;) {
        Wire::Request request;
        int fd = -1;
        if (!Wire::receiveWithDescriptor(socket, &request, sizeof request, fd)) return 0;
        ::close(fd);
        Wire::Message answer;
        answer.decoded = 1;
        answer.width = 64;
        answer.height = 64;
        if (mode == "oversized") {
            answer.channels = 1;
            answer.pixelWidth = 100'000;
            answer.pixelHeight = 100'000;
            answer.pixelBytes = std::uint64_t{100'000} * 100'000;
            Wire::sendAll(socket, &answer, sizeof answer);
        } else if (mode == "garbage") {
            std::string noise(sizeof answer, '\xA5');
            Wire::sendAll(socket, noise.data(), noise.size());
        } else if (mode == "lying") {
            answer.channels = 1;
            answer.pixelWidth = 8;
            answer.pixelHeight = 8;
            answer.pixelBytes = 65;
            Wire::sendAll(socket, &answer, sizeof answer);
            std::string pixels(65, '\x10');
            Wire::sendAll(socket, pixels.data(), pixels.size());
        } else if (mode == "dies") {
            return 9;
        } else if (mode == "reserve") {
            Wire::Message reserve;
            reserve.kind = Wire::Kind::reserve;
            reserve.reserveBytes = 1024 * 1024;
            Wire::sendAll(socket, &reserve, sizeof reserve);
            pause();
        } else {
            pause();
        }
    }
}
