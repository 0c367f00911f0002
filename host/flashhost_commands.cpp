// The commands that change or check flash contents: erase and program through the driver's
// requests, verify and blank-check by the driver's block CRCs against the host's own, and
// read through the host's own target access.
#include "host/flash_plan.h"
#include "host/host_files.h"
#include "host/flashhost_session.h"
#include "host/target/sim_text.h"

namespace flashhost {

namespace {

/// The host's staging area for program data: SRAM behind the agent area.
constexpr uint32_t staging = sim::sram_base + sim::agent_area_size;
/// Bytes staged for one program request.
constexpr uint32_t program_chunk = 0x8000;
static_assert(program_chunk <= sim::sram_size - sim::agent_area_size);

std::string block_name(const BlockRef& b) {
  return sim::format("block %u of bank %u at 0x%08llx", b.block, b.bank, static_cast<unsigned long long>(b.address));
}

}  // namespace

bool Session::erase_block(const BlockRef& block) {
  _host->set_touched(block.bank, {block.block});
  FlashDriverEinfo einfo;
  ZPXError status;
  _endpoint->send_start_block_erase(DebuggerHost::bank_handle(block.bank), static_cast<int32_t>(block.block), true,
                                    &einfo, nullptr, &status);
  return request_ok(("erase of " + block_name(block)).c_str(), status, &einfo);
}

bool Session::erase(const Command& c) {
  if (!ensure_detected()) return false;
  const std::vector<BlockRef> all = valid_blocks(*_host);
  std::vector<BlockRef> chosen;
  if (c.erase_all) chosen = all;
  for (uint32_t n : c.blocks) {
    if (n >= all.size()) return fail(sim::format("erase: there is no block #%u (see flashhost info)", n));
    chosen.push_back(all[n]);
  }
  uint64_t total = 0;
  for (const BlockRef& b : chosen) total += b.size;
  uint64_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const BlockRef& b : chosen) {
    if (!erase_block(b)) return false;
    done += b.size;
    progress("erase", done, total, start);
  }
  return true;
}

bool Session::load_image(const Command& c, Image& image) {
  ImageResult result = c.address ? read_binary_file(c.file, *c.address) : read_srecord_file(c.file);
  if (!result.error.empty() && result.not_srecords) {
    return fail(result.error + " (a raw binary needs --address ADDR)");
  }
  if (!result.error.empty()) return fail(result.error);
  if (result.image.segments.empty()) return fail(c.file + ": the image holds no data");
  image = std::move(result.image);
  return true;
}

bool Session::program(const Command& c) {
  Image image;
  if (!load_image(c, image) || !ensure_detected()) return false;
  const ProgramPlan plan = plan_program(*_host, image, program_chunk);
  if (plan.outside) {
    return fail(sim::format("%s: 0x%08llx is outside the flash of %s", c.file.c_str(),
                            static_cast<unsigned long long>(*plan.outside), _options.chip.c_str()));
  }
  uint64_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const ProgramChunk& chunk : plan.chunks) {
    // The host stages the data in target RAM itself; the driver's agent copies it from there.
    const sim::HostStatus staged = _target->write_bytes(staging, chunk.bytes, false);
    if (!staged.ok()) return fail("staging the data: " + staged.text);
    _host->set_touched(chunk.bank, {chunk.block});
    const uint64_t end = uint64_t{staging} + chunk.bytes.size();
    FlashDriverEinfo einfo;
    ZPXError status;
    _endpoint->send_copy_to_flash(DebuggerHost::bank_handle(chunk.bank), static_cast<int32_t>(chunk.block),
                                  to_gadr(staging), to_gadr(end), to_gadr(chunk.address), true, &einfo,
                                  nullptr, &status);
    const std::string what = sim::format("program of 0x%08x-0x%08llx", chunk.address,
                                         static_cast<unsigned long long>(chunk.address + chunk.bytes.size() - 1));
    if (!request_ok(what.c_str(), status, &einfo)) return false;
    done += chunk.bytes.size();
    _programmed += chunk.bytes.size();
    progress("program", done, image.size(), start);
  }
  return true;
}

// Compares the driver's CRC of each block with the one given; a line per mismatch.
bool Session::verify(const Command& c) {
  Image image;
  if (!load_image(c, image) || !ensure_detected()) return false;
  if (const ProgramPlan plan = plan_program(*_host, image, UINT32_MAX); plan.outside) {
    return fail(sim::format("%s: 0x%08llx is outside the flash of %s", c.file.c_str(),
                            static_cast<unsigned long long>(*plan.outside), _options.chip.c_str()));
  }
  const std::vector<BlockCrc> expected = expected_crcs(*_host, image);
  uint64_t total = 0;
  for (const BlockCrc& e : expected) total += e.block.size;
  uint64_t done = 0;
  bool same = true;
  const auto start = std::chrono::steady_clock::now();
  for (const BlockCrc& e : expected) {
    FlashDriverEinfo einfo;
    ZPXError status;
    uint64_t crc = 0;
    _endpoint->send_block_crc(DebuggerHost::bank_handle(e.block.bank), static_cast<int32_t>(e.block.block), true,
                              &einfo, &crc, nullptr, &status);
    if (!request_ok(("CRC of " + block_name(e.block)).c_str(), status, &einfo)) return false;
    if (static_cast<uint32_t>(crc) != e.crc) {
      same = fail(sim::format("verify: %s has CRC 0x%08x, the file gives 0x%08x", block_name(e.block).c_str(),
                              static_cast<uint32_t>(crc), e.crc));
    }
    done += e.block.size;
    progress("verify", done, total, start);
  }
  if (same) say(sim::format("verify: %zu blocks match %s\n", expected.size(), c.file.c_str()));
  return same;
}

bool Session::blank_check() {
  if (!ensure_detected()) return false;
  bool blank = true;
  const std::vector<BlockRef> blocks = valid_blocks(*_host);
  for (const BlockRef& b : blocks) {
    FlashDriverEinfo einfo;
    ZPXError status;
    uint64_t crc = 0;
    _endpoint->send_block_crc(DebuggerHost::bank_handle(b.bank), static_cast<int32_t>(b.block), true, &einfo, &crc,
                              nullptr, &status);
    if (!request_ok(("CRC of " + block_name(b)).c_str(), status, &einfo)) return false;
    if (static_cast<uint32_t>(crc) != erased_crc(b.size)) blank = fail("blank-check: " + block_name(b) + " is not erased");
  }
  if (blank) say(sim::format("blank-check: %zu blocks erased\n", blocks.size()));
  return blank;
}

// The driver does not read; the host, being the debugger, reads the target itself. The file
// is written only once everything was read.
bool Session::read(const Command& c) {
  std::string data;
  const uint64_t end = uint64_t{*c.address} + c.length;
  for (uint64_t at = *c.address; at < end;) {
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(end - at, sim::max_transfer_bytes));
    std::vector<uint8_t> bytes;
    const sim::HostStatus s = _target->read_bytes(at, length, bytes);
    if (!s.ok()) return fail(sim::format("read: %s", s.text.c_str()));
    data.append(bytes.begin(), bytes.end());
    at += length;
  }
  if (std::string error = write_file_atomically(c.file, data); !error.empty()) return fail(error);
  say(sim::format("read: %u bytes from 0x%08x into %s\n", c.length, *c.address, c.file.c_str()));
  return true;
}

}  // namespace flashhost
