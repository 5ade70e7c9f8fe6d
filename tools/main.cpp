// setupkit: builds setup executables and inspects or extracts them.
#include <CLI/CLI.hpp>

#include "tools/Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"setupkit: build, list, test and extract setup executables"};
  app.require_subcommand(1);
  int status = 0;
  setupkit::cli::AddBuildCommand(app, status);
  setupkit::cli::AddInspectCommands(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end well; every other parse error is a usage error.
    return app.exit(e) == 0 ? 0 : setupkit::cli::kExitUsage;
  }
  return status;
}
