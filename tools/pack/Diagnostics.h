// The packer's problem list: errors and warnings found while reading a
// manifest and the programs, each saying where and what, and how they are
// printed. The readers only collect; RunBuild prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace setupkit {

// Errors and warnings found while reading a manifest. Each says where (the
// manifest line and entry, or the file concerned) and what is wrong.
class Diagnostics {
 public:
  struct Message {
    bool error;
    std::string text;
  };
  void Error(const std::string& where, const std::string& what);
  void Warning(const std::string& where, const std::string& what);
  // Strict: every warning counts as an error (setupkit build --strict).
  void SetStrict(bool strict) { strict_ = strict; }
  bool failed() const { return errors_ > 0; }
  size_t errors() const { return errors_; }
  const std::vector<Message>& messages() const { return messages_; }

 private:
  std::vector<Message> messages_;
  size_t errors_ = 0;
  bool strict_ = false;
};

// "TOOL: error: ..." / "TOOL: warning: ..." for each message, in order.
void PrintDiagnostics(std::FILE* err, const char* tool, const Diagnostics& diag);
// "TOOL: N error(s); nothing was written".
void PrintNothingWritten(std::FILE* err, const char* tool, const Diagnostics& diag);

namespace manifest {

// A manifest value in a message: whole when short, else its start and its
// size, so that a huge value never makes a huge message.
std::string Quote(const std::string& s);

}  // namespace manifest
}  // namespace setupkit
