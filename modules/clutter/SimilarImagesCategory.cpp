// The "Similar Images" category: candidate pictures, byte-identical copies set aside, one
// fingerprint per remaining picture, the comparison, a second opinion on the doubtful pairs, the
// groups, and one ranked group of items per group with a recommended copy. Nothing is selected.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>

#include "model/ParallelWork.h"
#include "imagedecoder/DecoderPool.h"
#include "modules/clutter/ClutterScanner.h"
#include "modules/clutter/DuplicateKeepPolicy.h"
#include "platform/Localization.h"
#include "platform/PathText.h"
#include "platform/concurrency/TaskContext.h"

namespace sorvanto {

namespace {

// As wide as the picture decoder's pool of workers.
constexpr int kWidth = DecoderPool::kWidth;

// Flags that cannot be had, because there is no service or the lookup failed, count as "not
// dataless", so the callers go on to open the picture.
bool isDataless(const ClutterScanner::ImageServices& services, const std::string& path) {
    if (!services.flags) return false;
    const auto flags = services.flags(path);
    return flags && (*flags & ClutterRules::kDatalessFlag);
}

// An injected check replaces the task's own cancellation state; the two are not combined here.
// That is why similarImages asks for both after the comparison.
bool cancelled(const ClutterScanner::ImageServices& services) {
    return services.isCancelled ? services.isCancelled() : concurrency::isCancelled();
}

// The sentence that names the pictures left out because of what their headers claim.
std::optional<std::string> refusedNote(std::vector<ImageFingerprint> refused) {
    if (refused.empty()) return std::nullopt;
    // The list is a copy, so sorting it leaves the caller's order alone. Sorting before the split
    // by reason makes each reason's names ascend by path, whatever order the pictures were refused
    // in.
    std::sort(refused.begin(), refused.end(),
              [](const ImageFingerprint& a, const ImageFingerprint& b) { return a.path < b.path; });
    // One sentence for each reason, so that each picture is named beside its own.
    std::map<ImageDecoder::Refusal, std::vector<std::string>> byReason;
    for (const auto& picture : refused) byReason[picture.refusal].push_back(picture.path);
    std::string note;
    for (const auto& [reason, paths] : byReason) {
        std::string names;
        // At most three names are spelled out: five refused pictures a to e read "a, b, c, …",
        // while the count in the sentence still says 5.
        for (std::size_t i = 0; i < paths.size() && i < 3; ++i) {
            names += (i ? ", " : "") + platform::PathText::lastComponent(paths[i]);
        }
        if (paths.size() > 3) names += ", \u2026";
        std::string sentence = paths.size() == 1 ? tr("1 picture was not compared (%1): %2")
                                                 : tr("%n pictures were not compared (%1): %2");
        // The singular sentence has no %n, so a missing placeholder is normal here. For %1 and %2
        // it is not: replace throws std::out_of_range when find comes back empty-handed, so every
        // translation has to keep both.
        if (const auto count = sentence.find("%n"); count != std::string::npos) {
            sentence.replace(count, 2, std::to_string(paths.size()));
        }
        sentence.replace(sentence.find("%1"), 2, names);
        sentence.replace(sentence.find("%2"), 2, ImageDecoder::refusalText(reason));
        note += (note.empty() ? "" : " ") + sentence;
    }
    return note;
}

// Puts a space between two notes only when both exist; with neither, the result is empty as well.
std::optional<std::string> joinedNotes(const std::optional<std::string>& first,
                                       const std::optional<std::string>& second) {
    if (!first) return second;
    if (!second) return first;
    return *first + " " + *second;
}

}  // namespace

// Binds the services to the real decoder, analyser and file system. isCancelled and finder are not
// set here and keep whatever the struct gives them.
ClutterScanner::ImageServices ClutterScanner::ImageServices::live() {
    ImageServices services;
    services.fingerprint = [](const std::string& path) { return PerceptualHash::fingerprint(path); };
    services.featurePrint = [](const std::string& path, int size) { return ClutterScanner::featurePrint(path, size); };
    services.distance = [](const FeaturePrint& a, const FeaturePrint& b) { return printDistance(a, b); };
    services.analyze = [](const std::string& path) { return ImageQualityPolicy::analyze(path); };
    // This platform has no cloud-only files: a file whose status can be read has no flags.
    services.flags = [](const std::string& path) -> std::optional<std::uint32_t> {
        struct stat info {};
        // lstat looks at a symbolic link itself and not at its target. A failure is reported as
        // unknown, which isDataless treats like a file without the flag.
        if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
        return 0u;
    };
    return services;
}

// Describes a picture by its coarse grey pattern: a reduced grid with its mean taken away and
// scaled to length 1. Overall brightness and contrast drop out: cells 10, 20, 30 and cells 110,
// 130, 150 both become about -0.71, 0, 0.71. Nothing is returned when the picture cannot be
// decoded or has no pattern.
std::optional<ClutterScanner::FeaturePrint> ClutterScanner::featurePrint(const std::string& path, int maxPixelSize) {
    auto decoded = DecoderPool::decode(path, maxPixelSize);
    if (!decoded || !decoded->thumbnail) return std::nullopt;
    auto gray = GrayImage::make(std::move(*decoded->thumbnail));
    if (!gray) return std::nullopt;
    const auto grid = gray->reduced(32);
    double mean = 0;
    for (double v : grid) mean += v;
    mean /= static_cast<double>(grid.size());
    double norm = 0;
    for (double v : grid) norm += (v - mean) * (v - mean);
    // The root of the summed squares, not divided by the number of cells, so that the squares of
    // the finished values add up to 1. printDistance's range rests on this.
    norm = std::sqrt(norm);
    // A blank picture has no shape to compare.
    if (norm < 1e-6) return std::nullopt;
    FeaturePrint print;
    print.values.reserve(grid.size());
    for (double v : grid) print.values.push_back(static_cast<float>((v - mean) / norm));
    return print;
}

// Straight-line distance between two prints. For prints of length 1 it runs from 0 for the same
// pattern to 2 for its exact negative; a correlation of 0.5 gives 1. Prints that are empty or
// differ in length have no distance, and confirmWithVision then leaves the pair out.
std::optional<float> ClutterScanner::printDistance(const FeaturePrint& a, const FeaturePrint& b) {
    if (a.values.size() != b.values.size() || a.values.empty()) return std::nullopt;
    double sum = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const double d = static_cast<double>(a.values[i]) - b.values[i];
        sum += d * d;
    }
    return static_cast<float>(std::sqrt(sum));
}

// Gives the second opinion on doubtful pairs. Pair members are positions in paths, so paths must
// be in the order of the fingerprints that were compared. Prints are made in parallel, once per
// picture, and the pairs are then judged one after another, which keeps their incoming order.
// Throws CancellationError when cancelled.
std::vector<SimilarImageFinder::Pair> ClutterScanner::confirmWithVision(
    const std::vector<SimilarImageFinder::Pair>& pairs, const std::vector<std::string>& paths,
    const ImageServices& services) {
    if (pairs.empty()) return {};
    std::vector<int> positions;
    for (const auto& pair : pairs) {
        positions.push_back(pair.first);
        positions.push_back(pair.second);
    }
    // unique removes neighbours only, so the sort has to come first. Pairs (0,3) and (3,5) leave
    // positions 0, 3, 5: three prints are made instead of four.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

    const auto prints = ParallelWork::map(positions, kWidth, [&](int position) -> std::optional<FeaturePrint> {
        // A worker that sees the cancellation hands back an empty print, so the pictures still
        // waiting cost next to nothing.
        if (cancelled(services)) return std::nullopt;
        const std::string& path = paths[static_cast<std::size_t>(position)];
        if (isDataless(services, path) || !services.featurePrint) return std::nullopt;
        return services.featurePrint(path, kPrintPixelSize);
    });
    // Needed before the prints are used: after a cancellation the empty ones would look like
    // pictures that failed, and their pairs would be dropped as if they had been judged.
    if (cancelled(services)) throw concurrency::CancellationError();

    std::map<int, const FeaturePrint*> byPosition;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // prints[i] is taken to belong to positions[i], so the parallel map has to return results
        // in input order. The stored pointers lead into prints, which stays unchanged until the
        // function returns.
        if (prints[i]) byPosition.emplace(positions[i], &*prints[i]);
    }
    std::vector<SimilarImageFinder::Pair> confirmed;
    for (const auto& pair : pairs) {
        const auto a = byPosition.find(pair.first);
        const auto b = byPosition.find(pair.second);
        // A pair needs a print on both sides. One that cannot be measured stays unconfirmed; it is
        // not assumed to be alike.
        if (a == byPosition.end() || b == byPosition.end() || !services.distance) continue;
        const auto distance = services.distance(*a->second, *b->second);
        // The limit itself is excluded: a distance equal to kPrintThreshold does not confirm the
        // pair.
        if (distance && *distance < kPrintThreshold) confirmed.push_back(pair);
    }
    return confirmed;
}

// Builds one group for display: gathers metrics for each record, has them ranked under the
// preference, and makes the items in ranking order with the recommended copy first. Returns
// nothing for fewer than two records or when no ranking comes back.
std::optional<CleanGroup> ClutterScanner::similarImageGroup(
    const std::vector<FileRecord>& records, const std::string& home, SimilarImagePreference preference,
    const std::optional<std::map<std::string, ImageQualityPolicy::Metrics>>& measurements,
    const std::map<std::string, std::string>& identicalTo, const std::optional<CloudLocations>& cloud,
    const ImageServices& services) {
    if (records.size() < 2) return std::nullopt;
    std::vector<ImageQualityPolicy::Metrics> metrics;
    metrics.reserve(records.size());
    for (const auto& record : records) {
        if (measurements) {
            // Measurements at hand save a fresh analysis. The map need not cover every record;
            // those it lacks go on to the analyser below.
            if (const auto found = measurements->find(record.path); found != measurements->end()) {
                metrics.push_back(found->second);
                continue;
            }
        }
        std::optional<ImageQualityPolicy::Metrics> analysed;
        if (services.analyze) analysed = services.analyze(record.path);
        // A picture that cannot be analysed still gets an entry, so it takes part in the ranking
        // instead of vanishing from the group.
        metrics.push_back(analysed ? *analysed : ImageQualityPolicy::Metrics::empty(record.path));
    }
    const auto ranking = ImageQualityPolicy::rank(metrics, preference);
    if (!ranking) return std::nullopt;

    std::map<std::string, const ImageQualityPolicy::Metrics*> metricsByPath;
    // These maps hold pointers into metrics and records, so neither vector may grow or be
    // reordered from here on.
    for (const auto& m : metrics) metricsByPath.emplace(m.path, &m);
    std::map<std::string, const FileRecord*> recordsByPath;
    for (const auto& record : records) recordsByPath.emplace(record.path, &record);

    // Relies on a ranking that exists having at least one entry, since front() on an empty list is
    // undefined.
    const std::string& recommended = ranking->ordered.front().path;
    std::vector<CleanItem> items;
    for (const auto& ordered : ranking->ordered) {
        const auto found = recordsByPath.find(ordered.path);
        if (found == recordsByPath.end()) continue;
        const FileRecord& record = *found->second;
        std::vector<std::string> labels;
        std::vector<std::string> notes;
        CleanItem item;
        item.tags = {"similar", "kind:image"};
        // The three cases exclude each other: the recommended copy is never also tagged
        // "also-good", and each item gets exactly one of these notes. Labels end up in the item's
        // detail line, notes in its selection reason.
        if (record.path == recommended) {
            item.tags.insert("recommended-keep");
            labels.push_back(tr("Recommended to keep"));
            notes.push_back(ranking->reason);
        } else if (ranking->alsoGood.count(record.path)) {
            item.tags.insert("also-good");
            labels.push_back(tr("Also a good shot"));
            notes.push_back(tr("Scores almost as well as the recommended copy. Review both before removing either."));
        } else {
            notes.push_back(
                tr("Review this image beside the recommended copy. Similarity does not establish that "
                   "either version is expendable."));
        }
        if (const auto flaws = ranking->flaws.find(record.path); flaws != ranking->flaws.end()) {
            // The fixed list sets the order of the labels, blur before noise. Flaws are
            // independent of the ranking case above, so a recommended copy can carry them too.
            for (const auto flaw : {ImageQualityPolicy::Flaw::blur, ImageQualityPolicy::Flaw::noise}) {
                if (!flaws->second.count(flaw)) continue;
                item.tags.insert("flaw:" + ImageQualityPolicy::toRaw(flaw));
                labels.push_back(flaw == ImageQualityPolicy::Flaw::blur ? tr("Blurry") : tr("Noisy"));
            }
        }
        // Only the copies are keys of this map, so the kept one of a set gets no such note. The
        // ranking decides separately which picture is recommended.
        if (const auto kept = identicalTo.find(record.path); kept != identicalTo.end()) {
            item.tags.insert("identical");
            std::string note = tr("Byte-identical to %1.");
            note.replace(note.find("%1"), 2, platform::PathText::lastComponent(kept->second));
            notes.push_back(note);
        }
        if (cloud && cloud->status(record.path) == CloudStatus::local) {
            item.tags.insert("cloud-synced");
            notes.push_back(
                tr("Stored in a cloud drive: removing it here also removes it from the cloud and your other devices."));
        }
        // The folder and the labels make one line, for example "<folder> · Recommended to keep ·
        // Blurry".
        std::string detail = tildeForm(platform::PathText::deletingLastComponent(record.path), home);
        for (const auto& label : labels) detail += " \u00b7 " + label;
        // at() throws for an unknown path, so this depends on the ranking naming only paths that
        // were in metrics.
        std::string reason = metricsByPath.at(record.path)->summary() + " \u00b7 ";
        for (std::size_t i = 0; i < notes.size(); ++i) reason += (i ? " " : "") + notes[i];

        item.id = "similar:" + record.path;
        item.name = platform::PathText::lastComponent(record.path);
        item.detail = detail;
        item.paths = {record.path};
        item.size = record.size;
        item.date = record.modified;
        item.icon = ItemIcons::File{record.path};
        item.action = ItemActions::Remove{DeletionMode::trash};
        item.selectedByDefault = false;
        item.requiresAdmin = false;
        item.selectionReason = reason;
        items.push_back(std::move(item));
    }

    CleanGroup group;
    // The id follows the recommended copy, so a preference that recommends another picture also
    // changes the id of the group. As text it equals the id of the recommended item.
    group.id = "similar:" + recommended;
    group.title = platform::PathText::lastComponent(recommended);
    std::string subtitle = tr("%1 similar images");
    subtitle.replace(subtitle.find("%1"), 2, std::to_string(records.size()));
    group.subtitle = subtitle;
    group.icon = ItemIcons::File{recommended};
    group.items = std::move(items);
    return group;
}

// Runs the whole scan for the category. identicalSets being absent means that no Duplicates
// category lists the byte-identical copies: they are then searched for here and shown in these
// groups. When it is present, they only serve to skip repeated work. Returns nothing if there are
// fewer than two candidates or no groups, and throws CancellationError when cancelled.
std::optional<CleanCategory> ClutterScanner::similarImages(
    const std::vector<ClutterWalk::File>& files,
    const std::optional<std::vector<DuplicateFinder::DuplicateSet>>& identicalSets, const ClutterRules& rules,
    const std::string& home, const CloudLocations& cloud, const std::optional<std::string>& coverage,
    SimilarImagePreference preference, const ProgressCallback& progress, const ImageServices& services) {
    const auto report = [&](std::optional<double> fraction, std::optional<std::string> detail) {
        if (progress) progress(ProgressUpdate{fraction, std::move(detail)});
    };
    // 1. Candidates, in walk order.
    SimilarImageFinder::TypeCache types;
    // The names of one file (hard links) are one picture: the first name walked stands for it,
    // so they are never offered as pictures alike, whose removal one by one would free nothing.
    std::set<std::pair<std::int64_t, std::uint64_t>> seenFiles;
    // Points into files, which therefore has to outlive every later step.
    std::vector<const ClutterWalk::File*> candidates;
    for (const auto& file : files) {
        if (!SimilarImageFinder::isCandidate(file, types)) continue;
        // Only files with more than one name are looked up. If a.jpg and b.jpg share device and
        // inode, inserting the second fails and b.jpg is skipped; a file whose other names were
        // not walked stays in.
        if (file.linkCount > 1 && !seenFiles.emplace(file.device, file.inode).second) continue;
        candidates.push_back(&file);
    }
    if (candidates.size() < 2) return std::nullopt;
    std::map<std::string, const ClutterWalk::File*> filesByPath;
    for (const auto* file : candidates) filesByPath.emplace(file->path, file);

    // 2, 3. Byte-identical copies: each maps to the copy kept for its set.
    std::vector<DuplicateFinder::DuplicateSet> sets;
    if (!identicalSets) {
        std::vector<ClutterWalk::File> candidateFiles;
        candidateFiles.reserve(candidates.size());
        for (const auto* file : candidates) candidateFiles.push_back(*file);
        sets =
            DuplicateFinder::fileSets(candidateFiles, DuplicateFinder::Scope::everywhere, rules, {}, services.finder);
    } else {
        for (const auto& set : *identicalSets) {
            if (set.isPackage) continue;
            const bool allCandidates = std::all_of(set.members.begin(), set.members.end(),
                                                   [&](const auto& member) { return filesByPath.count(member.path); });
            // A set counts only if all its members are candidates. Otherwise the kept copy could
            // be a file that is never fingerprinted, and its twins, left out in its favour, would
            // have nothing to stand for them.
            if (allCandidates) sets.push_back(set);
        }
    }
    std::map<std::string, std::string> identicalTo;
    for (const auto& set : sets) {
        std::vector<DuplicateKeepPolicy::Copy> copies;
        for (const auto& member : set.members) copies.push_back({member.path, member.modified, false});
        const auto decision = DuplicateKeepPolicy::decide(copies, home);
        // Without a decision the set is ignored, and its members are fingerprinted like any other
        // picture.
        if (!decision) continue;
        const std::string& kept = decision->copies.front().path;
        for (const auto& member : set.members) {
            // Maps copy to kept: a set of a, b, c that keeps b gives a to b and c to b. The kept
            // path is left out, which is how the next step knows whom to fingerprint.
            if (member.path != kept) identicalTo[member.path] = kept;
        }
    }

    // 4, 5. Fingerprints of the kept copies and the pictures without twins.
    std::vector<std::string> paths;
    for (const auto* file : candidates) {
        if (!identicalTo.count(file->path)) paths.push_back(file->path);
    }
    std::vector<ImageFingerprint> fingerprints;
    std::vector<ImageFingerprint> refused;  // pictures whose headers ask for more than is read
    if (!paths.empty()) {
        const auto total = static_cast<double>(std::max<std::size_t>(paths.size(), 1));
        auto results = ParallelWork::map(
            paths, kWidth,
            [&](std::size_t done, const std::optional<ImageFingerprint>&) {
                // Reports on every 25th picture, within the band from 0.65 to 0.85: 50 of 100 done
                // gives 0.65 + 0.2 × 0.5 = 0.75. The comparison then reports 0.86, so the bar does
                // not run backwards.
                if (done % 25 == 0) report(0.65 + 0.2 * static_cast<double>(done) / total, std::nullopt);
            },
            [&](const std::string& path) -> std::optional<ImageFingerprint> {
                // The flag is checked before the fingerprint service is called, so a dataless
                // picture is not opened. It simply has no result and takes no part in what
                // follows.
                if (isDataless(services, path) || !services.fingerprint) return std::nullopt;
                return services.fingerprint(path);
            });
        for (auto& result : results) {
            if (!result) continue;
            // Refused pictures get no position among the fingerprints, so they cannot be compared
            // or grouped. They are kept aside for the category's note.
            if (result->refusal != ImageDecoder::Refusal::none) {
                refused.push_back(std::move(*result));
                continue;
            }
            fingerprints.push_back(std::move(*result));
        }
    }
    // 6-9. The comparison, between two checks for cancellation.
    concurrency::checkCancellation();
    report(0.86, tr("Comparing images"));
    auto comparison = SimilarImageFinder::compare(fingerprints, [&] { return cancelled(services); });
    concurrency::checkCancellation();
    // A cancelled comparison ends early with a partial result, which must not be used. The line
    // above covers the task's own state and this one the injected check, either of which may have
    // stopped it.
    if (services.isCancelled && services.isCancelled()) throw concurrency::CancellationError();

    // 10, 11. The second opinion, then the groups.
    std::vector<std::string> fingerprintPaths;
    fingerprintPaths.reserve(fingerprints.size());
    for (const auto& f : fingerprints) fingerprintPaths.push_back(f.path);
    const auto confirmed = confirmWithVision(comparison.unconfirmed, fingerprintPaths, services);
    std::vector<std::vector<std::string>> groups;
    for (const auto& positions : SimilarImageFinder::groups(std::move(comparison.linked), confirmed)) {
        std::vector<std::string> group;
        for (int position : positions) group.push_back(fingerprintPaths[static_cast<std::size_t>(position)]);
        groups.push_back(std::move(group));
    }

    // 12. Without a Duplicates category, byte-identical copies join the group of their kept copy.
    if (!identicalSets) {
        std::map<std::string, std::vector<std::string>> copiesOf;  // kept -> copies, ascending
        for (const auto& [copy, kept] : identicalTo) copiesOf[kept].push_back(copy);
        std::set<std::string> grouped;
        for (auto& group : groups) {
            // The size is taken before copies are appended, so the loop visits only the group's
            // own members. It goes by index because the insertion can move the vector's storage
            // and would invalidate iterators.
            const std::size_t own = group.size();
            for (std::size_t i = 0; i < own; ++i) {
                grouped.insert(group[i]);
                if (const auto found = copiesOf.find(group[i]); found != copiesOf.end()) {
                    group.insert(group.end(), found->second.begin(), found->second.end());
                }
            }
        }
        std::set<std::string> fingerprinted(fingerprintPaths.begin(), fingerprintPaths.end());
        for (const auto& [kept, copies] : copiesOf) {
            // A kept picture that resembles no other still forms a group with its copies: a with
            // twins b and c gives a, b, c. If it has no fingerprint, because it was refused,
            // dataless or unreadable, the set is left out.
            if (grouped.count(kept) || !fingerprinted.count(kept)) continue;
            std::vector<std::string> group{kept};
            group.insert(group.end(), copies.begin(), copies.end());
            groups.push_back(std::move(group));
        }
    }

    // 13. Measurements: each fingerprint's, copied to its byte-identical copies.
    std::map<std::string, ImageQualityPolicy::Metrics> measurements;
    for (const auto& f : fingerprints) measurements.emplace(f.path, f.metrics);
    for (const auto& [copy, kept] : identicalTo) {
        if (const auto found = measurements.find(kept); found != measurements.end()) {
            auto metrics = found->second;
            // The path has to be rewritten, since the ranking and the lookups in similarImageGroup
            // go by the path inside the metrics. Left as it was, the copy would appear under the
            // name of the kept one.
            metrics.path = copy;
            measurements.emplace(copy, std::move(metrics));
        }
    }

    // 14, 15. One ranked group per group, largest total first.
    std::vector<std::pair<std::int64_t, CleanGroup>> built;
    for (const auto& group : groups) {
        std::vector<FileRecord> records;
        for (const auto& path : group) {
            const auto found = filesByPath.find(path);
            if (found == filesByPath.end()) continue;
            const auto& file = *found->second;
            records.push_back({file.path, file.size, file.logicalSize, file.modified, file.accessed});
        }
        if (auto made = similarImageGroup(records, home, preference, measurements, identicalTo, cloud, services)) {
            std::int64_t total = 0;
            // Adds up all items, the recommended one included, so this is the size of the group
            // and not what removing copies would free.
            for (const auto& item : made->items) total += item.size;
            built.emplace_back(total, std::move(*made));
        }
    }
    // Stable, so groups with equal totals keep the order in which they were formed.
    std::stable_sort(built.begin(), built.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Without a group there is no category, and so no note about refused pictures either.
    if (built.empty()) return std::nullopt;

    CleanCategory category;
    category.id = "similarImages";
    category.title = tr("Similar Images");
    category.summary = tr("Near-identical photos such as bursts and edits.");
    category.symbol = "photo.fill";
    for (auto& [total, group] : built) category.groups.push_back(std::move(group));
    category.note = joined(tr("Every picture is compared with every other one. A copy is recommended from its "
                              "resolution, sharpness, noise and tonal range within the group; nothing is selected "
                              "for you. Byte-identical copies are listed under Duplicates. Your photo library is not "
                              "touched."),
                           joinedNotes(refusedNote(refused), coverage));
    return category;
}

}  // namespace sorvanto
