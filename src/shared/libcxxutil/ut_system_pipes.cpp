// Pipe ends and starting children with pipes for their standard streams.
#include <string>

#include "platform/plat_fs.h"
#include "platform/plat_pipe.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

// Only the invalid handle is turned into -1; every other handle is narrowed to int with its value
// kept.
int descriptor_of(plat::Handle handle) {
  return handle == plat::invalid_pipe_handle ? -1 : static_cast<int>(handle);
}

// Every negative descriptor becomes the invalid handle, not just -1.
plat::Handle handle_of(int fd) {
  return fd < 0 ? plat::invalid_pipe_handle : static_cast<plat::Handle>(fd);
}

// The two ends of one pipe of a spawn: the child's is closed once the child holds its copy,
// this side's unless it was handed to a UTPipeEnd.
struct SpawnPipe {
  // -1 marks an end that is not held: the destructor skips it, and a child end of -1 tells the
  // spawn that no descriptor was given for that stream.
  int parent = -1;
  int child = -1;
  SpawnPipe() = default;
  SpawnPipe(const SpawnPipe&) = delete;
  SpawnPipe& operator=(const SpawnPipe&) = delete;
  ~SpawnPipe() {
    if (parent >= 0) plat::close(parent);
    if (child >= 0) plat::close(child);
  }

  // Expects both ends to be still -1, since they are overwritten without being closed. Pass true
  // for standard input, where the child reads and this side writes. On failure both stay -1.
  bool open(bool child_reads) {
    int read_end;
    int write_end;
    if (plat::make_pipe(read_end, write_end) != 0) return false;
    child = child_reads ? read_end : write_end;
    parent = child_reads ? write_end : read_end;
    return true;
  }
  UTPipeEnd* handOver() {
    auto* end = new UTPipeEnd(handle_of(parent), false);
    // The new UTPipeEnd now closes the descriptor, so it is forgotten here; otherwise the
    // destructor would close it a second time.
    parent = -1;
    return end;
  }
};

// The extra entries, in list order, in front of this process's own.
std::string environment_with(const StringList& names, const StringList* values) {
  std::string block;
  const StringListNode* value = values != nullptr ? values->head() : nullptr;
  // Pairing stops at the shorter list: names A and B with the single value 1 give only "A=1" and
  // its NUL. Null values give no extra entries at all.
  for (const StringListNode* name = names.head(); name != nullptr && value != nullptr;
       name = name->next, value = value->next) {
    block += name->value.c_str();
    block += '=';
    block += value->value.c_str();
    block += '\0';
  }
  return block + plat::environment_block();
}

}  // namespace

UTPipeEnd::UTPipeEnd(int fd, bool borrowed)
    : _fd(fd), _borrowed(borrowed), _open(true), _handle(handle_of(fd)) {}

UTPipeEnd::UTPipeEnd(plat::Handle handle, bool borrowed)
    : _fd(descriptor_of(handle)), _borrowed(borrowed), _open(true), _handle(handle) {}

// Closing depends on ownership and not on _open, so an end that stopped after a failed read or
// write still gives its descriptor back here.
UTPipeEnd::~UTPipeEnd() {
  if (!_borrowed && _fd >= 0) plat::close(_fd);
}

bool UTPipeEnd::hasData() const {
  int64_t waiting = 0;
  // A failed query counts as data, so that the caller goes on to read and learns of the failure
  // there instead of waiting for bytes.
  if (plat::pipe_available(_fd, waiting) != 0) return true;
  return waiting > 0;
}

bool UTPipeEnd::read(int32_t* count, char* buffer, int32_t size) {
  *count = 0;
  if (!_open || buffer == nullptr || size < 1) return false;
  size_t got = 0;
  // One byte is kept back for the NUL, so a size of 8193 reads at most 8192 bytes. A size of 1
  // skips the pipe and succeeds with a count of 0.
  if (size > 1 && plat::pipe_read(_fd, buffer, static_cast<size_t>(size - 1), got) != 0) {
    _open = false;
    return false;
  }
  buffer[got] = '\0';
  *count = static_cast<int32_t>(got);
  return true;
}

// Success may cover fewer bytes than length; callers advance by *count and try again, as
// UTCommand::writeStdin does. After a failure every later call returns false without touching the
// descriptor.
bool UTPipeEnd::write(int32_t* count, const char* bytes, int32_t length) {
  *count = 0;
  if (!_open || length < 0) return false;
  size_t put = 0;
  if (length > 0 && plat::pipe_write(_fd, bytes, static_cast<size_t>(length), put) != 0) {
    _open = false;
    return false;
  }
  *count = static_cast<int32_t>(put);
  return true;
}

void ut_make_pipe_pair(plat::Handle* write_end, plat::Handle* read_end) {
  int read_fd;
  int write_fd;
  plat::make_pipe(read_fd, write_fd);
  *write_end = handle_of(write_fd);
  *read_end = handle_of(read_fd);
}

// A null std_in, std_out or std_err asks for no pipe on that stream. The ends are stored only on
// success and then belong to the caller, while *process is written on failure too.
bool ut_spawn_with_pipes(char** argv, int32_t count, const char* directory, int32_t* process,
                         UTPipeEnd** std_in, UTPipeEnd** std_out, UTPipeEnd** std_err, bool merge,
                         bool dash_prefixed, const StringList* env_names,
                         const StringList* env_values, uint32_t flags) {
  int32_t started = 0;
  if (process != nullptr) *process = 0;
  if (argv == nullptr || count < 1 || argv[0] == nullptr) return false;
  // These destructors run on every return and close the child's ends in this process. If the write
  // end of an output pipe stayed open here, reading it would never reach the end.
  SpawnPipe in;
  SpawnPipe out;
  SpawnPipe err;
  if (std_in != nullptr && !in.open(true)) return false;
  if (std_out != nullptr && !out.open(false)) return false;
  if (!merge && std_err != nullptr && !err.open(false)) return false;
  // When merging, the child's standard error shares the descriptor of its standard output, which
  // is -1 if no output pipe was asked for.
  const int child_err = merge ? out.child : err.child;
  // With dash_prefixed, "-sh" in argv[0] starts the program "sh", while the child's command line
  // is still built from "-sh". An empty argv[0] is not stepped over.
  const char* program = argv[0] + (dash_prefixed && argv[0][0] != '\0' ? 1 : 0);
  std::string environment;
  const bool own_environment = env_names != nullptr && !env_names->empty();
  if (own_environment) environment = environment_with(*env_names, env_values);
  const int ok = gen_spawn_argv(program, argv, directory, &started, in.child, out.child,
                                child_err, flags, own_environment ? environment.c_str() : nullptr);
  if (process != nullptr) *process = started;
  if (ok == 0) return false;
  if (std_in != nullptr) *std_in = in.handOver();
  if (std_out != nullptr) *std_out = out.handOver();
  if (std_err != nullptr) *std_err = merge ? nullptr : err.handOver();
  return true;
}

bool ut_spawn_argv(char** argv, int32_t count, int32_t* process, UTPipeEnd** std_in,
                   UTPipeEnd** std_out, UTPipeEnd** std_err, bool, bool merge,
                   const char* directory, bool, bool dash_prefixed, const StringList* env_names,
                   const StringList* env_values, uint32_t flags) {
  return ut_spawn_with_pipes(argv, count, directory, process, std_in, std_out, std_err, merge,
                             dash_prefixed, env_names, env_values, flags);
}

bool ut_spawn_command_line(const char* line, int32_t* process, UTPipeEnd** std_in,
                           UTPipeEnd** std_out, UTPipeEnd** std_err, bool merge,
                           const char* directory, bool unused, bool unused2) {
  int32_t count = 0;
  char** argv = ut_split_command_line(line, &count, false, false);
  // A line without words starts nothing and leaves *process and the pipe pointers as they were.
  const bool started = count > 0 && ut_spawn_argv(argv, count, process, std_in, std_out, std_err,
                                                  unused, merge, directory, unused2, false,
                                                  nullptr, nullptr);
  ut_free_argv(argv);
  return started;
}
