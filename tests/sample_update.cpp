/*
 * Builds update scenarios for a wizard: starting files and registry values, the expected
 * transcript, the actions to perform and the state to check afterwards. Installation supplies the
 * starting state, and a scenario then appends transcript lines and actions in the order they
 * should occur.
 */
#include "tests/sample_update.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace sample {

namespace {

// Reads in binary so bytes stay unchanged; a file that cannot be opened yields an empty string.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

scenario::Scenario Installation(const std::string& examples) {
  scenario::Scenario s;
  const std::string game = examples + "/sample-game";
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    if (!entry.is_regular_file()) continue;
    scenario::FileSpec file;
    std::string relative = fs::relative(entry.path(), game).string();
    // Must run before the script.arc comparison below, which expects backslashes: data/script.arc
    // becomes data\script.arc.
    for (char& c : relative)
      if (c == '/') c = '\\';
    file.path = std::string(kGame) + "\\" + relative;
    file.content = Contents(entry.path());
    if (relative == "data\\script.arc") file.time = scenario::ParseTime("2020-01-01 00:00:00");
    s.files.push_back(file);
  }
  scenario::RegistryKey record{"Software\\ExampleSoft\\SampleGame", {}};
  record.values.push_back({"InstPath", scenario::RegistryValue::Kind::String, kGame});
  record.values.push_back({"DataPath", scenario::RegistryValue::Kind::String, kGame});
  // The number is the fourth member, so the string before it stays empty.
  record.values.push_back({"InstMode", scenario::RegistryValue::Kind::Dword, "", 1});
  s.registry.push_back(record);
  return s;
}

std::string Title() { return "\"サンプルゲーム アップデータ 1.01\""; }

std::string IntroLine() {
  return "wizard " + Title() + " | \"「サンプルゲーム」のアップデートを開始します\" | "
         "back \"戻る\" off, next \"次へ\" on, abort \"中止\" on | focus next";
}

// Records each action twice, as a "> " transcript line and as an entry in actions, so the two
// lists keep the same order.
void Act(scenario::Scenario* s, const std::string& text, scenario::Action::Kind kind,
         const std::string& argument) {
  s->expected.push_back("> " + text);
  s->actions.push_back({text, kind, argument});
}

scenario::Scenario AbortedOnTheFirstPage(const std::string& examples) {
  scenario::Scenario s = Installation(examples);
  s.expected.push_back(IntroLine());
  Act(&s, "click abort", scenario::Action::Kind::Click, "abort");
  s.expected.push_back("box " + Title() + " | \"アップデートが中断されました\" | icon error | buttons OK | focus OK");
  Act(&s, "answer OK", scenario::Action::Kind::Answer, "OK");
  s.expected.push_back("exit 0");
  scenario::FileSpec readme;
  readme.path = std::string(kGame) + "\\readme.txt";
  // Aborting on the first page must leave no readme.txt in the game folder.
  readme.absent = true;
  s.after.push_back(readme);
  return s;
}

}  // namespace sample
