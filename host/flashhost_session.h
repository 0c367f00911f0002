// One run of flashhost: the simulated chip, the debugger host over it, the FlashDriver service
// of the library and the commands of the command line, in order.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "command_line.h"
#include "host/debugger_host.h"
#include "host/flash_plan.h"
#include "host/fault_options.h"
#include "host/host_endpoint.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "srecord.h"

namespace flashhost {

/// Where flashhost finds the library and the chip database it passes on.
struct Installation {
  /// The service library.
  std::string library;
  /// The service's name in it.
  std::string service = "c90flFlash_so";
  /// The directory whose flash/ holds the installed chip database.
  std::string config_dir;
  /// When the library or the database was not found: what was looked for; else empty.
  std::string missing;
};

/// n and the noun, plural unless n is 1: "1 block", "2 blocks".
std::string count_of(uint64_t n, const char* noun);

/// Exit codes.
inline constexpr int exit_ok = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_usage = 2;

class Session {
 public:
  Session(Options options, Installation installation);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Runs the commands; the exit code.
  int run();

  /// Called before each command (a benchmark takes its readings there).
  std::function<void(const Command&)> before_command;
  /// The simulated chip, once the run has begun; else null.
  const sim::SimTarget* target() const { return _target.get(); }
  /// The host's end of the transport, once the service has started; else null.
  const ZPXTransport* transport() const { return _connection ? _connection->getTransport() : nullptr; }

 private:
  bool prepare(int& code);
  bool command(const Command& c);
  bool chips();
  bool detect();
  bool info();
  const char* lock_state(uint32_t address) const;
  bool erase(const Command& c);
  bool program(const Command& c);
  bool verify(const Command& c);
  bool read(const Command& c);
  bool blank_check();

  /// One command's progress line: bytes done of total, since the command began.
  class Progress {
   public:
    Progress(Session& session, const char* what, uint64_t total)
        : _session(session), _what(what), _total(total) {}
    void add(uint64_t bytes);

   private:
    Session& _session;
    const char* _what;
    uint64_t _total;
    uint64_t _done = 0;
    std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
  };

  bool start_service();
  bool ensure_detected();
  bool detect_bank(HostBank& bank);
  bool database_dir(std::string& dir);
  void remove_database_copy();
  bool load_state();
  bool load_image(const Command& c, Image& image);
  bool plan(const Command& c, const Image& image, uint32_t limit, ProgramPlan& plan);
  bool read_flash(const char* what, uint64_t address, uint64_t length, std::vector<uint8_t>& bytes,
                  Progress* progress = nullptr);
  bool compare_flash(const char* what, uint64_t address, std::span<const uint8_t> expected);
  /// False, having said so, when a byte of the range is not erased or cannot be read; advice
  /// ends the message.
  bool require_erased(const char* what, uint64_t address, uint64_t length, const std::string& advice);
  bool check_erased(const ProgramPlan& plan);
  bool check_programmed(const Image& image, const ProgramPlan& plan);
  bool erase_block(const BlockRef& block);
  bool block_crc(const BlockRef& block, uint32_t& crc);
  static std::string block_name(const BlockRef& b);
  bool request_ok(const char* what, const ZPXError& status, const FlashDriverEinfo* einfo);
  bool fail(const std::string& message);
  void say(const std::string& text);
  void end_line();
  void library_message(const HostMessage& m);
  void summary(bool ok);

  Options _options;
  Installation _installation;
  TargetSetup _setup;
  std::unique_ptr<sim::SimTarget> _target;
  std::unique_ptr<DebuggerHost> _host;
  std::unique_ptr<ZPXLog> _trace;
  HostEndpoint* _endpoint = nullptr;
  std::unique_ptr<SharedObjectConnection> _connection;
  std::string _db_copy_dir;
  bool _detected = false;
  /// The valid blocks of every bank once detected, numbered as the user sees them.
  std::vector<BlockRef> _blocks;
  /// Error texts the library gave, so that the host does not repeat them.
  std::vector<std::string> _library_errors;
  /// A progress line is on the terminal without its newline.
  bool _line_open = false;
  uint64_t _programmed = 0;
  std::chrono::steady_clock::time_point _start = std::chrono::steady_clock::now();
};

}  // namespace flashhost
