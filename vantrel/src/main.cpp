#include <cstdio>
#include <string>
#include <vector>

#include "agent/config_writer.h"
#include "agent/flags.h"
#include "agent/run.h"
#include "logging/text_logger.h"
#include "platform/arguments.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "vantrel";
  std::vector<std::string> args = vantrel::platform::Arguments(argc, argv);
  // Sets keys of config.json and ends, for installers and scripts; the agent does not start.
  if (!args.empty() && (args[0] == "--set-config" || args[0] == "-set-config")) {
    args.erase(args.begin());
    return vantrel::agent::SetConfigCommand(vantrel::platform::ExecutableDirectory() / "config",
                                            args, stdout, stderr);
  }
  vantrel::platform::LimitHeapArenas();
  const vantrel::agent::FlagParse flags = vantrel::agent::ParseFlags(program, args);
  if (!flags.ok) {
    std::fputs(flags.usage.c_str(), stderr);
    return 2;
  }
  // Ends at once once the stop is over: the agent and its tasks are never torn down.
  logging::EndProcess(vantrel::agent::Run(vantrel::agent::SelectMode(flags.flags)));
}
