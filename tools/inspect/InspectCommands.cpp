/*
 * Registers the list subcommand; its callback holds a reference to status, which must outlive
 * parsing.
 */
#include <CLI/CLI.hpp>

#include "tools/Commands.h"

namespace setupkit::cli {

void AddInspectCommands(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("list", "List the files of a setup executable");
  cmd->callback([&status] { status = kExitFailure; });
}

}  // namespace setupkit::cli
