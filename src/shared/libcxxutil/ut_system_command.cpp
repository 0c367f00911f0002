// Child processes: a command's vector and settings, its start with pipes, library path and
// environment, and what it tells about its child afterwards.
#include <cstdint>

#include "platform/plat_fs.h"
#include "platform/plat_handles.h"
#include "platform/plat_pipe.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_asprintf.h"
#include "shared/libcxxutil/ut_bytebuffer.h"
#include "shared/libcxxutil/ut_stringlist.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

constexpr const char* kSource = "ut_system";
constexpr const char* library_path_variable = "LD_LIBRARY_PATH";
// How long the destructor lets a child it killed take to end before it lets go of it.
constexpr uint32_t killed_child_bound_ms = 1000;

int32_t count_up_to_null(char** argv) {
  int32_t n = 0;
  while (argv[n] != nullptr) ++n;
  return n;
}

// The directory the program is run from, or null when it cannot be found.
char* program_directory(const char* program) {
  if (program == nullptr || *program == '\0') return nullptr;
  if (gen_isabspath(program)) return gen_dirname(program);
  char* found = gen_findprogram(program, false, true);
  if (found == nullptr) return nullptr;
  char* directory = gen_dirname(found);
  gen_free_hook(found);
  return directory;
}

// Drops or makes the buffer of a collected stream.
void set_buffer(ByteBuffer*& buffer, bool wanted) {
  if (!wanted) {
    delete buffer;
    buffer = nullptr;
  } else if (buffer == nullptr) {
    buffer = new ByteBuffer();
  }
}

// A child the command ended because nobody will wait for it gets a moment to end and is then
// handed to the platform, which collects it, so that it does not stay behind unreaped.
void let_go_of(int32_t process) {
  size_t index = 0;
  plat::wait_processes(&process, 1, false, killed_child_bound_ms, index);
  plat::close_process_handle(process);
}

}  // namespace

UTCommand::UTCommand(const char* line) { setCommandLine(line); }

UTCommand::UTCommand(char** argv, int count) {
  gen_assert(argv != nullptr, "argv != NULL", kSource, __LINE__, 0);
  setArgv(argv, count == -1 ? count_up_to_null(argv) : count);
}

UTCommand::~UTCommand() {
  const bool given_up = _kill_on_destroy && _is_executing && _child_pid != -1;
  if (given_up) ut_terminate_process(_child_pid);
  if (_wait_on_destroy) waitForExit(-1);
  drainOutput();
  if (given_up && _is_executing) let_go_of(_child_pid);
  gen_free_hook(_stdout.block);
  gen_free_hook(_stderr.block);
  releaseArgv();
  gen_free_hook(_working_dir);
  delete _stdout.buffer;
  delete _stderr.buffer;
  delete _stdin_handle;
  delete _stdout.end;
  if (_stderr.end != nullptr) {
    gen_assert(_stderr.end != _stdout.end, "_stderr_handle != _stdout_handle", kSource, __LINE__,
               0);
    delete _stderr.end;
  }
  delete _env_names;
  delete _env_values;
}

void UTCommand::releaseArgv() {
  ut_free_argv(_argv);
  _argv = nullptr;
  _argc = -1;
}

void UTCommand::ensureArgv() {
  if (_argv != nullptr) return;
  _argv = ut_copy_argv(nullptr, 0);
  _argc = 0;
}

void UTCommand::setCommandLine(const char* text) {
  releaseArgv();
  if (text != nullptr) _argv = ut_split_command_line(text, &_argc, false, false);
}

void UTCommand::setArgv(char** argv, int count) {
  releaseArgv();
  _argv = ut_copy_argv(argv, count);
  _argc = count < 0 ? 0 : count;
}

void UTCommand::addArg(const char* text) {
  if (text == nullptr) return;
  ensureArgv();
  ut_argv_insert(&_argv, &_argc, _argc, text);
}

void UTCommand::insertArg(const char* text, int index) {
  if (text == nullptr) return;
  ensureArgv();
  ut_argv_insert(&_argv, &_argc, index, text);
}

void UTCommand::replaceArg(const char* text, int index) {
  if (text == nullptr || _argv == nullptr || index < 0 || index >= _argc) return;
  gen_free_hook(_argv[index]);
  _argv[index] = gen_strdup(text);
}

void UTCommand::setWorkingDirectory(const char* directory) {
  gen_free_hook(_working_dir);
  _working_dir = gen_strdup(directory);
}

void UTCommand::setEnv(const char* name, const char* value) {
  if (_env_names == nullptr) {
    _env_names = new StringList();
    _env_values = new StringList();
  }
  _env_names->append(name);
  _env_values->append(value);
}

void UTCommand::setCollectStdout(bool collect) {
  _collect_stdout = collect;
  set_buffer(_stdout.buffer, collect);
}

void UTCommand::setCollectStderr(bool collect) {
  _collect_stderr = collect;
  set_buffer(_stderr.buffer, collect);
  if (collect) _merge_stderr = false;
}

void UTCommand::setMergeStderr(bool merge) {
  _merge_stderr = merge;
  if (merge) setCollectStderr(false);
}

void UTCommand::addLibraryPath() {
  const char* program = getProgram();
  if (program != nullptr && _dash_prefixed && *program != '\0') ++program;
  char* directory = program_directory(program);
  if (directory == nullptr) return;
  // The program's own directory is searched first, as the original platform searches the
  // directory of the application before any other for its libraries.
  const char* current = gen_getenv_nonempty(library_path_variable);
  char* value = current != nullptr
                    ? gen_asprintf("%s%c%s", directory, plat::path_list_separator, current)
                    : gen_strdup(directory);
  setEnv(library_path_variable, value);
  gen_free_hook(value);
  gen_free_hook(directory);
}

bool UTCommand::start() {
  if (_argv == nullptr || _argc < 1) return false;
  if (_add_library_path) addLibraryPath();
  // A disowned child has nobody to read or feed its pipes.
  const bool pipes = !_disowned;
  UTPipeEnd** in = pipes && _want_stdin ? &_stdin_handle : nullptr;
  UTPipeEnd** out = pipes && _collect_stdout ? &_stdout.end : nullptr;
  UTPipeEnd** err = pipes && _collect_stderr ? &_stderr.end : nullptr;
  const uint32_t flags = gen_detached_process | (_disowned ? gen_disowned_process : 0);
  const int32_t quote_ampersand = gen_quote_ampersand != 0 ? 1 : 0;
  gen_quote_ampersand = _no_quote_ampersand ? 0 : 1;
  _is_executing = ut_spawn_argv(_argv, _argc, &_child_pid, in, out, err, false, _merge_stderr,
                                _working_dir, false, _dash_prefixed, _env_names, _env_values,
                                flags);
  gen_quote_ampersand = quote_ampersand;
  if (!_is_executing) return false;
  if (_disowned) {
    _is_executing = false;
    _child_pid = -1;
    return true;
  }
  startStreams();
  return true;
}

void UTCommand::startStreams() {
  _wait_flags = wait_process;
  if (_stdin_handle != nullptr) {
    _stdin_os_handle = _stdin_handle->getFd();
    // Writes take what fits and wait steps wait for room, so a child that fills its output
    // pipe while this process writes to it never stalls both.
    plat::set_nonblocking(_stdin_os_handle);
  }
  for (Stream* stream : {&_stdout, &_stderr}) {
    if (stream->end == nullptr) continue;
    _wait_flags |= stream->flag;
    stream->fd = stream->end->getFd();
  }
}

int32_t UTCommand::getPid(bool system_id) const {
  if (system_id && _child_pid != 0 && _child_pid != -1) return ut_get_process_id(_child_pid);
  return _child_pid;
}

bool UTCommand::kill() {
  if (!_is_executing || _child_pid == -1) return false;
  ut_terminate_process(_child_pid);
  return true;
}

void UTCommand::checkEnded() {
  gen_assert(!_is_executing, "!_is_executing", kSource, __LINE__, 0);
  gen_assert(_child_pid == -1, "_child_pid == -1", kSource, __LINE__, 0);
  if (!_exit_known) gen_warning("Unable to get exit status of program");
}

int32_t UTCommand::getExitStatus() {
  checkEnded();
  return _exit_known ? _exit_status : 0;
}

int32_t UTCommand::getRawExitStatus() {
  checkEnded();
  return _raw_exit_status;
}

const char* UTCommand::getProgram() const { return _argv != nullptr ? _argv[0] : nullptr; }

char** UTCommand::getArgv(int32_t* count) const {
  if (count != nullptr) *count = _argc;
  return _argv;
}
