/*
 * Keeps the database in step with the files it describes. The constructor writes an empty status
 * file; each add() then writes the payload, digests it from disk, writes the package's two info
 * files and finally the status. Status text accumulates in memory and the whole file is rewritten
 * each time, so a test's own edits to it are lost at the next add().
 */
#include "tests/support/PackageDatabaseBuilder.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/PackageDatabase.h"

namespace sorvanto::testsupport {

namespace {

void write(const std::string& path, const std::string& text, unsigned mode) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are flushed before
    // the mode changes and before add() digests the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

}  // namespace

PackageDatabaseBuilder::PackageDatabaseBuilder(std::string root) : root_(std::move(root)) {
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // Checked after trimming, so "//" is refused just like "/".
    if (root_ == "/") throw std::invalid_argument("a test database is never written to the real system");
    writeStatus();
}

std::vector<std::string> PackageDatabaseBuilder::add(const std::string& name, const std::string& version,
                                                     const std::vector<File>& files, std::int64_t installedKiB,
                                                     const std::string& architecture, const std::string& infoName) {
    const std::string info = root_ + "/var/lib/dpkg/info/" + (infoName.empty() ? name : infoName);
    std::string list = "/.\n";
    std::string sums;
    std::vector<std::string> written;
    for (const auto& file : files) {
        const std::string path = root_ + file.systemPath;
        write(path, file.contents, file.mode);
        written.push_back(path);
        // Each parent folder is listed before the file, as dpkg lists them.
        std::string parent;
        // Searching from index 1 skips the leading slash: "/usr/bin/hello" yields "/usr", then
        // "/usr/bin".
        for (std::size_t at = file.systemPath.find('/', 1); at != std::string::npos;
             at = file.systemPath.find('/', at + 1)) {
            parent = file.systemPath.substr(0, at);
            // The newlines on both sides match whole lines only, so "/usr" is not mistaken for
            // part of "/usr/bin"; the initial "/." line supplies the first newline.
            if (list.find("\n" + parent + "\n") == std::string::npos) list += parent + "\n";
        }
        list += file.systemPath + "\n";
        sums += *platform::PackageDatabase::fileMD5(path) + "  " + file.systemPath.substr(1) + "\n";
    }
    write(info + ".list", list, 0644);
    write(info + ".md5sums", sums, 0644);
    status_ += "Package: " + name + "\nStatus: install ok installed\nPriority: optional\nSection: misc\n" +
               "Installed-Size: " + std::to_string(installedKiB) + "\nArchitecture: " + architecture +
               "\nVersion: " + version + "\nDescription: test package\n a package written by a test\n\n";
    writeStatus();
    return written;
}

void PackageDatabaseBuilder::writeStatus() const { write(root_ + "/var/lib/dpkg/status", status_, 0644); }

}  // namespace sorvanto::testsupport
