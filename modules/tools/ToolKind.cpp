/*
 * Keeps the titles, summaries, symbols and search keywords of the tools in one static table and
 * serves them by tool. Titles and summaries pass through tr on each call, while symbols and
 * keywords come out as written. An icon is put together from the owner module's theme and the
 * tool's symbol. ToolSearch::words does not use the table: it turns a text into comparable words
 * with ICU, so that a tool's texts and a query fold alike when both go through it.
 */
#include "modules/tools/ToolKind.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/Localization.h"

namespace sorvanto {

namespace {

struct Entry {
    const char* title;
    const char* summary;
    const char* symbol;
    std::vector<std::string> keywords;
};

// The enum value is the row index, so the rows must stand in the order in which ToolKind declares
// its cases: ToolKind::downloads has the value 4 and reads the fifth row. No row names its tool,
// so two swapped rows would still compile and give two tools each other's texts.
const Entry& entry(ToolKind tool) {
    // Built on the first call and kept until the program ends, which is what lets entry and
    // searchKeywords hand out references. The length follows kAllToolKinds: a row too many does
    // not compile, but a missing last row would leave null text pointers.
    static const std::array<Entry, kAllToolKinds.size()> table{{
        {"App Leftovers",
         "Locate and remove app leftovers even if the main app is already gone.",
         "puzzlepiece.extension.fill",
         {"leftovers", "remains", "orphaned", "residue", "uninstalled", "traces"}},
        {"App Updater",
         "Keep an eye on the latest and most reliable versions of your applications.",
         "arrow.up",
         {"update", "upgrade", "versions", "outdated", "app store", "appcast"}},
        {"Application Permissions",
         "Manage how apps access system features, devices, and functionality.",
         "lock.open.fill",
         {"privacy", "camera", "microphone", "screen recording", "access", "tcc"}},
        {"Background Items",
         "Manage background apps and processes running on your computer.",
         "gearshape.2.fill",
         {"launch agents", "daemons", "services", "helpers", "startup", "processes"}},
        {"Downloads",
         "Review and clean one-time use files from Downloads to keep folders tidy.",
         "arrow.down",
         {"dmg", "installers", "archives", "zip", "browser downloads"}},
        {"Duplicate Finder",
         "Remove duplicate files stored in different locations on your computer.",
         "doc.on.doc.fill",
         {"duplicates", "copies", "identical", "same files"}},
        {"Large & Old Files",
         "Find big and forgotten files that take up space for no reason.",
         "folder.fill",
         {"big files", "old files", "huge", "space", "storage"}},
        {"Login Items",
         "Control which apps open automatically when you log in.",
         "power",
         {"startup", "launch at login", "boot", "open at login"}},
        {"Mail Attachments",
         "Remove local copies of mail attachments that you can download again.",
         "envelope.fill",
         {"email", "attachments", "mail downloads"}},
        {"Maintenance Tasks",
         "Run a set of recommended maintenance tasks to bring your computer to its max.",
         "wrench.and.screwdriver.fill",
         {"dns", "spotlight", "reindex", "permissions", "purgeable", "ram", "memory", "speed up", "optimize", "mail"}},
        {"Malware Finder",
         "Identify and remove malicious items to keep your computer secure.",
         "ladybug.fill",
         {"virus", "adware", "threats", "security", "antivirus", "spyware"}},
        {"Privacy Items",
         "Remove browsing history and activity traces to protect your privacy.",
         "checkmark.shield.fill",
         {"history", "cookies", "browser", "traces", "recent items"}},
        {"Similar Images",
         "Review similar photos and keep only the best ones.",
         "photo.fill",
         {"photos", "pictures", "near duplicates", "screenshots"}},
        {"System Junk",
         "Remove redundant files that clog up device storage and impede optimal performance.",
         "xmark.bin.fill",
         {"cache", "caches", "logs", "temporary files", "junk", "xcode"}},
        {"Local Snapshots",
         "Remove the snapshots this computer keeps of its own disk without affecting your backups.",
         "clock.arrow.circlepath",
         {"backups", "local snapshots", "purgeable", "restore points"}},
        {"Trash Bins",
         "Empty all of the available Trash Bins on your computer.",
         "trash.fill",
         {"empty trash", "deleted files", "bin"}},
        {"Uninstaller",
         "Correctly remove entire applications with all of the related files.",
         "xmark",
         {"remove apps", "delete apps", "uninstall", "applications"}},
    }};
    return table[static_cast<std::size_t>(tool)];
}

// The alphabetic property comes first because it also covers characters outside the letter
// categories, such as the circled letter Ⓐ, which is a symbol by category. The mask then adds
// marks and all number categories, so a superscript two counts as part of a word.
bool isWordCharacter(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto mask = U_GET_GC_MASK(c);
    return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

}  // namespace

std::string title(ToolKind tool) { return tr(entry(tool).title); }
std::string summary(ToolKind tool) { return tr(entry(tool).summary); }
std::string symbol(ToolKind tool) { return entry(tool).symbol; }
const std::vector<std::string>& searchKeywords(ToolKind tool) { return entry(tool).keywords; }

ToolIcon icon(ToolKind tool) {
    const ModuleTheme theme = ModuleTheme::of(ownerModule(tool));
    ToolIcon result;
    // Only the shape differs for this tool; its colours still come from the owner's theme.
    result.shape = tool == ToolKind::timeMachineSnapshots ? ModuleShape::roundedSquare : theme.shape;
    result.top = theme.iconTop;
    result.bottom = theme.iconBottom;
    result.symbol = symbol(tool);
    result.size = 38;
    return result;
}

namespace ToolSearch {

std::vector<std::string> words(std::string_view text) {
    // Diacritics go with the combining marks of the canonical decomposition; case goes with full
    // case folding, which needs no locale.
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns this shared instance, so it is not deleted here.
    const icu::Normalizer2* decompose = icu::Normalizer2::getNFDInstance(status);
    // Malformed UTF-8 becomes U+FFFD, which is no word character and therefore cuts a word in two.
    icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // When the normalizer is not available the pointer is not touched and the text goes on
    // undecomposed: words still come out, but a precomposed accented letter keeps its accent.
    icu::UnicodeString decomposed = U_SUCCESS(status) ? decompose->normalize(source, status) : source;
    if (U_FAILURE(status)) decomposed = source;
    icu::UnicodeString folded;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        // Only non-spacing marks go: "é" is by now "e" plus U+0301 and leaves "e". Spacing marks
        // stay, and isWordCharacter accepts them later.
        if (u_charType(c) == U_NON_SPACING_MARK) continue;
        folded.append(c);
    }
    // Full folding can lengthen the text, as "ß" becomes "ss", so the cutting loop below measures
    // the folded string afresh.
    folded.foldCase();

    std::vector<std::string> result;
    icu::UnicodeString current;
    // Ends the current word. Doing nothing on an empty one is what drops the gaps between
    // neighbouring separators, as in "a, b".
    const auto flush = [&] {
        if (current.isEmpty()) return;
        std::string word;
        current.toUTF8String(word);
        result.push_back(std::move(word));
        current.remove();
    };
    for (int32_t i = 0; i < folded.length();) {
        const UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        if (isWordCharacter(c))
            current.append(c);
        else
            flush();
    }
    // A text that ends in a word has no separator after it, so the last word is still pending
    // here.
    flush();
    return result;
}

}  // namespace ToolSearch

}  // namespace sorvanto
