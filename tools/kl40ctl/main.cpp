// kl40ctl: command line for KL40 device configuration files.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "tools/kl40ctl/config_commands.h"
#include "tools/kl40ctl/decode.h"
#include "tools/kl40ctl/device_commands.h"

namespace {

// The options read and write share.
void add_device_options(CLI::App& cmd, kl40::ctl::DeviceOptions& o, bool identityRequired) {
  // id and key are optionals, so run_read and run_write can tell an absent option from a given
  // one. read passes true and write passes false.
  auto* id = cmd.add_option("--id", o.id, "device identifier: 12 hexadecimal digits");
  auto* key = cmd.add_option("--key", o.key, "device key: 64 hexadecimal digits");
  // A required option that is missing makes app.parse throw, and main then prints the message and
  // returns kExitUsage.
  if (identityRequired) {
    id->required();
    key->required();
  } else {
    id->description("device identifier to reach it with (default: the file's)");
    key->description("device key to reach it with (default: the file's)");
  }
  // The range check turns away 0 and anything above 65535 during parsing; without --port the
  // optional stays empty.
  cmd.add_option("--port", o.port, "local UDP port (default: the first port of the library's port list)")
      ->check(CLI::Range(1, 65535));
  // PositiveNumber turns away zero and negative values. Without the option the value set before
  // parsing stays: 30 for read, and 60 for write, which main sets.
  cmd.add_option("--timeout", o.timeout_s, "give up after this many seconds")->check(CLI::PositiveNumber);
  cmd.add_option("--library", o.library, "library file to load instead of libtelvor.so");
  // The callback gets every value given, because take_all keeps all of them. A ValidationError
  // thrown in it comes out of app.parse as a ParseError, so it is reported as a usage error. For
  // example "--set 104=1000" adds the pair (104, 1000), while "--set 6=1" fails because 6 is not a
  // multiple of 4 in 8..128.
  cmd.add_option_function<std::vector<std::string>>(
         "--set",
         [&o](const std::vector<std::string>& items) {
           for (const auto& item : items) {
             std::pair<int, int> s;
             if (!kl40::ctl::parse_setting(item, s))
               throw CLI::ValidationError("--set", "expects OFFSET=VALUE, OFFSET a multiple of 4 in 8..128");
             o.settings.push_back(s);
           }
         },
         "library setting by record offset, e.g. 104=1000 (ToWaitKvitCmd_GPRS, ms)")
      ->take_all();
  cmd.add_flag("--verbose", o.verbose, "show the link's log lines on standard error");
}

}  // namespace

// Builds one subcommand per action, parses the command line, then runs the single subcommand that
// was given. Usage errors and exceptions from the run functions both map to kExitUsage; otherwise
// the run function's result is the exit code.
int main(int argc, char** argv) {
  using namespace kl40::ctl;
  CLI::App app{"kl40ctl - KL40 device configuration files"};
  // Exactly one subcommand must be named; none, or more than one, is a parse error.
  app.require_subcommand(1);

  NewOptions new_options;
  CLI::App* cmd_new = app.add_subcommand(
      "new", "Write a default configuration, optionally with an identifier and a key");
  cmd_new->add_option("FILE", new_options.file, "configuration file to create")->required();
  auto* id = cmd_new->add_option("--id", new_options.id,
                                 "identifier: 12 hexadecimal digits (\"-\" between them allowed)");
  auto* gen_id = cmd_new->add_flag("--generate-id", new_options.generate_id,
                                   "generate a random identifier");
  auto* key = cmd_new->add_option("--key", new_options.key,
                                  "key: 64 hexadecimal digits (\"-\" between them allowed)");
  auto* gen_key = cmd_new->add_flag("--generate-key", new_options.generate_key,
                                    "generate a random key from the system's random source");
  // Giving an explicit value together with the matching generate flag is refused at parse time.
  id->excludes(gen_id);
  key->excludes(gen_key);
  cmd_new->add_flag("--force", new_options.force, "overwrite an existing file");

  std::string dump_file;
  bool dump_as_saved = false;
  CLI::App* cmd_dump = app.add_subcommand(
      "dump", "Write a configuration file as the reader sees it (each value it read, in the file "
              "writer's form; the configurator's window may change some on saving)");
  cmd_dump->add_option("FILE", dump_file, "configuration file to read")->required();
  cmd_dump->add_flag("--as-saved", dump_as_saved,
                     "write the bytes the configurator writes after opening and saving FILE "
                     "(exit 1 when its checks would refuse the save)");

  std::string check_file;
  CLI::App* cmd_check = app.add_subcommand(
      "check", "Check a configuration file as the configurator does before saving");
  cmd_check->add_option("FILE", check_file, "configuration file to check")->required();

  DecodeOptions decode_options;
  CLI::App* cmd_decode = app.add_subcommand(
      "decode", "Explain a datagram (or every UDP datagram of a capture) layer by layer");
  cmd_decode->add_option("--key", decode_options.key, "device key, 64 hexadecimal digits");
  cmd_decode->add_option("--channel", decode_options.channel, "channel type 0 to 6 (default 6, GPRS)");
  // HEX and --pcap are both optional here; run_decode decides which combination it accepts.
  cmd_decode->add_option("HEX", decode_options.hex, "one datagram as hex (spaces and colons allowed)");
  cmd_decode->add_option("--pcap", decode_options.pcap, "capture file whose UDP datagrams to decode");
  cmd_decode->add_option("--port", decode_options.port, "only datagrams from or to this UDP port");
  DeviceOptions read_options;
  CLI::App* cmd_read = app.add_subcommand("read", "Read the parameters of a live device");
  add_device_options(*cmd_read, read_options, true);
  cmd_read->add_option("--save", read_options.file, "write the parameters read as a configuration file");

  DeviceOptions write_options;
  // This is set before parsing so that --timeout still overrides it; read keeps the struct's
  // default of 30.
  write_options.timeout_s = 60;
  CLI::App* cmd_write = app.add_subcommand(
      "write", "Transfer a configuration file's parameters to a live device and apply them");
  cmd_write->add_option("FILE", write_options.file, "configuration file to transfer")->required();
  add_device_options(*cmd_write, write_options, false);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // An exit code of 0 marks a help request: app.exit prints the help and returns 0, which gives
    // kExitOk.
    if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;  // --help
    std::cerr << "kl40ctl: " << e.what() << " (kl40ctl --help shows the usage)\n";
    return kExitUsage;
  }

  // A subcommand converts to true only when it was parsed. Because of require_subcommand(1),
  // exactly one of these branches is taken.
  try {
    if (*cmd_new) return run_new(new_options, std::cout, std::cerr);
    if (*cmd_dump) return run_dump(dump_file, std::cout, std::cerr, dump_as_saved);
    if (*cmd_check) return run_check(check_file, std::cout, std::cerr);
    if (*cmd_decode) return run_decode(decode_options, std::cout, std::cerr);
    if (*cmd_read) return run_read(read_options, std::cout, std::cerr);
    if (*cmd_write) return run_write(write_options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "kl40ctl: " << e.what() << "\n";
    return kExitUsage;
  }
  // This is reached only when no branch above matched, and it is kept as a fallback.
  return kExitUsage;
}
