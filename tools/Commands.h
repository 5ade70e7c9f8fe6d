// Subcommands of setupkit. Each Add function registers its subcommands; the
// chosen one stores its exit code in `status`.
#pragma once

namespace CLI {
class App;
}

namespace setupkit::cli {

// Exit codes shared by all subcommands.
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitBadInput = 3 };

void AddBuildCommand(CLI::App& app, int& status);
void AddInspectCommands(CLI::App& app, int& status);

}  // namespace setupkit::cli
