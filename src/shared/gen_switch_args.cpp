// Initialisation from an argument vector, the pass-on list that carries command-line
// settings to shared libraries and child processes, and the hand-over between modules.
#include <cstring>
#include <iterator>

#include "gen_switch.h"
#include "gen_switch_internal.h"
#include "genout.h"
#include "indgen.h"
#include "indgensys.h"
#include "platform/plat_module.h"

namespace {

struct SwitchOption {
  const char* prefix;
  unsigned char value;
  uint32_t source;
  // The argument forms may name switches of other modules, so they are not warned about.
  bool warn_unknown;
};

constexpr SwitchOption switch_options[] = {
    {.prefix = "-KTXX", .value = 1, .source = KSWITCH_SOURCE_COMMAND_LINE, .warn_unknown = true},
    {.prefix = "-KTXZ", .value = 0, .source = KSWITCH_SOURCE_COMMAND_LINE, .warn_unknown = true},
    {.prefix = "-KTXArgX", .value = 1, .source = KSWITCH_SOURCE_COMMAND_LINE_ARG,
     .warn_unknown = false},
    {.prefix = "-KTXArgZ", .value = 0, .source = KSWITCH_SOURCE_COMMAND_LINE_ARG,
     .warn_unknown = false},
};
static_assert(std::size(switch_options) == 4);

const SwitchOption* option_of(const char* argument) {
  for (const SwitchOption& option : switch_options) {
    if (gen_strprefix(argument, option.prefix)) return &option;
  }
  return nullptr;
}

void apply_option(const SwitchOption& option, const char* name) {
  if (*name == '\0') {
    gen_warning("No KTX XSwitch name specified, ignoring argument.\n");
    return;
  }
  KSwitch* ksw = KSwitch_Lookup(ksw_state.db, name);
  if (ksw != nullptr && ksw->value != option.value) {
    ksw->value = option.value;
    ksw->source = option.source;
  }
  if (ksw == nullptr && option.warn_unknown) {
    gen_warning("No KTX switch found for %s, ignoring\n", name);
  }
  KSwitch_AddPassOn(name, option.value);
}

void remove_argument(int32_t* argc, char** argv, int32_t index) {
  for (int32_t i = index; i + 1 < *argc; ++i) argv[i] = argv[i + 1];
  --*argc;
  argv[*argc] = nullptr;
}

char** new_vector(int64_t count) {
  return static_cast<char**>(gen_calloc_hook(static_cast<uint64_t>(count), sizeof(char*)));
}

// The host's vector is taken up to argc entries or its first null one, whichever comes
// first, so that a count larger than the vector never reads past its end.
int32_t host_vector_length(int32_t argc, char* const* argv) {
  int32_t count = 1;
  while (argv != nullptr && count < argc && argv[count] != nullptr) ++count;
  return count;
}

}  // namespace

void KSwitch_InitFromArgs(int32_t* argc, char** argv) {
  if (ksw_state.args_taken) return;
  ksw_state.args_taken = 1;
  KSwitch_RegisterSection();
  KSwitch_ReadKswFile();
  KSwitch_DropPending();
  gen_assert(argv != nullptr, "argv != ((void *)0)", ksw_source_path, 176, 0);
  gen_assert(argc != nullptr, "argc != ((void *)0)", ksw_source_path, 177, 0);
  int32_t i = 0;
  while (i < *argc) {
    const char* argument = argv[i];
    if (gen_streq(argument, "--")) break;
    const SwitchOption* option = option_of(argument);
    if (option == nullptr) {
      ++i;
      continue;
    }
    apply_option(*option, argument + std::strlen(option->prefix));
    remove_argument(argc, argv, i);
  }
  ksw_state.init_complete = 1;
}

void KSwitch_AddPassOn(const char* name, unsigned char value) {
  auto* node = static_cast<KSwitchPassOn*>(gen_calloc_hook(1, sizeof(KSwitchPassOn)));
  node->text = gen_strjoin3("-KTXArg", value ? "X" : "Z", name);
  if (ksw_state.pass_on_tail != nullptr) {
    ksw_state.pass_on_tail->next = node;
  } else {
    ksw_state.pass_on_list = node;
  }
  ksw_state.pass_on_tail = node;
  // Child processes started later inherit the setting. Their registry reads the variable
  // under the switch's own spelling, and here names of variables keep their case.
  const KSwitch* known = KSwitch_Lookup(ksw_state.db, name);
  char* variable = gen_strjoin2("KTX_KSW_", known != nullptr ? known->name : name);
  gen_setenv(variable, value ? "1" : "0");
  gen_free_hook(variable);
}

void KSwitch_ClearPassOn() {
  while (KSwitchPassOn* node = ksw_state.pass_on_list) {
    ksw_state.pass_on_list = node->next;
    gen_free_hook(node->text);
    gen_free_hook(node);
  }
  ksw_state.pass_on_tail = nullptr;
}

KSwitchPassOn* KSwitch_GetPassOnList() { return ksw_state.pass_on_list; }

int32_t KSwitch_InsertPassOnArgs(int32_t* argc, char*** argv, unsigned char release_old) {
  gen_assert(argc != nullptr, "argc != ((void *)0)", ksw_source_path, 785, 0);
  gen_assert(argv != nullptr, "argv != ((void *)0)", ksw_source_path, 786, 0);
  gen_assert(*argv != nullptr, "*argv != ((void *)0)", ksw_source_path, 787, 0);
  gen_assert(*argc >= 1, "*argc >= 1", ksw_source_path, 788, 0);
  gen_assert((*argv)[0] != nullptr, "*argv[0] != ((void *)0)", ksw_source_path, 789, 0);
  int32_t inserted = 0;
  for (const KSwitchPassOn* node = ksw_state.pass_on_list; node != nullptr; node = node->next) {
    ++inserted;
  }
  char** old = *argv;
  char** fresh = new_vector(static_cast<int64_t>(*argc) + inserted + 1);
  int64_t k = 0;
  fresh[k++] = old[0];
  for (const KSwitchPassOn* node = ksw_state.pass_on_list; node != nullptr; node = node->next) {
    fresh[k++] = gen_strdup(node->text);
  }
  for (int32_t i = 1; i < *argc; ++i) fresh[k++] = old[i];
  if (release_old) gen_free_hook(old);
  *argv = fresh;
  *argc += inserted;
  return inserted;
}

void KSwitch_RegisterSharedLibrary(const char* library_name, void* module) {
  if (module == nullptr) {
    gen_error("KSwitch_RegisterSharedLibrary:No shared object handle passed in.\n");
    return;
  }
  plat::ModuleStatus status;
  auto callback = reinterpret_cast<KSwitchSORegistrationFn>(
      plat::module_symbol(module, "KSwitch_SORegistrationCallback", status));
  if (callback == nullptr) return;
  int32_t argc = 1;
  char** argv = new_vector(2);
  argv[0] = const_cast<char*>(KSwitch_GetModuleFileName());
  const int32_t inserted = KSwitch_InsertPassOnArgs(&argc, &argv, 1);
  callback(library_name, argc, argv);
  // The callee copies what it keeps; the inserted copies are ours to release.
  for (int32_t i = 1; i <= inserted; ++i) gen_free_hook(argv[i]);
  gen_free_hook(argv);
}

extern "C" void KSwitch_SORegistrationCallback(const char* library_name, int32_t argc,
                                               char** argv) {
  if (ksw_state.export_used) return;
  ksw_state.export_used = 1;
  const int32_t count = host_vector_length(argc, argv);
  char** copy = new_vector(static_cast<int64_t>(count) + 1);
  copy[0] = gen_strdup(library_name);
  for (int32_t i = 1; i < count; ++i) copy[i] = gen_strdup(argv[i]);
  // The registry drops the options it consumes from the vector; every copy is released
  // from this list, so none of them is lost.
  char** copies = new_vector(count);
  std::memcpy(copies, copy, sizeof(char*) * static_cast<size_t>(count));
  int32_t remaining = count;
  KSwitch_InitFromArgs(&remaining, copy);
  for (int32_t i = 0; i < count; ++i) gen_free_hook(copies[i]);
  gen_free_hook(copies);
  gen_free_hook(copy);
}
