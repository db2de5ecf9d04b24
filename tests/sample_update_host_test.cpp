// The sample update with its script saved in each encoding qpk reads, packed by qpk and
// run on the host build: the updater, reading the package's script, shows the same
// Japanese title and first page whichever encoding the publisher saved it in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "packer/qpk/qpk_commands.h"
#include "tests/sample_update.h"
#include "tests/scenario/machine.h"
#include "tests/scenario/runs.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SampleUpdateOnHost, AScriptInEachEncodingShowsItsJapanese) {
  const std::string examples = EXAMPLES_DIR;
  TemporaryFolder work("sample-update");
  const std::string cp932 = Contents(examples + "/sample-update/UPDATE.INI");
  const std::string script = scenario::FromCp932(cp932);
  const std::pair<const char*, std::string> encodings[] = {
      {"cp932", cp932},
      {"utf8", script},
      {"utf8mark", "\xEF\xBB\xBF" + script},
      {"utf16le", "\xFF\xFE" + InEncoding(script, "UTF-16LE")},
      {"utf16be", "\xFE\xFF" + InEncoding(script, "UTF-16BE")},
  };
  for (const auto& [name, file] : encodings) {
    SCOPED_TRACE(name);
    const fs::path folder = fs::path(work.path()) / name;
    fs::copy(examples + "/sample-update", folder);
    std::ofstream(folder / "UPDATE.INI", std::ios::binary | std::ios::trunc) << file;
    const std::string package = work.path() + "/" + name + ".qpk";
    std::ostringstream out, err;
    ASSERT_EQ(RunQpk({"pack", folder.string(), "-o", package, "--quiet"}, out, err, false), 0) << err.str();

    scenario::Scenario aborted = sample::AbortedOnTheFirstPage(examples);
    aborted.packageKind = scenario::Scenario::PackageKind::Raw;
    aborted.rawPackage = Contents(package);
    const scenario::RunResult run = scenario::RunOnHost(aborted);
    EXPECT_EQ(scenario::TranscriptDifference(aborted.expected, run.transcript), "");
    for (const std::string& problem : run.problems) ADD_FAILURE() << problem;
  }
}

}  // namespace
