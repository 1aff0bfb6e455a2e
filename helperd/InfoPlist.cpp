// The daemon's information property list (identifier, names, versions), carried inside the
// executable in a section of its own, ".info_plist". Compiled into each daemon executable: an
// object nobody refers to would be dropped from a library.

namespace sorvanto::HelperDaemon {

extern const char kInfoPlist[];

[[gnu::used, gnu::section(".info_plist")]] const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>\n"
    "\t<key>CFBundleExecutable</key>\n\t<string>SorvantoHelper</string>\n"
    "\t<key>CFBundleIdentifier</key>\n\t<string>com.quendrel.Sorvanto.Helper</string>\n"
    "\t<key>CFBundleName</key>\n\t<string>SorvantoHelper</string>\n"
    "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0.5</string>\n"
    "\t<key>CFBundleVersion</key>\n\t<string>6</string>\n"
    "\t<key>LSMinimumSystemVersion</key>\n\t<string>14.0</string>\n"
    "</dict>\n"
    "</plist>\n";

}  // namespace sorvanto::HelperDaemon
