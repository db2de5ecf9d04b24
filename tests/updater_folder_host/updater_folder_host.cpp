// qpk's code in the test programs, which run it in process beside the updater's code on
// the host emulation: the folder the script check examines becomes a drive of the
// emulation, so that the emulated GetPrivateProfileStringA reads it. (The Linux qpk
// itself reads the real file system: packer/updater_platform/updater_platform_posix.cpp.)
#include <string>

#include "packer/system/tool_platform.h"
#include "platform/host/host_control.h"

namespace tool {

UpdaterFolder::UpdaterFolder(const std::filesystem::path& folder) {
  // A drive letter that the emulation does not use yet: nothing else the process maps
  // is disturbed.
  for (char letter = 'Q'; letter != 'P'; letter = letter == 'Z' ? 'A' : char(letter + 1)) {
    if (host::HostPath(std::string(1, letter) + ":\\").empty()) {
      drive_ = letter;
      break;
    }
  }
  if (drive_ == 0) {
    problem_ = "no free drive letter to reach the folder " + folder.string();
    return;
  }
  host::SetDrive(drive_, host::DriveKind::Fixed, folder.string());
  windowsFolder_ = std::string(1, drive_) + ":\\";
}

UpdaterFolder::~UpdaterFolder() {
  if (drive_ != 0) host::RemoveDrive(drive_);
}

std::string UpdaterFolder::PathOf(const std::string& name) const { return windowsFolder_ + name; }

}  // namespace tool
