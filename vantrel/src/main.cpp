#include <cstdio>
#include <string>
#include <vector>

#include "agent/flags.h"
#include "agent/run.h"
#include "logging/text_logger.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  vantrel::platform::LimitHeapArenas();
  const std::string program = argc > 0 ? argv[0] : "vantrel";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const vantrel::agent::FlagParse flags = vantrel::agent::ParseFlags(program, args);
  if (!flags.ok) {
    std::fputs(flags.usage.c_str(), stderr);
    return 2;
  }
  // Ends at once once the stop is over: the agent and its tasks are never torn down.
  logging::EndProcess(vantrel::agent::Run(vantrel::agent::SelectMode(flags.flags)));
}
