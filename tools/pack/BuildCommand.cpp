// `setupkit build MANIFEST -o OUT`: the command line of the packer.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <new>

#include "tools/Commands.h"
#include "tools/pack/Build.h"

namespace setupkit::cli {

namespace {

constexpr const char* kFooter =
    "The manifest (TOML) names the product, the texts and pictures of the five\n"
    "screens, the files to install, their times, the shortcuts, copy rules,\n"
    "removal list and uninstaller; see examples/sample/setup.toml. Every limit\n"
    "of the package is checked before anything is written, and the output\n"
    "appears only when it is complete. The same inputs always give the same\n"
    "bytes, whatever the number of jobs.\n"
    "\n"
    "Exit codes: 0 written; 1 the output could not be written; 2 the command\n"
    "line is wrong; 3 the manifest, a file it names or one of the programs is\n"
    "not usable (every problem is listed), or, with --strict, a warning.";

}  // namespace

// Only registers the subcommand: the build runs later, from the callback, when CLI11 has parsed
// the arguments. The callback keeps a reference to status, so the caller's variable must outlive
// the parse.
void AddBuildCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("build", "Build a setup executable from a manifest");
  cmd->footer(kFooter);
  // CLI11 keeps references to these fields and fills them in while parsing, after this function
  // has returned. The callback's copy of the pointer is what keeps them alive until then.
  auto options = std::make_shared<BuildOptions>();
  // The defaults go in fields of their own, so an empty stub or uninstaller still shows that the
  // option was not given.
  options->defaultStub = SETUPKIT_DEFAULT_STUB;
  options->defaultUninstaller = SETUPKIT_DEFAULT_UNINSTALLER;
  cmd->add_option("MANIFEST", options->manifest, "The manifest (TOML); paths in it are relative to its folder")
      ->required()
      ->type_name("FILE");
  cmd->add_option("-o,--output", options->output, "Where to write the setup executable")->required()->type_name("OUT");
  const std::string win32 =
      std::string("the win32 release build in ") + SETUPKIT_WIN32_SHOWN + " of the source tree setupkit was built from";
  cmd->add_option("--stub", options->stub,
                  "The setup program that goes in front of the package (default: ui/setup.exe of " + win32 + ")")
      ->type_name("PATH");
  cmd->add_option("--uninstaller", options->uninstaller,
                  "The uninstaller to put in the package (default: the manifest's [uninstaller] path, else "
                  "uninstall/uninstall.exe of " +
                      win32 + ")")
      ->type_name("PATH");
  // The range is checked only on a value that was given, so the initial 0 (every core) survives
  // when the option is absent, while an explicit -j 0 is refused.
  cmd->add_option("-j,--jobs", options->jobs, "Threads that read files and pack blocks (default: every core)")
      ->check(CLI::Range(1u, 256u))
      ->type_name("N");
  // Parsed as text because the field in BuildOptions is an enum; shared for the same lifetime
  // reason as the options.
  auto progress = std::make_shared<std::string>("auto");
  cmd->add_option("--progress", *progress,
                  "Progress bar on stderr: never, auto (when stderr is a terminal; the default) or always")
      ->check(CLI::IsMember({"never", "auto", "always"}))
      ->type_name("WHEN");
  // No default is set here: the string must stay empty when the option is absent, or the
  // manifest's own choice would be overridden.
  cmd->add_option("--compression", options->compression,
                  "classic (blocks packed one by one; the default) or solid (one LZMA2 stream of all files, "
                  "smaller; overrides the manifest's [package] compression)")
      ->check(CLI::IsMember({"classic", "solid"}))
      ->type_name("FORM");
  cmd->add_flag("-q,--quiet", options->quiet, "Print only warnings and errors");
  cmd->add_flag("--strict", options->strict,
                "Treat every warning as an error (exit 3): a shortcut target or main program the package does "
                "not install, a page text longer than its page, an empty version, ...");
  cmd->callback([options, progress, &status] {
    // IsMember has already refused other words, so the last branch stands for "auto" alone.
    options->progress = *progress == "never"    ? ProgressMode::kNever
                        : *progress == "always" ? ProgressMode::kAlways
                                                : ProgressMode::kAuto;
    // Exceptions from the build end here and become an exit code instead of passing up through
    // CLI11's parse. bad_alloc has to be caught first, since it derives from std::exception and
    // the general handler would otherwise take it.
    try {
      status = RunBuild(*options, stderr);
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "setupkit build: error: not enough memory for this product; nothing was written\n");
      status = kExitFailure;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "setupkit build: error: %s; nothing was written\n", e.what());
      status = kExitFailure;
    }
  });
}

}  // namespace setupkit::cli
