// The built updater.exe carries the wizard's dialog template, its icon, the manifest and
// the package exactly as the program needs them: read back out of the executable, so that
// the resource compiler's reading of the Japanese texts is proven, not assumed. The
// template is held to resources/updater.rc itself, as the host emulation reads it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packer/pe/icon_file.h"
#include "packer/pe/pe_resources.h"
#include "platform/host/wizard_template.h"
#include "resources/resource_ids.h"
#include "tests/test_support.h"

namespace {

constexpr uint16_t kJapanese = 1041;
constexpr uint16_t kDialogType = 5;
constexpr uint16_t kManifestType = 24;

// Empty when the test has been skipped or failed (ReadWindowsTreeFile).
std::vector<uint8_t> ReadUpdaterExe() { return ReadWindowsTreeFile("updater.exe"); }

// Reads a DLGTEMPLATEEX and its items.
struct TemplateReader {
  const std::vector<uint8_t>& d;
  size_t at = 0;
  uint16_t Word() {
    EXPECT_LE(at + 2, d.size());
    if (at + 2 > d.size()) return 0;
    const uint16_t v = uint16_t(d[at] | d[at + 1] << 8);
    at += 2;
    return v;
  }
  uint32_t Dword() {
    const uint32_t low = Word();
    return low | uint32_t(Word()) << 16;
  }
  std::u16string Text() {
    std::u16string s;
    for (uint16_t c = Word(); c != 0 && at <= d.size(); c = Word()) s.push_back(char16_t(c));
    return s;
  }
  // A string or an ordinal (0xFFFF and a word), as "#n" for an ordinal.
  std::u16string TextOrOrdinal() {
    if (at + 2 <= d.size() && d[at] == 0xFF && d[at + 1] == 0xFF) {
      at += 2;
      const uint16_t ordinal = Word();
      std::u16string s = u"#";
      for (char c : std::to_string(ordinal)) s.push_back(char16_t(c));
      return s;
    }
    return Text();
  }
  void AlignDword() { at = (at + 3) & ~size_t(3); }
};

std::u16string Utf16Digits(uint16_t number) {
  std::u16string digits;
  for (char c : std::to_string(number)) digits.push_back(char16_t(c));
  return digits;
}

// The template the program carries is the one resources/updater.rc writes, as the host
// emulation reads it too (platform/host/wizard_template.h): the resource compiler and
// that reading agree on every field, the texts among them.
TEST(UpdaterResources, TheDialogTemplateAsTheWizardNeedsIt) {
  const host::rc::Dialog& rc = host::rc::kWizardTemplate;
  const std::vector<uint8_t> exe = ReadUpdaterExe();
  if (exe.empty()) return;
  std::vector<PeResource> resources;
  std::string error;
  ASSERT_TRUE(ReadPeResources(exe, &resources, &error)) << error;
  const PeResource* dialog = FindPeResource(resources, PeResourceKey::Id(kDialogType),
                                            PeResourceKey::Id(UPDATER_WIZARD_TEMPLATE), kJapanese);
  ASSERT_NE(dialog, nullptr) << "dialog " << UPDATER_WIZARD_TEMPLATE << " in language 1041";

  TemplateReader r{dialog->data};
  EXPECT_EQ(r.Word(), 1) << "extended template";
  EXPECT_EQ(r.Word(), 0xFFFF);
  EXPECT_EQ(r.Dword(), rc.helpId) << "help id";
  EXPECT_EQ(r.Dword(), rc.exStyle) << "extended style";
  EXPECT_EQ(r.Dword(), rc.TemplateStyle());
  ASSERT_EQ(r.Word(), rc.controlCount) << "controls";
  EXPECT_EQ(int16_t(r.Word()), rc.x);
  EXPECT_EQ(int16_t(r.Word()), rc.y);
  EXPECT_EQ(int16_t(r.Word()), rc.cx);
  EXPECT_EQ(int16_t(r.Word()), rc.cy);
  EXPECT_EQ(r.TextOrOrdinal(), u"") << "no menu";
  EXPECT_EQ(r.TextOrOrdinal(), u"") << "the default dialog class";
  EXPECT_EQ(r.Text(), rc.caption);
  EXPECT_EQ(r.Word(), rc.pointSize) << "point size";
  EXPECT_EQ(r.Word(), rc.weight) << "weight";
  EXPECT_EQ(r.Word(), rc.italic | rc.charset << 8) << "italic, character set";
  EXPECT_EQ(r.Text(), rc.face);

  for (size_t i = 0; i < rc.controlCount; ++i) {
    const host::rc::Control& c = rc.controls[i];
    SCOPED_TRACE(c.id);
    r.AlignDword();
    EXPECT_EQ(r.Dword(), c.helpId) << "help id";
    EXPECT_EQ(r.Dword(), c.exStyle) << "extended style";
    EXPECT_EQ(r.Dword(), c.style);
    EXPECT_EQ(int16_t(r.Word()), c.x);
    EXPECT_EQ(int16_t(r.Word()), c.y);
    EXPECT_EQ(int16_t(r.Word()), c.cx);
    EXPECT_EQ(int16_t(r.Word()), c.cy);
    EXPECT_EQ(r.Dword(), c.id);
    EXPECT_EQ(r.TextOrOrdinal(), u"#" + Utf16Digits(uint16_t(c.windowClass)));
    EXPECT_EQ(r.TextOrOrdinal(), c.text);
    EXPECT_EQ(r.Word(), 0) << "no creation data";
  }
  EXPECT_EQ(r.at, dialog->data.size()) << "nothing after the last control";
}

// What the wizard's code relies on in the template: a caption it replaces, its font, and
// the controls it addresses by the ids of resource_ids.h, each once, in the tab order
// Next, Abort, Back; Next the default button; the information text, the file's name and
// the progress bar static controls, the bar drawn by the wizard (SS_OWNERDRAW), the
// file's name shown as it is (SS_NOPREFIX: an & in a name is no accelerator).
TEST(UpdaterResources, TheTemplateHoldsTheControlsTheWizardAddresses) {
  const host::rc::Dialog& rc = host::rc::kWizardTemplate;
  EXPECT_EQ(std::u16string(rc.caption), u"" UPDATER_WIZARD_CAPTION);
  EXPECT_NE(rc.TemplateStyle() & host::rc::DS_SETFONT, 0u);
  std::vector<uint32_t> ids;
  for (size_t i = 0; i < rc.controlCount; ++i) ids.push_back(rc.controls[i].id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{UPDATER_CONTROL_NEXT, UPDATER_CONTROL_ABORT, UPDATER_CONTROL_BACK,
                                        UPDATER_CONTROL_INFO_TEXT, UPDATER_CONTROL_FILE_TEXT,
                                        UPDATER_CONTROL_PROGRESS}));
  for (size_t i = 0; i < rc.controlCount; ++i) {
    const host::rc::Control& c = rc.controls[i];
    SCOPED_TRACE(c.id);
    const bool isText = c.id == UPDATER_CONTROL_INFO_TEXT || c.id == UPDATER_CONTROL_FILE_TEXT ||
                        c.id == UPDATER_CONTROL_PROGRESS;
    if (c.id == UPDATER_CONTROL_PROGRESS) {
      EXPECT_EQ(c.style & 0x1F, host::rc::SS_OWNERDRAW);
    }
    if (c.id == UPDATER_CONTROL_FILE_TEXT) {
      EXPECT_NE(c.style & host::rc::SS_NOPREFIX, 0u);
    }
    EXPECT_EQ(c.windowClass, isText ? host::rc::ControlClass::Static : host::rc::ControlClass::Button);
    EXPECT_EQ((c.style & host::rc::WS_TABSTOP) != 0, !isText);
    if (!isText) {
      EXPECT_EQ((c.style & host::rc::BS_TYPEMASK) == host::rc::BS_DEFPUSHBUTTON, c.id == UPDATER_CONTROL_NEXT);
    }
    EXPECT_NE(c.style & host::rc::WS_VISIBLE, 0u);
  }
}

TEST(UpdaterResources, TheManifestAndThePackage) {
  const std::vector<uint8_t> exe = ReadUpdaterExe();
  if (exe.empty()) return;
  std::vector<PeResource> resources;
  std::string error;
  ASSERT_TRUE(ReadPeResources(exe, &resources, &error)) << error;

  const PeResource* manifest = nullptr;
  for (const PeResource& r : resources) {
    if (r.type == PeResourceKey::Id(kManifestType) && r.name == PeResourceKey::Id(1)) manifest = &r;
  }
  ASSERT_NE(manifest, nullptr);
  const std::string xml(manifest->data.begin(), manifest->data.end());
  for (const char* part : {"level=\"requireAdministrator\"", "uiAccess=\"false\"", "type=\"win32\"",
                           "processorArchitecture=\"X86\"", "version=\"1.0.0.0\""}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  }

  const PeResource* package =
      FindPeResource(resources, PeResourceKey::Name(u"UPDATE"), PeResourceKey::Id(102), kJapanese);
  ASSERT_NE(package, nullptr) << "the package resource UPDATE/102 in language 1041";
  // The stub carries an empty package: a header with a stored directory of no entries.
  const std::vector<uint8_t> empty = {'Q', 'P', 'K', 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(package->data, empty);
}

// The program's own icon: group 1 naming the images of resources/updater.ico, each
// carried byte for byte, as Explorer shows the program until qpk build --icon replaces it.
TEST(UpdaterResources, TheProgramsOwnIcon) {
  std::ifstream in(RESOURCES_DIR "/updater.ico", std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<IconImage> images;
  std::string error;
  ASSERT_TRUE(ReadIconFile(file, &images, &error)) << error;
  const std::vector<uint8_t> exe = ReadUpdaterExe();
  if (exe.empty()) return;
  std::vector<PeResource> resources;
  ASSERT_TRUE(ReadPeResources(exe, &resources, &error)) << error;
  const PeResource* group = FindPeResource(resources, PeResourceKey::Id(14), PeResourceKey::Id(1), kJapanese);
  ASSERT_NE(group, nullptr) << "RT_GROUP_ICON 1 in language 1041";
  const std::vector<uint8_t>& g = group->data;
  ASSERT_EQ(g.size(), 6 + 14 * images.size());
  ASSERT_EQ(g[4], images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t entry = 6 + 14 * i;
    EXPECT_EQ(g[entry], images[i].width);
    EXPECT_EQ(g[entry + 6], images[i].bitCount);
    const uint16_t id = uint16_t(g[entry + 12] | g[entry + 13] << 8);
    const PeResource* icon = FindPeResource(resources, PeResourceKey::Id(3), PeResourceKey::Id(id), kJapanese);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->data, images[i].data);
  }
}

TEST(PeResources, RefusesWhatIsNotAProgram) {
  std::vector<PeResource> resources;
  std::string error;
  EXPECT_FALSE(ReadPeResources({}, &resources, &error));
  EXPECT_FALSE(ReadPeResources(std::vector<uint8_t>(100, 'M'), &resources, &error));
  std::vector<uint8_t> exe = ReadUpdaterExe();
  if (exe.empty()) return;
  // Every cut of the real program either reads or is refused with a reason, never more.
  for (size_t cut = 0; cut < exe.size(); cut += 997) {
    std::vector<uint8_t> part(exe.begin(), exe.begin() + cut);
    if (!ReadPeResources(part, &resources, &error)) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace

namespace {

// Every player downloads the updater: the stripped program stays within its budget of
// 64 KiB (bench/report.py holds the same figure for docs/performance.md). A change that
// passes it must say what the bytes buy, and move the budget on purpose.
TEST(UpdaterSize, TheProgramStaysWithinItsBudget) {
  constexpr size_t kBudget = 64 * 1024;
  const std::vector<uint8_t> exe = ReadWindowsTreeFile("updater.exe");
  if (exe.empty()) return;
  EXPECT_LE(exe.size(), kBudget) << "updater.exe is " << exe.size() << " bytes";
}

// The program is large-address aware (IMAGE_FILE_LARGE_ADDRESS_AWARE in its file
// header's characteristics), so a large package leaves the process room for its blocks.
TEST(UpdaterHeaders, TheProgramIsLargeAddressAware) {
  const std::vector<uint8_t> exe = ReadWindowsTreeFile("updater.exe");
  if (exe.empty()) return;
  ASSERT_GE(exe.size(), 0x40u);
  const uint32_t pe = exe[0x3C] | exe[0x3D] << 8 | exe[0x3E] << 16 | uint32_t(exe[0x3F]) << 24;
  ASSERT_LE(uint64_t(pe) + 24, exe.size());
  const uint16_t characteristics = uint16_t(exe[pe + 22] | exe[pe + 23] << 8);
  EXPECT_NE(characteristics & 0x0020, 0) << "characteristics " << characteristics;
}

}  // namespace
