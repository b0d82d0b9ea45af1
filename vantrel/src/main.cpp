#include <cstdio>
#include <string>
#include <vector>

#include "agent/flags.h"
#include "agent/vantrel.h"

int main(int argc, char** argv) {
  using vantrel::agent::Mode;
  const std::string program = argc > 0 ? argv[0] : "vantrel";
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const vantrel::agent::FlagParse flags = vantrel::agent::ParseFlags(program, args);
  if (!flags.ok) {
    std::fputs(flags.usage.c_str(), stderr);
    return 2;
  }

  // Lives for the whole process: the watcher tasks use it until the process is ended.
  auto* agent = new vantrel::agent::Vantrel();
  switch (vantrel::agent::SelectMode(flags.flags)) {
    case Mode::LogOnly:
      agent->InitLogOnly();
      break;
    case Mode::Demo:
      agent->InitDemo();
      break;
    case Mode::Normal:
      agent->Init();
      break;
  }
  vantrel::agent::ParkForever();
}
