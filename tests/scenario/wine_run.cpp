// A scenario under Wine: the real updater.exe, driven by the robot.
//
// Each run gets a prefix of its own: an overlay over the base prefix (a copy where the
// host refuses the mount), its own wineserver and its own Xvfb display, so that runs in
// parallel never meet. The machine is laid out before Wine starts: the files in the
// prefix's drive_c, the CD-ROM drives in the registry (HKLM\Software\Wine\Drives) and as
// dosdevices links to a folder that exists only while a disc is in the drive, the small
// drives as tmpfs mounts, the package embedded into a copy of the updater by qpk. The robot
// then sets the registry record, opens the scenario's windows and plays the actions.
//
// Under a locale other than Japanese every Wine process (the robot, the updater, the base
// prefix's making) runs under that locale, and the files' names are laid out as the
// system reads the code page 932 bytes an installer gave them (see HostLayout).
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "qpk_format/package_resource.h"
#include "packer/pe/pe_embed.h"
#include "tests/scenario/machine.h"
#include "tests/scenario/runs.h"
#include "tests/test_support.h"
#include "tests/wine_support.h"

namespace fs = std::filesystem;

namespace scenario {

namespace {

// Runs a program with extra environment variables and waits for it; its status, or -1.
int RunProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               std::string* output = nullptr) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(ends[1]);
  std::string text;
  char block[4096];
  for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) text.append(block, size_t(n));
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The Unix locale under which Wine's system code page is `codePage`; wine_env.sh makes it.
std::string LocaleOf(unsigned codePage) {
  switch (codePage) {
    case 932: return "ja_JP.UTF-8";
    case 936: return "zh_CN.UTF-8";
    case 1252: return "en_US.UTF-8";
  }
  throw std::runtime_error("no locale for code page " + std::to_string(codePage));
}

class WineRun {
 public:
  WineRun(const Scenario& scenario, const WineSetup& setup)
      : s_(scenario), setup_(setup), locale_{{"WINE_ENV_LOCALE", LocaleOf(setup.systemCodePage)}} {
    if (work_.empty()) throw std::runtime_error("mkdtemp failed");
  }

  // The folder itself goes with folder_, once Wine is gone and nothing is mounted in it.
  ~WineRun() {
    if (!prefix_.empty()) RunProgram({"wineserver", "-k"}, {{"WINEPREFIX", prefix_}});
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    if (std::getenv("SCENARIO_KEEP")) folder_.Keep();  // for a look at what the run left behind
  }

  RunResult Run() {
    RunResult result;
    std::string base;
    if (RunProgram({setup_.wineEnvScript, "--base"}, locale_, &base) != 0)
      throw std::runtime_error("the base prefix could not be made: " + base);
    while (!base.empty() && (base.back() == '\n' || base.back() == '\r')) base.pop_back();
    base = base.substr(base.rfind('\n') + 1);
    if (!SetUpPrefix(base, &result.skipped) || !SetUpDrives(&result.skipped) || !SetUpVolumes(&result.skipped))
      return result;
    SetUpDisplay();
    SetUpFiles();
    const std::string script = WriteScript();

    Display display;
    const std::string transcript = work_ + "/transcript.txt";
    std::string output;
    const uint64_t start = Now();
    std::map<std::string, std::string> environment = locale_;
    environment["WINE_ENV_PREFIX"] = prefix_;
    environment["DISPLAY"] = display.name();
    const int status =
        RunProgram({setup_.wineEnvScript, setup_.robot, WinePathOf(script), WinePathOf(transcript)}, environment, &output);
    const uint64_t end = Now();
    std::ifstream in(transcript, std::ios::binary);
    for (std::string line; std::getline(in, line);) result.transcript.push_back(line);
    if (status != 0) result.problems.push_back("the robot ended with " + std::to_string(status) + ": " + output);
    for (const std::string& problem : CheckAfter(layout_, s_.after, start, end)) result.problems.push_back(problem);
    return result;
  }

 private:
  bool SetUpPrefix(const std::string& base, std::string* skipped) {
    prefix_ = work_ + "/prefix";
    bool mounted = false;
    const std::string error = MakePrivatePrefix(base, work_, prefix_, &mounted);
    if (!error.empty()) {
      *skipped = error;
      return false;
    }
    if (mounted) mounts_.push_back(prefix_);
    return true;
  }

  std::string DriveFolder(char letter) const {
    return work_ + "/drive-" + std::string(1, char(std::tolower(letter)));
  }
  std::string Shelf(const std::string& disc) const { return work_ + "/discs/" + disc; }

  bool SetUpDrives(std::string* skipped) {
    layout_.utf8Names = true;
    layout_.systemCodePage = setup_.systemCodePage;
    layout_.driveFolders['C'] = prefix_ + "/drive_c";
    layout_.tempFolder = TempFolder();
    std::string cdroms;
    // A disc's names as the system's ANSI programs name them, like the installation's.
    for (const auto& [name, files] : s_.discs) {
      HostLayout disc{{{'A', Shelf(name)}}, true};
      disc.systemCodePage = setup_.systemCodePage;
      fs::create_directories(Shelf(name));
      for (const FileSpec& file : files) MakeFile(HostPathOf(disc, "A:\\" + file.path), file);
    }
    for (const Drive& drive : s_.drives) {
      const std::string folder = DriveFolder(drive.letter);
      const std::string link = prefix_ + "/dosdevices/" + std::string(1, char(std::tolower(drive.letter))) + ":";
      fs::remove(link);
      fs::create_symlink(folder, link);
      if (drive.kind == Drive::Kind::CdRom) {
        cdroms += "\"" + std::string(1, char(std::tolower(drive.letter))) + ":\"=\"cdrom\"\n";
        if (!drive.disc.empty()) fs::rename(Shelf(drive.disc), folder);
        inDrive_[drive.letter] = drive.disc;
        continue;
      }
      fs::create_directories(folder);
      if (!MountSmallVolume(folder, drive.sizeBytes)) {
        *skipped = "drive " + std::string(1, drive.letter) + ": needs a small tmpfs, and this machine refuses the mount (" +
                   std::strerror(errno) + "); the host run covers the scenario";
        return false;
      }
      mounts_.push_back(folder);
      layout_.driveFolders[drive.letter] = folder;
    }
    if (!cdroms.empty()) {
      std::ofstream reg(prefix_ + "/system.reg", std::ios::app | std::ios::binary);
      reg << "\n[Software\\\\Wine\\\\Drives] 1700000000\n" << cdroms;
    }
    return true;
  }

  // The display's DPI, read by Wine's processes from the user's registry when they start.
  void SetUpDisplay() {
    if (setup_.dpi == 0) return;
    char value[16];
    std::snprintf(value, sizeof value, "%08x", setup_.dpi);
    std::ofstream reg(prefix_ + "/user.reg", std::ios::app | std::ios::binary);
    reg << "\n[Control Panel\\\\Desktop] 1700000000\n\"LogPixels\"=dword:" << value << "\n";
  }

  // Volumes mounted in folders of the machine, before anything is put in them.
  bool SetUpVolumes(std::string* skipped) {
    for (const FileSpec& file : s_.files) {
      if (!file.volumeBytes) continue;
      const std::string path = HostPathOf(layout_, file.path);
      if (path.empty()) throw std::runtime_error(file.path + ": on no drive of the scenario");
      fs::create_directories(path);
      if (!MountSmallVolume(path, file.volumeBytes)) {
        *skipped = file.path + " needs a small tmpfs, and this machine refuses the mount (" +
                   std::strerror(errno) + "); the host run covers the scenario";
        return false;
      }
      mounts_.push_back(path);
    }
    return true;
  }

  // The user's temporary folder, as the prefix's registry names it for Wine's processes
  // (C:\users\root\Temp for the user root); empty when it names none.
  std::string TempFolder() const {
    std::ifstream reg(prefix_ + "/user.reg", std::ios::binary);
    bool environment = false;
    for (std::string line; std::getline(reg, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '[') environment = line.rfind("[Environment]", 0) == 0;
      if (!environment || line.rfind("\"TEMP\"=\"", 0) != 0) continue;
      std::string value;
      for (size_t i = 8; i + 1 < line.size(); ++i) {
        if (line[i] == '\\') ++i;
        value += line[i];
      }
      return value;
    }
    return "";
  }

  void SetUpFiles() {
    for (const FileSpec& file : s_.files) {
      const std::string path = HostPathOf(layout_, file.path);
      if (path.empty()) throw std::runtime_error(file.path + ": on no drive of the scenario");
      if (!file.linkTarget) MakeFile(path, file);
    }
    // A Unix symbolic link in drive_c, which Wine shows as a reparse point when it leads
    // to a folder.
    for (const FileSpec& file : s_.files) {
      if (!file.linkTarget) continue;
      const std::string target = HostPathOf(layout_, *file.linkTarget);
      if (target.empty()) throw std::runtime_error(*file.linkTarget + ": on no drive of the scenario");
      fs::create_directories(fs::path(HostPathOf(layout_, file.path)).parent_path());
      fs::create_symlink(target, HostPathOf(layout_, file.path));
    }
    // A package goes in as a publisher puts it, with qpk (the script is not checked: some
    // scenarios carry broken ones); bytes that are no package, or no package at all, the
    // robot sets with the system's resource functions.
    const std::string program = work_ + "/updater.exe";
    if (s_.packageKind == Scenario::PackageKind::Entries || s_.packageKind == Scenario::PackageKind::Raw)
      std::ofstream(work_ + "/update.qpk", std::ios::binary) << PackageImage(s_);
    if (s_.packageKind == Scenario::PackageKind::Entries) {
      std::string output;
      if (RunProgram({setup_.qpk, "embed", setup_.updater, work_ + "/update.qpk", "-o", program, "--no-check", "-q"},
                     {}, &output) != 0)
        throw std::runtime_error("qpk embed failed: " + output);
      if (s_.damage.kind != PackageDamage::Kind::None) DamageEmbeddedPackage(program);
      if (s_.packageAlsoInLanguage) CarryPackageAgain(program, *s_.packageAlsoInLanguage);
    } else {
      fs::copy_file(setup_.updater, program);
    }
  }

  // The package in the program qpk wrote replaced by its damaged form; the digest qpk
  // took of the sound one stays.
  void DamageEmbeddedPackage(const std::string& program) {
    std::ifstream in(program, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string damaged = DamagedPackage(s_, PackageImage(s_));
    std::vector<uint8_t> out;
    std::string error;
    if (!SetPeResource(bytes, PackageResourceTypeKey(), PeResourceKey::Id(PackageResourceId),
                       PackageResourceLanguage, std::vector<uint8_t>(damaged.begin(), damaged.end()),
                       &out, &error))
      throw std::runtime_error("damaging the package: " + error);
    std::ofstream(program, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }

  // The package once more in the program qpk wrote, as UPDATE 102 in `language`.
  void CarryPackageAgain(const std::string& program, uint16_t language) {
    std::ifstream in(program, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string image = PackageImage(s_);
    std::vector<uint8_t> out;
    std::string error;
    if (!SetPeResource(bytes, PackageResourceTypeKey(), PeResourceKey::Id(PackageResourceId), language,
                       std::vector<uint8_t>(image.begin(), image.end()), &out, &error))
      throw std::runtime_error("carrying the package again: " + error);
    std::ofstream(program, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  }

  // The robot's script (tests/robot/robot.cpp): tab-separated commands.
  std::string WriteScript() {
    std::ostringstream out;
    auto line = [&](std::initializer_list<std::string> fields) {
      bool first = true;
      for (const std::string& field : fields) {
        out << (first ? "" : "\t") << field;
        first = false;
      }
      out << "\n";
    };
    // Bytes the robot's plan cannot carry as they are, in lower-case hex.
    auto hexOf = [](const std::string& bytes) {
      std::string hex;
      char digits[3];
      for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
      }
      return hex;
    };
    line({"code-page", std::to_string(setup_.systemCodePage)});
    for (const RegistryKey& key : s_.registry) {
      line({"registry-key", key.path});
      for (const RegistryValue& value : key.values) {
        switch (value.kind) {
          case RegistryValue::Kind::String: line({"registry-string", key.path, value.name, value.text}); break;
          case RegistryValue::Kind::Dword:
            line({"registry-dword", key.path, value.name, std::to_string(value.number)});
            break;
          case RegistryValue::Kind::Binary:
            line({"registry-binary", key.path, value.name, hexOf(value.text)});
            break;
        }
      }
    }
    const std::string updater = WinePathOf(work_ + "/updater.exe");
    if (s_.packageKind == Scenario::PackageKind::None) line({"no-package", updater});
    if (s_.packageKind == Scenario::PackageKind::Raw) line({"package", updater, WinePathOf(work_ + "/update.qpk")});
    for (const PlacedWindow& window : s_.windows)
      line({window.unicode ? "unicode-window" : "window", window.className, window.title});
    for (const FileSpec& file : s_.files)
      if (file.held) line({"hold", file.path});
    if (!setup_.screenshots.empty()) line({"screenshots", WinePathOf(setup_.screenshots)});
    if (setup_.probeWizard) line({"probe-wizard"});
    line({"start", updater});
    for (const Action& action : s_.actions) {
      switch (action.kind) {
        case Action::Kind::Click: line({"action", action.text, "click", action.argument}); break;
        case Action::Kind::Answer: line({"action", action.text, "answer", action.argument}); break;
        case Action::Kind::Close: line({"action", action.text, "close"}); break;
        case Action::Kind::Press: line({"action", action.text, "press", action.argument}); break;
        case Action::Kind::InsertDisc: {
          const std::string in = inDrive_[action.drive];
          if (!in.empty()) throw std::runtime_error("a disc is already in drive " + std::string(1, action.drive));
          line({"action", action.text, "move", WinePathOf(Shelf(action.argument)), WinePathOf(DriveFolder(action.drive))});
          inDrive_[action.drive] = action.argument;
          break;
        }
        case Action::Kind::EjectDisc: {
          const std::string in = inDrive_[action.drive];
          if (in.empty()) throw std::runtime_error("no disc in drive " + std::string(1, action.drive));
          line({"action", action.text, "move", WinePathOf(DriveFolder(action.drive)), WinePathOf(Shelf(in))});
          inDrive_[action.drive] = "";
          break;
        }
        case Action::Kind::CloseGame: line({"action", action.text, "close game"}); break;
        case Action::Kind::Move: line({"action", action.text, "move", action.argument, action.to}); break;
        case Action::Kind::LetGo: line({"action", action.text, "let go", action.argument}); break;
        case Action::Kind::AbortWhileRunning: line({"action", action.text, "abort run"}); break;
        case Action::Kind::StartAnotherUpdater: line({"action", action.text, "start another updater"}); break;
        case Action::Kind::RewriteScript:
          line({"action", action.text, "rewrite script", hexOf(action.argument)});
          break;
      }
    }
    const std::string path = work_ + "/robot.txt";
    std::ofstream(path, std::ios::binary) << out.str();
    return path;
  }

  const Scenario& s_;
  const WineSetup& setup_;
  const std::map<std::string, std::string> locale_;  // the environment that names the locale
  TemporaryFolder folder_{"scenario-wine"};
  std::string work_ = folder_.path();
  std::string prefix_;
  HostLayout layout_;
  std::vector<std::string> mounts_;
  std::map<char, std::string> inDrive_;
};

}  // namespace

RunResult RunUnderWine(const Scenario& scenario, const WineSetup& setup) {
  try {
    return WineRun(scenario, setup).Run();
  } catch (const std::exception& e) {
    RunResult failed;
    failed.problems.push_back(std::string("the Wine run could not be made: ") + e.what());
    return failed;
  }
}

}  // namespace scenario
