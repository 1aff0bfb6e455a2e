#include "modules/clutter/ClutterWalk.h"

#include <string_view>

#include "model/FileWalker.h"

namespace sorvanto::ClutterWalk {

namespace {

std::string_view nameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Result run(const std::string& root, const ClutterRules& rules, const ScanAccess& access, const IgnoreList& ignoreList,
           const Options& options) {
    Result result;
    const auto& isCancelled = options.isCancelled;
    if (isCancelled && isCancelled()) return result;

    constexpr std::uint64_t kProgressStride = 2000;
    std::uint64_t lastProgress = 0;
    const auto flagsOf = [&](const std::string& path, bool isFolder) -> std::uint32_t {
        return options.flags ? options.flags(path, isFolder) : 0;
    };

    const auto visit = [&](const FileWalker::Entry& entry) -> FileWalker::Decision {
        if (options.progress && entry.readCount / kProgressStride > lastProgress / kProgressStride) {
            lastProgress = entry.readCount;
            options.progress(static_cast<std::int64_t>(entry.readCount / kProgressStride * kProgressStride),
                             entry.path);
        }
        const std::string& path = entry.path;
        const std::string_view name = nameOf(path);
        if (entry.isDirectory) {
            if (entry.level == 0) {
                return ignoreList.contains(path) ? FileWalker::Decision::skipDescendants
                                                 : FileWalker::Decision::proceed;
            }
            if (auto blocked = access.blockedFolder(path)) {
                result.blocked.push_back(std::move(*blocked));
                return FileWalker::Decision::skipDescendants;
            }
            if (ignoreList.contains(path)) return FileWalker::Decision::skipDescendants;
            if (!name.empty() && name.front() == '.') return FileWalker::Decision::skipDescendants;
            const std::uint32_t flags = flagsOf(path, true);
            if (flags & ClutterRules::kHiddenFlag) return FileWalker::Decision::skipDescendants;
            if (ClutterRules::skippedFolderNames().count(std::string(name)))
                return FileWalker::Decision::skipDescendants;
            if (ClutterRules::cacheFolderNames().count(ClutterRules::lowercased(name))) {
                return FileWalker::Decision::skipDescendants;
            }
            if (name == "bundle" &&
                endsWith(std::string_view(path).substr(0, path.size() - name.size() - 1), "/vendor")) {
                return FileWalker::Decision::skipDescendants;
            }
            const std::string extension = ClutterRules::lowercasedExtension(name);
            if (!extension.empty() && ClutterRules::skippedFolderExtensions().count(extension)) {
                return FileWalker::Decision::skipDescendants;
            }
            if (rules.isSystemOrLibrary(path)) return FileWalker::Decision::skipDescendants;
            if (!extension.empty() && ClutterRules::packageExtensions().count(extension)) {
                result.packages.push_back(Package{.path = path,
                                                  .modified = entry.modified,
                                                  .device = static_cast<std::int64_t>(entry.device),
                                                  .inode = entry.inode,
                                                  .flags = flags});
                return FileWalker::Decision::skipDescendants;
            }
            if (flags & ClutterRules::kDatalessFlag) return FileWalker::Decision::skipDescendants;
            return FileWalker::Decision::proceed;
        }
        if (!entry.isRegularFile) return FileWalker::Decision::proceed;
        if (entry.logicalSize < options.minimumSize) return FileWalker::Decision::proceed;
        if (ignoreList.contains(path)) return FileWalker::Decision::proceed;
        const std::uint32_t flags = flagsOf(path, false);
        if (rules.excludesFile(path, name, flags)) return FileWalker::Decision::proceed;
        result.files.push_back(File{.path = path,
                                    .size = entry.allocatedSize,
                                    .logicalSize = entry.logicalSize,
                                    .modified = entry.modified,
                                    .accessed = entry.accessed,
                                    .device = static_cast<std::int64_t>(entry.device),
                                    .inode = entry.inode,
                                    .linkCount = entry.linkCount,
                                    .flags = flags});
        return FileWalker::Decision::proceed;
    };

    const FileWalker::CancelTest cancelTest = isCancelled ? isCancelled : FileWalker::CancelTest([] { return false; });
    FileWalker::walk(root, false, cancelTest, visit,
                     [&](const std::string& path) { result.unreadable.push_back(path); });
    return result;
}

}  // namespace sorvanto::ClutterWalk
