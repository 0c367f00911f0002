// Running commands, quoting arguments for a command line, replacing the process, and the
// process's id, liveness and CPU-time limit.
#include <cstdio>
#include <cstring>
#include <string>

#include "indgen.h"
#include "indgensys.h"
#include "platform/plat_process.h"

namespace {

char* repeat(char* out, char c, size_t n) {
  std::memset(out, c, n);
  return out + n;
}

bool has_option(const char* options, char option) {
  return options != nullptr && std::strchr(options, option) != nullptr;
}

}  // namespace

int32_t gen_system_ex(const char* command_line, const char* options) {
  // The original probes for a console to start the child detached from none; a child here
  // simply shares the caller's terminal, or has none with it.
  plat::SpawnRequest request;
  request.command_line = command_line;
  if (has_option(options, 'q')) {
    for (int& stream : request.streams) stream = plat::null_stream;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  int pid = 0;
  if (plat::spawn(request, pid) != 0) return -1;
  int code = 0;
  if (plat::wait_child(pid, code) != 0) return -1;
  return code;
}

int32_t gen_system(const char* command_line) { return gen_system_ex(command_line, ""); }

char* gen_quote_arg(const char* argument) {
  if (argument == nullptr) return nullptr;
  size_t length = std::strlen(argument);
  if (length == 0) return gen_strdup("");
  char* quoted = static_cast<char*>(gen_calloc_hook(2 * length + 3, 1));
  char* out = quoted;
  *out++ = '"';
  const char* p = argument;
  while (*p != '\0') {
    size_t backslashes = std::strspn(p, "\\");
    p += backslashes;
    if (*p == '"') {
      out = repeat(out, '\\', 2 * backslashes + 1);
      *out++ = *p++;
    } else if (*p == '\0') {
      // Doubled so that the closing quote stays a quote.
      out = repeat(out, '\\', 2 * backslashes);
    } else {
      out = repeat(out, '\\', backslashes);
      *out++ = *p++;
    }
  }
  *out = '"';
  return quoted;
}

int32_t gen_execvp_quoted(const char* program, const char* const* argv) {
  if (program == nullptr || argv == nullptr || argv[0] == nullptr) return -1;
  // The original runtime joins the vector with blanks into the child's command line, which
  // is why every argument is quoted; the line is parsed back into the new argv the same way.
  std::string line;
  for (const char* const* arg = argv; *arg != nullptr; ++arg) {
    if (arg != argv) line += ' ';
    char* quoted = gen_quote_arg(*arg);
    line += quoted;
    gen_free_hook(quoted);
  }
  plat::exec_command_line(program, line.c_str());
  return -1;
}

int32_t gen_getpid() { return plat::process_id(); }

bool gen_process_alive(int32_t pid) { return plat::process_alive(pid); }

void gen_set_cpu_time_limit(uint32_t seconds) {
  // The process's own CPU-time limit stands for the per-process time limit of a job object;
  // creating and joining the job have no counterpart.
  plat::CpuTimeLimit limit;
  if (int err = plat::get_cpu_time_limit(limit)) {
    gen_fatal(1, "could not query information of job object: %d", err);
    return;
  }
  limit.soft_seconds = seconds;
  if (int err = plat::set_cpu_time_limit(limit)) {
    gen_fatal(1, "could not set information of job object: %d", err);
  }
}
