// The sample of examples/: the installation of sample-game as its installer leaves it,
// and the first page of the updater built from sample-update, as the player sees it.
// For the tests that run updaters made from the sample folder, on the host and under Wine.
#pragma once

#include <string>

#include "tests/scenario/scenario.h"

namespace sample {

constexpr char kGame[] = "C:\\Games\\SampleGame";

// The installation (files, registry record, installation mode 1) whose script archive is
// older than the update's; the package is the scenario's to set.
scenario::Scenario Installation(const std::string& examples);

// The wizard's title, quoted as a transcript shows it, and its first page.
std::string Title();
std::string IntroLine();

// The user's action as the scenario files write it.
void Act(scenario::Scenario* s, const std::string& text, scenario::Action::Kind kind,
         const std::string& argument);

// The installation, the first page, an Abort and its box: exit 0, nothing written.
scenario::Scenario AbortedOnTheFirstPage(const std::string& examples);

}  // namespace sample
