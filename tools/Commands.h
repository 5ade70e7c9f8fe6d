// Subcommands of setupkit. Each Add function registers its subcommands; the
// chosen one stores its exit code in `status`.
#pragma once

namespace CLI {
class App;
}

namespace setupkit::cli {

// Exit codes shared by all subcommands. kExitNotSetup: the input is no
// setup of this format at all (another program, another installer's file),
// told apart from one of ours that is damaged or refused (kExitBadInput).
enum ExitCode { kExitOk = 0, kExitFailure = 1, kExitUsage = 2, kExitBadInput = 3, kExitNotSetup = 4 };

void AddBuildCommand(CLI::App& app, int& status);
void AddInspectCommands(CLI::App& app, int& status);

}  // namespace setupkit::cli
