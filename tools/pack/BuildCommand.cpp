#include <CLI/CLI.hpp>

#include "tools/Commands.h"

namespace setupkit::cli {

void AddBuildCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("build", "Build a setup executable from a manifest");
  cmd->callback([&status] { status = kExitFailure; });
}

}  // namespace setupkit::cli
