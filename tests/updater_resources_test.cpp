// The built updater.exe carries the wizard's dialog template, its icon, the manifest and
// the package exactly as the program needs them: read back out of the executable, so that
// the resource compiler's reading of the Japanese texts is proven, not assumed.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packer/pe/icon_file.h"
#include "packer/pe/pe_resources.h"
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

TEST(UpdaterResources, TheDialogTemplateAsTheWizardNeedsIt) {
  const std::vector<uint8_t> exe = ReadUpdaterExe();
  if (exe.empty()) return;
  std::vector<PeResource> resources;
  std::string error;
  ASSERT_TRUE(ReadPeResources(exe, &resources, &error)) << error;
  const PeResource* dialog =
      FindPeResource(resources, PeResourceKey::Id(kDialogType), PeResourceKey::Id(101), kJapanese);
  ASSERT_NE(dialog, nullptr) << "dialog 101 in language 1041";

  TemplateReader r{dialog->data};
  EXPECT_EQ(r.Word(), 1) << "extended template";
  EXPECT_EQ(r.Word(), 0xFFFF);
  EXPECT_EQ(r.Dword(), 0u) << "help id";
  EXPECT_EQ(r.Dword(), 0u) << "no extended style";
  // popup, visible, caption, system menu, modal frame, centred, font in the template
  EXPECT_EQ(r.Dword(), 0x80000000u | 0x10000000u | 0x00C00000u | 0x00080000u | 0x80u | 0x800u | 0x40u);
  ASSERT_EQ(r.Word(), 4) << "four controls";
  EXPECT_EQ(r.Word(), 0);
  EXPECT_EQ(r.Word(), 0);
  EXPECT_EQ(r.Word(), 247);
  EXPECT_EQ(r.Word(), 93);
  EXPECT_EQ(r.TextOrOrdinal(), u"") << "no menu";
  EXPECT_EQ(r.TextOrOrdinal(), u"") << "the default dialog class";
  EXPECT_EQ(r.Text(), u"UPDATE");
  EXPECT_EQ(r.Word(), 10) << "point size";
  EXPECT_EQ(r.Word(), 0) << "weight";
  EXPECT_EQ(r.Word(), 0) << "not italic, character set 0";
  EXPECT_EQ(r.Text(), u"ＭＳ Ｐゴシック");

  struct Control {
    uint32_t id;
    std::u16string windowClass, text;
    uint32_t style;
    int x, y, cx, cy;
  } expected[] = {
      // child, visible, tab stop; default push button
      {1, u"#128", u"次へ", 0x50010001u, 143, 72, 44, 14},
      {2, u"#128", u"中止", 0x50010000u, 196, 72, 44, 14},
      {4, u"#128", u"戻る", 0x50010000u, 99, 72, 44, 14},
      // child, visible, group, left-aligned static
      {1001, u"#130", u"Info", 0x50020000u, 16, 16, 214, 26},
  };
  for (const Control& c : expected) {
    SCOPED_TRACE(c.id);
    r.AlignDword();
    EXPECT_EQ(r.Dword(), 0u) << "help id";
    EXPECT_EQ(r.Dword(), 0u) << "no extended style";
    EXPECT_EQ(r.Dword(), c.style);
    EXPECT_EQ(int16_t(r.Word()), c.x);
    EXPECT_EQ(int16_t(r.Word()), c.y);
    EXPECT_EQ(int16_t(r.Word()), c.cx);
    EXPECT_EQ(int16_t(r.Word()), c.cy);
    EXPECT_EQ(r.Dword(), c.id);
    EXPECT_EQ(r.TextOrOrdinal(), c.windowClass);
    EXPECT_EQ(r.TextOrOrdinal(), c.text);
    EXPECT_EQ(r.Word(), 0) << "no creation data";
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
