/*
 * Checks the service library as a built file and as linked code. The first tests parse the shared
 * object's ELF bytes to list what it exports, then load it and look symbols up by name. The others
 * call the entry points linked into this program, where the registry behind
 * SharedObjectServiceList::instance() is state that outlives a single test, so each of them opens
 * with a ServiceStateReset.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/plat_module.h"
#include "services/flash/flashdriver_server.h"
#include "services/flash/flashdriver_server_testing.h"
#include "shared/genout.h"
#include "support/capture.h"
#include "support/flashdriver_service_fixture.h"

namespace {

// ---- The service library's dynamic symbol table ----

// The parts of the 64-bit ELF format that say which symbols a shared object defines.
struct ElfHeader {
  // read_at copies file bytes straight over these structs, so the order and width of the fields
  // must match the file format. Byte 4 holds the class, where 2 means 64-bit.
  unsigned char ident[16];
  uint16_t type;
  uint16_t machine;
  uint32_t version;
  uint64_t entry;
  uint64_t phoff;
  uint64_t shoff;
  uint32_t flags;
  uint16_t ehsize;
  uint16_t phentsize;
  uint16_t phnum;
  uint16_t shentsize;
  uint16_t shnum;
  uint16_t shstrndx;
};
struct ElfSection {
  uint32_t name;
  uint32_t type;
  uint64_t flags;
  uint64_t addr;
  uint64_t offset;
  uint64_t size;
  // For a symbol table this is the index of the section that holds its names.
  uint32_t link;
  uint32_t info;
  uint64_t addralign;
  uint64_t entsize;
};
struct ElfSymbol {
  uint32_t name;
  // The binding is in the upper four bits and the symbol type in the lower four.
  unsigned char info;
  unsigned char other;
  uint16_t shndx;
  uint64_t value;
  uint64_t size;
};
constexpr uint32_t kDynamicSymbols = 11;
constexpr uint16_t kUndefined = 0;
constexpr unsigned kGlobal = 1;
constexpr unsigned kWeak = 2;

// Uses memcpy because an offset in the file need not be aligned for T. A value that ends past the
// file stays zeroed, so an unreadable file yields a header that fails the magic check and has no
// sections to walk.
template <typename T>
T read_at(const std::vector<char>& file, uint64_t offset) {
  T value{};
  if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The global and weak symbols the file defines in its dynamic symbol table.
std::set<std::string> exported_symbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file{std::istreambuf_iterator<char>(in), {}};
  const auto header = read_at<ElfHeader>(file, 0);
  // An EXPECT, since an ASSERT cannot return from a function with a result. The octal escape ends
  // after three digits, so the E that follows is a character of its own.
  EXPECT_EQ(std::memcmp(header.ident, "\177ELF\2", 5), 0) << path;
  std::set<std::string> names;
  for (uint16_t i = 0; i < header.shnum; ++i) {
    const auto symbols = read_at<ElfSection>(file, header.shoff + uint64_t{i} * header.shentsize);
    if (symbols.type != kDynamicSymbols) continue;
    const auto strings =
        read_at<ElfSection>(file, header.shoff + uint64_t{symbols.link} * header.shentsize);
    // Entry 0 of an ELF symbol table is a reserved null symbol, so the walk starts at the second
    // one: a size of 72 gives the offsets 24 and 48.
    for (uint64_t at = sizeof(ElfSymbol); at + sizeof(ElfSymbol) <= symbols.size;
         at += sizeof(ElfSymbol)) {
      const auto symbol = read_at<ElfSymbol>(file, symbols.offset + at);
      // An info byte of 0x12 gives binding 1, a global symbol. Undefined symbols are imports and
      // are left out.
      const unsigned binding = symbol.info >> 4;
      if (symbol.shndx == kUndefined || (binding != kGlobal && binding != kWeak)) continue;
      if (symbol.name >= strings.size) continue;
      names.insert(std::string(file.data() + strings.offset + symbol.name));
    }
  }
  return names;
}

const std::set<std::string> kEntryPoints = {
    "initializeService",
    "negotiate",
    "driveIdle",
    "shutdownService",
    "KSwitch_SORegistrationCallback",
    "SKELD_SharedLibraryRegistrationCallbackV2",
    "SKELD_GetSharedLibraryLoggingVersion",
};

TEST(ServiceLibraryTest, ExportsExactlyItsSevenEntryPoints) {
  const std::set<std::string> exported = exported_symbols(KTX_SERVICE_LIBRARY);
  EXPECT_EQ(exported, kEntryPoints);
  for (const std::string& name : exported) {
    // These prefixes are the mangled starts of operator new, new[], delete and delete[]. The set
    // comparison above already fails on one; this loop names the culprit.
    for (const char* allocation : {"_Znw", "_Zna", "_Zdl", "_Zda"}) {
      EXPECT_NE(name.rfind(allocation, 0), 0u) << name;
    }
  }
}

TEST(ServiceLibraryTest, LoadsAndOffersItsEntryPointsButNotItsAllocator) {
  plat::ModuleStatus status;
  void* library = plat::open_module(KTX_SERVICE_LIBRARY, status);
  ASSERT_NE(library, nullptr) << status.text;
  for (const std::string& name : kEntryPoints) {
    EXPECT_NE(plat::module_symbol(library, name.c_str(), status), nullptr) << name;
  }
  // Mangled names of operator new and of the plain and sized operator delete, plus the allocation
  // hook.
  for (const char* hidden : {"_Znwm", "_ZdlPv", "_ZdlPvm", "gen_calloc_hook"}) {
    EXPECT_EQ(plat::module_symbol(library, hidden, status), nullptr) << hidden;
  }
}

// ---- The entry points, linked into this program ----

struct InitMarkGuard {
  // Sets the mark again even when an ASSERT leaves the test early; otherwise later starts in this
  // process would be refused.
  ~InitMarkGuard() { shared_object_set_init_called_for_testing(1); }
};

TEST(ServiceEntryPointTest, AStartWithoutTheStartUpMarkIsRefused) {
  fdtest::ServiceStateReset state;
  fdtest::FakeFlashService service;
  InitMarkGuard restore;
  shared_object_set_init_called_for_testing(0);
  ktxtest::MessageCapture capture;
  fdtest::FlashDriverTestHost host;
  EXPECT_FALSE(host.startLinked(fdtest::kFakeServiceName));
  ASSERT_FALSE(capture.messages().empty());
  EXPECT_EQ(capture.messages()[0].level, GEN_LEVEL_ERROR);
  EXPECT_EQ(capture.messages()[0].text, "_init not called in shared object.\n");
  // The refusal comes before anything is built: no driver object and no registry.
  EXPECT_EQ(service.created, 0);
  EXPECT_EQ(SharedObjectServiceList::instance(), nullptr);
}

TEST(ServiceEntryPointTest, IdsThatNameNoServiceDoNothing) {
  fdtest::ServiceStateReset state;
  // Id 7 is tried first with no registry at all, where the calls must not create one, and then
  // beside a running service.
  EXPECT_EQ(negotiate(7), 0);
  driveIdle(7);
  shutdownService(7);
  EXPECT_EQ(SharedObjectServiceList::instance(), nullptr);

  fdtest::FakeFlashService service;
  fdtest::FlashDriverTestHost host;
  ASSERT_TRUE(host.startLinked(fdtest::kFakeServiceName));
  EXPECT_EQ(negotiate(7), 0);
  driveIdle(7);
  shutdownService(7);
  // The stray shutdown removed nothing, and the real service still negotiates under its own id.
  EXPECT_EQ(SharedObjectServiceList::instance()->size(), 1);
  EXPECT_EQ(negotiate(host.connection().getServiceId()), 1);
}

TEST(ServiceEntryPointTest, TheLastShutdownEndsTheRegistry) {
  fdtest::ServiceStateReset state;
  fdtest::FakeFlashService service;
  fdtest::FlashDriverTestHost first;
  fdtest::FlashDriverTestHost second;
  ASSERT_TRUE(first.startLinked(fdtest::kFakeServiceName));
  ASSERT_TRUE(second.startLinked(fdtest::kFakeServiceName));
  // Ids count up while the registry lives. Stopping the last service deletes the registry and its
  // count, so the third start gets id 1 again.
  EXPECT_EQ(second.connection().getServiceId(), 2);
  first.stop();
  EXPECT_EQ(SharedObjectServiceList::instance()->size(), 1);
  second.stop();
  EXPECT_EQ(SharedObjectServiceList::instance(), nullptr);
  fdtest::FlashDriverTestHost third;
  ASSERT_TRUE(third.startLinked(fdtest::kFakeServiceName));
  EXPECT_EQ(third.connection().getServiceId(), 1);
}

}  // namespace
