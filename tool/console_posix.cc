// The entry point on POSIX systems: arguments and terminal text are UTF-8
// already.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/env.h"
#include "tool/console.h"
#include "tool/tool.h"

namespace vardek::tool {
namespace {

class PosixConsole : public Console {
 public:
  void Out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
  void Err(std::string_view text) override {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  bool ErrIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
};

}  // namespace
}  // namespace vardek::tool

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vardek::tool::PosixConsole console;
  const int rc = vardek::tool::RunTool(args, *vardek::Env::Default(), console);
  // Output that could not be written (a full disk behind a redirection) is a failure.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return vardek::tool::kExitError;
  return rc;
}
