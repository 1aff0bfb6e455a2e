#pragma once
// Whole-file replacement that a crash can never leave half written: the bytes go to a fresh
// temporary file beside the target, are flushed to disk, and take the target's name in one
// rename; the folder is flushed afterwards so the rename itself survives a power cut.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanto::platform::AtomicFile {

// Replaces (or creates) the regular file at `path` with `bytes`.
//
// `mode` gives the new file's permission bits exactly (the umask does not apply). Without it
// the new file keeps the permission bits of the file it replaces, or, for a new file, gets
// 0666 less the umask. The folder must exist. A symbolic link at `path` is replaced itself,
// never followed.
//
// Throws std::system_error, whose message names `path`, when any step fails; the temporary
// file is removed then and the target is left as it was (a failure to flush the folder after
// the rename is the one case where the new content is already in place).
//
// `Flush::no` leaves out both flushes, for a cache whose every entry is checked when it is read
// back: a crash may then leave the new file empty or cut short (never another file's bytes in
// it), and the writer does not wait for the disk nor pay for writing the bytes out itself.
enum class Flush { toDisk, no };
void write(const std::string& path, std::string_view bytes, std::optional<mode_t> mode = std::nullopt,
           Flush flush = Flush::toDisk);
void write(const std::string& path, const std::vector<std::uint8_t>& bytes, std::optional<mode_t> mode = std::nullopt);

}  // namespace sorvanto::platform::AtomicFile
