#include "orchestration/IntroContent.h"

#include "platform/Localization.h"

namespace sorvanto {

namespace {

IntroFeature feature(const char* title, const char* symbol) { return IntroFeature{tr(title), symbol}; }

}  // namespace

IntroContent intro(ModuleKind kind) {
    IntroContent content;
    switch (kind) {
        case ModuleKind::checkup:
            content.title = tr("Checkup");
            content.subtitle = tr("Quick maintenance that takes care of the essentials.");
            content.features = {feature("Quick Scan", "magnifyingglass"), feature("System Tune-up", "gearshape.fill"),
                                feature("Security Check", "checkmark.shield.fill")};
            content.showsSignature = true;
            break;
        case ModuleKind::cleanup:
            content.title = tr("Junk Cleanup");
            content.subtitle = tr("Clean your system to achieve maximum performance and reclaim more free space.");
            content.features = {feature("System Junk", "xmark.bin.fill"), feature("Mail Attachments", "envelope.fill"),
                                feature("Trash Bins", "trash.fill")};
            break;
        case ModuleKind::protection:
            content.title = tr("Protection");
            content.subtitle = tr("Check your computer for all kinds of threats and vulnerabilities.");
            content.features = {feature("Malware Removal", "ladybug.fill"),
                                feature("Privacy Check", "checkmark.shield.fill"),
                                feature("Application Permissions", "lock.open.fill")};
            content.accessory = IntroAccessory::configureScan;
            break;
        case ModuleKind::performance:
            content.title = tr("Performance");
            content.subtitle = tr("Keep your computer in top shape with recommended maintenance.");
            content.features = {feature("Maintenance Tasks", "wrench.and.screwdriver.fill"),
                                feature("Login Items", "power"), feature("Background Items", "gearshape.2.fill")};
            break;
        case ModuleKind::applications:
            content.title = tr("Applications");
            content.subtitle =
                tr("Take control of your applications. Uninstall, update or remove old application leftovers.");
            content.features = {feature("App Uninstaller", "xmark"), feature("App Updater", "arrow.up"),
                                feature("File Leftovers", "puzzlepiece.extension.fill")};
            break;
        case ModuleKind::clutter:
            content.title = tr("Clutter");
            content.subtitle = tr("Sort through your files and reduce the mess in just a few clicks.");
            content.features = {feature("Large Files", "folder.fill"), feature("Duplicates", "doc.on.doc.fill"),
                                feature("Similar Images", "photo.fill"), feature("Downloads", "arrow.down")};
            content.accessory = IntroAccessory::folderPicker;
            break;
        case ModuleKind::spaceMap:
            content.title = tr("Space Map");
            content.subtitle = tr("Visualize what's taking up the most disk space and clean up your storage quickly.");
            content.features = {feature("Visual Storage Map", "internaldrive.fill"),
                                feature("Hidden Files Uncovered", "doc.text.magnifyingglass"),
                                feature("Large Folders Overview", "folder.fill")};
            content.accessory = IntroAccessory::diskPicker;
            break;
        case ModuleKind::myTools:
            content.title = tr("My Tools");
            content.subtitle =
                tr("Quick tools for focused tasks \u2014 clean up, protect, and maintain your computer in just a few "
                   "clicks.");
            break;
        case ModuleKind::myActivity:
            content.title = tr("My Activity");
            content.subtitle = std::string();
            break;
    }
    return content;
}

}  // namespace sorvanto
