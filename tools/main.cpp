// setupkit: builds setup executables and inspects or extracts them.
#include <CLI/CLI.hpp>

#include "tools/Commands.h"

int main(int argc, char** argv) {
  CLI::App app{"setupkit: build, list, test and extract setup executables"};
  app.set_version_flag("--version", std::string("setupkit ") + SETUPKIT_VERSION +
                                        " (setup executables for 32-bit Windows; the package starts at byte 258048)");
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
