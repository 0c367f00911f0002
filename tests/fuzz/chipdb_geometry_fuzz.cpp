// The chip database's geometry as the driver and the host apply it: the input's first byte
// picks a simulated chip, the rest is a chip database. Each bank is detected and matched by
// the library's service, linked in, against the debugger host; the host's region table must
// then be refused, or tile the bank: its regions, by address, cover the main array from its
// base without a gap or an overlap, and its valid blocks lie on the chip's flash and are no
// more than the driver can number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/debugger_host.h"
#include "host/flash_plan.h"
#include "host/host_endpoint.h"
#include "host/target/sim_target.h"
#include "services/flash/c90fl/c90fl_testing.h"
#include "services/flash/flashdriver_server.h"
#include "services/servicerouter_proxy/servicerouter_proxy.h"

namespace {

constexpr const char* chip_names[] = {"p5604", "p5675k", "p5600", "p5633"};

// The library's entry points, linked into the harness.
SharedObjectConnection::EntryPoints entry_points() {
  return {.initializeService = initializeService,
          .shutdownService = shutdownService,
          .negotiate = negotiate,
          .driveIdle = driveIdle};
}

const std::string& config_dir() {
  static const std::string dir = [] {
    const std::string d = ktxfuzz::scratch_dir() + "/config";
    std::filesystem::create_directories(d + "/flash");
    return d;
  }();
  return dir;
}

bool on_flash(const sim::ChipDesc& chip, uint64_t address, uint64_t size) {
  for (const sim::BankDesc& bank : chip.banks) {
    if (address >= bank.base && address + size <= uint64_t{bank.base} + bank.size) return true;
    for (const sim::AddressRange& s : bank.shadows) {
      if (address >= s.address && address + size <= uint64_t{s.address} + s.size) return true;
    }
  }
  return false;
}

// The regions of a taken bank, by address whatever their order: those in the main array tile
// it from its base, without a gap or an overlap.
void check_main_array(const flashhost::HostBank& bank) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const std::optional<flashhost::EraseRegion>& r : bank.regions) {
    if (!r) __builtin_trap();
    const uint64_t bytes = uint64_t{r->block_count} * r->block_size;
    if (r->offset < bank.size && bytes != 0) spans.emplace_back(r->offset, r->offset + bytes);
  }
  std::sort(spans.begin(), spans.end());
  uint64_t end = 0;
  for (const auto& [from, to] : spans) {
    if (from != end || to > bank.size) __builtin_trap();
    end = to;
  }
  if (end != bank.size) __builtin_trap();
}

// The valid blocks of a taken bank, by address: they neither overlap nor leave the chip's
// flash, are shadow blocks exactly where they lie beyond the main array, and are no more
// than the driver can number.
void check_blocks(const sim::ChipDesc& chip, const flashhost::HostBank& bank,
                  std::vector<flashhost::BlockRef> blocks) {
  if (blocks.size() > 0xFFFF) __builtin_trap();
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
  uint64_t end = bank.base;
  for (const flashhost::BlockRef& b : blocks) {
    if (b.bank != bank.number || b.size == 0 || b.address < end) __builtin_trap();
    if (!on_flash(chip, b.address, b.size)) __builtin_trap();
    const bool main = b.address >= bank.base && b.address < bank.base + bank.size;
    if (main != !b.shadow) __builtin_trap();
    end = b.address + b.size;
  }
}

// One chip with the debugger host and the library's service, kept for every input that
// picks the chip: starting the service is far costlier than a detection.
class Chain {
 public:
  explicit Chain(const sim::ChipDesc& chip) : target(chip, {}, quiet()), host(target) {
    if (!connection.connect(entry_points(), "linked", "c90flFlash_so", endpoint)) __builtin_trap();
  }
  ~Chain() = delete;

  static sim::TargetOptions quiet() {
    sim::TargetOptions options;
    options.keep_logs = false;
    return options;
  }

  sim::SimTarget target;
  flashhost::DebuggerHost host;
  flashhost::HostEndpoint* endpoint = new flashhost::HostEndpoint(host);
  SharedObjectConnection connection;
};

Chain& chain(size_t index) {
  static Chain* chains[std::size(chip_names)] = {};
  if (chains[index] == nullptr) chains[index] = new Chain(*sim::find_chip(chip_names[index]));
  return *chains[index];
}

// As flashhost does: the blocks are listed only once every bank was taken.
void detect_every_bank(Chain& c) {
  bool taken = true;
  for (flashhost::HostBank& bank : c.host.banks()) {
    bank.clear();
    gadr base;
    gadr_from_u64(&base, bank.base);
    const uint64_t bi = flashhost::DebuggerHost::bank_handle(bank.number);
    uint8_t detected = 0, algorithms = 0, geometry = 0, device = 0;
    c.endpoint->send_detect(base, bi, &detected, &algorithms, &geometry, "", nullptr, nullptr);
    c.endpoint->send_find_chip_in_db(flashhost::DebuggerHost::target_handle, static_cast<int32_t>(bank.number),
                                     &device, true, false, &algorithms, &geometry, "", "", config_dir().c_str(),
                                     nullptr, nullptr);
    taken = taken && detected && geometry && bank.geometry_error().empty();
  }
  if (!taken) return;
  const std::vector<flashhost::BlockRef> all = flashhost::valid_blocks(c.host);
  for (const flashhost::HostBank& bank : c.host.banks()) {
    std::vector<flashhost::BlockRef> blocks;
    std::copy_if(all.begin(), all.end(), std::back_inserter(blocks),
                 [&bank](const flashhost::BlockRef& b) { return b.bank == bank.number; });
    check_main_array(bank);
    check_blocks(c.target.chip(), bank, std::move(blocks));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  config_dir();
  ktxfuzz::write_scratch("config/flash/flash_chips_c90fl.odb", data + 1, size - 1);
  // The library keeps the database it read first: each input is read afresh.
  flash_chip_db_reset_for_testing();
  detect_every_bank(chain(data[0] % std::size(chip_names)));
  return 0;
}
