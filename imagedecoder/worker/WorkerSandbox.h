#pragma once
// The confinement of a picture decoder worker, in the order it is applied: what it inherits is
// shed, its memory ceiling is fixed, and a system-call allowlist leaves it reading and writing
// the descriptors it has, managing its own memory and threads, and nothing else: no opening of a
// path, no socket, no program started, no other process traced or signalled.

#include <cstddef>

namespace sorvanto::ImageDecoder::WorkerSandbox {

// Run as root (the tests of a CI machine), it becomes nobody; it then keeps no descriptor but
// standard input, output, error and the socket, has no environment, cannot gain privileges and
// writes no core file. False when any of that failed (the worker then ends).
bool shed(int socket);

// The address space the process maps now (from a descriptor of its own statm opened by shed()).
std::size_t addressSpace();

// The hard and soft address-space limit: `bytes` more than it maps now. Nothing inside the
// process can raise it again.
bool setCeiling(std::size_t bytes);

// The soft address-space limit, `bytes` above what it maps now, never above the ceiling.
void limitTo(std::size_t bytes);

// Installs the system-call allowlist. False when the kernel refused it.
bool installFilter();

}  // namespace sorvanto::ImageDecoder::WorkerSandbox
