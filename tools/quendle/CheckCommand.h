#pragma once

#include <string>
#include <vector>

#include "Host.h"

namespace Quendle::tool {

/// quendle check [options] SCRIPT...: the script check, in GNU, JSON or SARIF form.
int CheckScripts(const std::vector<Path>& args);

/// @return the list of every rule of the check with its level and default, for --help.
std::string CheckHelp();

}  // namespace Quendle::tool
