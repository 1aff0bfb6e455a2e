#pragma once
// Unmounts and ejects an external volume through the system's disk service (UDisks2 on the
// system bus): the volume's block device is unmounted, then its drive is ejected and powered
// off where it can be. Blocking; call it off the main thread. Without the disk service (no
// udisksd, no system bus) nothing can be ejected and the answer is false.

#include <string>

namespace sorvanto::monitor::VolumeEjector {

// True when the volume mounted at `mountPoint` was unmounted.
bool eject(const std::string& mountPoint);

// The block device the live mount table gives for `mountPoint` ("/dev/sdb1"), or "" when the
// mount is not of a device.
std::string deviceOf(const std::string& mountPoint);

}  // namespace sorvanto::monitor::VolumeEjector
