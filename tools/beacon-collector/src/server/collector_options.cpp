/*
 * Builds a CollectorOptions from the command line, starting from the struct's defaults and
 * overwriting one field per flag. Numbers go through ParseInteger, shared with the control
 * endpoint, and answer bodies through the StatusAnswer factories, so a bad value is reported
 * before the collector is constructed from the options. The first error ends parsing and no
 * partial result is returned. Nothing is printed or opened here: --help only sets a field for the
 * caller to act on.
 */
#include "server/collector_options.h"

#include "server/control_command.h"

namespace vantrel::collector {

// Flag names, defaults and control parameters are typed by hand in this text, so a change to
// Parse, to the defaults in CollectorOptions or to ControlCommand needs a matching edit here.
std::string CollectorOptions::Usage() {
  return R"(usage: beacon-collector [flags]

Receives the beacons of the Orvane SDK on 127.0.0.1, answers its status requests, and shows
what arrives as a tree per session, and on a web page at http://127.0.0.1:PORT/ with each
session's timeline.

  --port N              port to listen on (default 0: any free port; the first line of
                        output names it: "listening on 127.0.0.1:PORT")
  --out FILE            write every beacon as one JSON line to FILE
  --response KV         answer body in key=value form (default "type=m&cp=1&si=3")
  --response-json JSON  answer body as a JSON document
  --quiet               print no session tree
  --raw                 add the inflated chunk text to every JSON line ("chunk")
  --fail N              answer the first N requests with an error code
  --fail-code C         that code (default 503)
  --retry-after S       send "Retry-After: S" with those answers
  --delay-ms D          wait D ms before every answer
  --refuse-ms M         refuse connections for the first M ms
  --max-records-mib N   keep at most N MiB of decoded records in memory for the tree and the
                        web page (default 256); the sessions longest without a beacon are
                        forgotten first, and counted. --out still gets every beacon
  --help                this text

Control endpoint on the same port (POST, parameters in the URL; GET shows the state):
  /control?fail=N&code=C&retry-after=S   /control?fail-ms=M&code=C   /control?delay-ms=D
  /control?refuse-ms=M
  /control?response=KV   /control?response-json=JSON   /control?reset=1
A POST must name the collector in its Host (127.0.0.1:PORT, as curl does) and carry no Origin
or Referer of another site, so that no web page can reconfigure it:
  curl -X POST 'http://127.0.0.1:PORT/control?fail=3&code=503'
)";
}

// args must not include the program name, since an element that doesn't begin with "--" is an
// error. A flag given twice keeps its last value.
Expected<CollectorOptions> CollectorOptions::Parse(const std::vector<std::string>& args) {
  CollectorOptions options;
  bool fail_code_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool has_value = false;
    if (name.rfind("--", 0) != 0) return Error{"unexpected argument \"" + name + "\""};
    // Splits at the first '=' only, so a value may hold more of them: "--response=type=m&cp=1"
    // gives the name "--response" and the value "type=m&cp=1".
    if (const std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Handled before a value is fetched, otherwise these flags would swallow the next argument.
    // Parsing goes on after --help, so a bad flag behind it is still an error.
    if (name == "--help" || name == "--quiet" || name == "--raw") {
      if (has_value) return Error{name + " takes no value"};
      if (name == "--help") options.help = true;
      if (name == "--quiet") options.quiet = true;
      if (name == "--raw") options.raw = true;
      continue;
    }
    // The next argument is taken as it stands, even when it begins with "--". An empty value as in
    // "--port=" counts as given and is left to the flag's own check.
    if (!has_value) {
      if (i + 1 >= args.size()) return Error{name + " needs a value"};
      value = args[++i];
    }
    if (name == "--port") {
      auto n = ParseInteger(name, value, 0, 65535);
      if (!n) return n.error();
      options.port = static_cast<int>(*n);
    } else if (name == "--out") {
      // An empty out_path means no file, so accepting "--out=" would silently drop the output
      // asked for.
      if (value.empty()) return Error{"--out needs a file name"};
      options.out_path = value;
    } else if (name == "--response") {
      auto answer = StatusAnswer::KeyValue(value);
      if (!answer) return answer.error();
      options.answer = *answer;
    } else if (name == "--response-json") {
      auto answer = StatusAnswer::Json(value);
      if (!answer) return answer.error();
      options.answer = *answer;
    } else if (name == "--fail") {
      auto n = ParseInteger(name, value, 0, 1000000);
      if (!n) return n.error();
      options.fail_count = static_cast<int>(*n);
    } else if (name == "--fail-code") {
      auto n = ParseInteger(name, value, 100, 599);
      if (!n) return n.error();
      options.failure.code = static_cast<int>(*n);
      fail_code_seen = true;
    } else if (name == "--retry-after") {
      options.failure.retry_after = value;
    } else if (name == "--delay-ms") {
      auto n = ParseInteger(name, value, 0, 3600000);
      if (!n) return n.error();
      options.delay = std::chrono::milliseconds(*n);
    } else if (name == "--refuse-ms") {
      auto n = ParseInteger(name, value, 0, 3600000);
      if (!n) return n.error();
      options.refuse = std::chrono::milliseconds(*n);
    } else if (name == "--max-records-mib") {
      auto n = ParseInteger(name, value, 1, 1 << 20);
      if (!n) return n.error();
      // MiB to bytes: 256 becomes 256 << 20 = 268435456.
      options.max_record_bytes = static_cast<std::size_t>(*n) << 20;
    } else {
      return Error{"unknown flag " + name};
    }
  }
  // Checked after the loop so that the flags may come in any order. failure.code has a default, so
  // only fail_code_seen can tell an explicit "--fail-code 503" from no flag. "--fail 0" counts as
  // no --fail here.
  if (options.fail_count == 0 && (fail_code_seen || !options.failure.retry_after.empty())) {
    return Error{"--fail-code and --retry-after go with --fail N"};
  }
  return options;
}

}  // namespace vantrel::collector
