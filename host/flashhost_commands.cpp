// The commands that change or check flash contents: erase and program through the driver's
// requests, verify and blank-check by the driver's block CRCs against the host's own, and
// read through the host's own target access. Programming checks the flash before (erased)
// and after (what was asked), so that success always means the flash holds the image.
#include <algorithm>

#include "host/flash_plan.h"
#include "host/host_files.h"
#include "host/flashhost_session.h"
#include "host/target/sim_text.h"
#include "shared/indgen.h"

namespace flashhost {

namespace {

/// The host's staging area for program data: SRAM behind the agent area.
constexpr uint32_t staging = sim::sram_base + sim::agent_area_size;
/// Bytes staged for one program request.
constexpr uint32_t program_chunk = 0x8000;
static_assert(program_chunk <= sim::sram_size - sim::agent_area_size);

constexpr uint8_t erased = 0xFF;

unsigned long long u64(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

std::string Session::block_name(const BlockRef& b) {
  return sim::format("block #%u at 0x%08llx%s", b.number, u64(b.address), b.shadow ? " (shadow)" : "");
}

bool Session::erase_block(const BlockRef& block) {
  _host->set_touched(block.bank, {block.block});
  FlashDriverEinfo einfo;
  ZPXError status;
  _endpoint->send_start_block_erase(DebuggerHost::bank_handle(block.bank), static_cast<int32_t>(block.block), true,
                                    &einfo, nullptr, &status);
  return request_ok(("erase of " + block_name(block)).c_str(), status, &einfo);
}

bool Session::block_crc(const BlockRef& block, uint32_t& crc) {
  FlashDriverEinfo einfo;
  ZPXError status;
  uint64_t value = 0;
  _endpoint->send_block_crc(DebuggerHost::bank_handle(block.bank), static_cast<int32_t>(block.block), true, &einfo,
                            &value, nullptr, &status);
  crc = static_cast<uint32_t>(value);
  return request_ok(("CRC of " + block_name(block)).c_str(), status, &einfo);
}

// The shadow blocks hold the device's configuration and censorship words: "all" leaves them
// alone, and only "shadow" or their numbers erase them.
bool Session::erase(const Command& c) {
  if (!ensure_detected()) return false;
  std::vector<BlockRef> chosen;
  for (const BlockRef& b : _blocks) {
    if ((c.erase_all && !b.shadow) || (c.erase_shadow && b.shadow)) chosen.push_back(b);
  }
  if (c.erase_shadow && std::none_of(_blocks.begin(), _blocks.end(), [](const BlockRef& b) { return b.shadow; })) {
    return fail(sim::format("erase: %s has no shadow block", _options.chip.c_str()));
  }
  for (uint32_t n : c.blocks) {
    if (n >= _blocks.size()) {
      return fail(sim::format("erase: there is no block #%u; the blocks are #0 to #%zu (see flashhost info)", n,
                              _blocks.size() - 1));
    }
    const bool again = std::any_of(chosen.begin(), chosen.end(), [n](const BlockRef& b) { return b.number == n; });
    if (!again) chosen.push_back(_blocks[n]);
  }
  uint64_t total = 0;
  for (const BlockRef& b : chosen) total += b.size;
  Progress progress(*this, "erase", total);
  // The driver takes the agent's word for the erase; the host reads the block to be sure.
  for (const BlockRef& b : chosen) {
    if (!erase_block(b) || !require_erased("erase", b.address, b.size, " after the erase of " + block_name(b))) {
      return false;
    }
    progress.add(b.size);
    say("erase: " + block_name(b) + " erased\n");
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

bool Session::plan(const Command& c, const Image& image, uint32_t limit, ProgramPlan& plan) {
  plan = plan_program(_blocks, image, limit);
  if (!plan.outside) return true;
  return fail(sim::format("%s: 0x%08llx is outside the flash of %s (see flashhost info)", c.file.c_str(),
                          u64(*plan.outside), _options.chip.c_str()));
}

// The host reads the target itself, a block at a time: banks and shadow blocks are separate
// memories, and what lies between them is none.
bool Session::read_flash(const char* what, uint64_t address, uint64_t length, std::vector<uint8_t>& bytes,
                         Progress* progress) {
  bytes.clear();
  const uint64_t end = address + length;
  for (uint64_t at = address; at < end;) {
    const BlockRef* block = block_at(_blocks, at);
    if (block == nullptr) {
      uint64_t next = end;
      for (const BlockRef& b : _blocks) {
        if (b.address > at && b.address < next) next = b.address;
      }
      return fail(sim::format("%s: no flash at 0x%08llx-0x%08llx", what, u64(at), u64(next - 1)));
    }
    const uint64_t stop = std::min({end, block->address + block->size, at + sim::max_transfer_bytes});
    std::vector<uint8_t> piece;
    const sim::HostStatus s = _target->read_bytes(at, static_cast<uint32_t>(stop - at), piece);
    if (!s.ok()) return fail(sim::format("%s: %s", what, s.text.c_str()));
    bytes.insert(bytes.end(), piece.begin(), piece.end());
    if (progress != nullptr) progress->add(piece.size());
    at = stop;
  }
  return true;
}

bool Session::require_erased(const char* what, uint64_t address, uint64_t length, const std::string& advice) {
  std::vector<uint8_t> bytes;
  if (!read_flash(what, address, length, bytes)) return false;
  const auto dirty = std::find_if(bytes.begin(), bytes.end(), [](uint8_t b) { return b != erased; });
  if (dirty == bytes.end()) return true;
  return fail(sim::format("%s: 0x%08llx is not erased (it holds 0x%02x)%s", what,
                          u64(address + static_cast<uint64_t>(dirty - bytes.begin())), *dirty, advice.c_str()));
}

// Programming over data that is not erased would AND the two and still succeed.
bool Session::check_erased(const ProgramPlan& plan) {
  for (const ProgramChunk& chunk : plan.chunks) {
    const std::string advice = "; erase " + block_name(chunk.block) + " first";
    if (!require_erased("program", chunk.address, chunk.bytes.size(), advice)) return false;
  }
  return true;
}

bool Session::compare_flash(const char* what, uint64_t address, std::span<const uint8_t> expected) {
  std::vector<uint8_t> bytes;
  if (!read_flash(what, address, expected.size(), bytes)) return false;
  const auto differ = std::mismatch(bytes.begin(), bytes.end(), expected.begin());
  if (differ.first == bytes.end()) return true;
  return fail(sim::format("%s: 0x%08llx holds 0x%02x, not 0x%02x", what,
                          u64(address + static_cast<uint64_t>(differ.first - bytes.begin())), *differ.first,
                          *differ.second));
}

// A block the image fills is checked by the driver's CRC (read back only to name the first
// difference); the rest of the image is read back.
bool Session::check_programmed(const Image& image, const ProgramPlan& plan) {
  std::vector<uint32_t> whole;
  for (const BlockRef& b : touched_blocks(plan.chunks)) {
    std::vector<uint8_t> contents(b.size, erased);
    if (!overlay(b, image, contents)) continue;
    whole.push_back(b.number);
    uint32_t crc = 0;
    if (!block_crc(b, crc)) return false;
    if (crc == gen_crc32(contents.data(), contents.size())) continue;
    if (!compare_flash("program", b.address, contents)) return false;
    return fail(sim::format("program: the driver gives %s the CRC 0x%08x, not that of the image", block_name(b).c_str(),
                            crc));
  }
  for (const ProgramChunk& chunk : plan.chunks) {
    if (std::find(whole.begin(), whole.end(), chunk.block.number) != whole.end()) continue;
    if (!compare_flash("program", chunk.address, chunk.bytes)) return false;
  }
  return true;
}

bool Session::program(const Command& c) {
  Image image;
  ProgramPlan chunks;
  if (!load_image(c, image) || !ensure_detected() || !plan(c, image, program_chunk, chunks)) return false;
  if (!check_erased(chunks)) return false;
  Progress progress(*this, "program", image.size());
  for (const ProgramChunk& chunk : chunks.chunks) {
    // The host stages the data in target RAM itself; the driver's agent copies it from there.
    const sim::HostStatus staged = _target->write_bytes(staging, chunk.bytes, false);
    if (!staged.ok()) return fail("staging the data: " + staged.text);
    _host->set_touched(chunk.block.bank, {chunk.block.block});
    const uint64_t end = uint64_t{staging} + chunk.bytes.size();
    FlashDriverEinfo einfo;
    ZPXError status;
    _endpoint->send_copy_to_flash(DebuggerHost::bank_handle(chunk.block.bank), static_cast<int32_t>(chunk.block.block),
                                  to_gadr(staging), to_gadr(end), to_gadr(chunk.address), true, &einfo, nullptr,
                                  &status);
    const std::string what =
        sim::format("program of 0x%08x-0x%08llx", chunk.address, u64(chunk.address + chunk.bytes.size() - 1));
    if (!request_ok(what.c_str(), status, &einfo)) return false;
    _programmed += chunk.bytes.size();
    progress.add(chunk.bytes.size());
  }
  return check_programmed(image, chunks);
}

// Each touched block's CRC must be that of the file's bytes where the file has them and of
// the flash's own bytes elsewhere: a file need not cover whole blocks.
bool Session::verify(const Command& c) {
  Image image;
  ProgramPlan chunks;
  if (!load_image(c, image) || !ensure_detected() || !plan(c, image, UINT32_MAX, chunks)) return false;
  const std::vector<BlockRef> blocks = touched_blocks(chunks.chunks);
  uint64_t total = 0;
  for (const BlockRef& b : blocks) total += b.size;
  bool same = true;
  Progress progress(*this, "verify", total);
  for (const BlockRef& b : blocks) {
    std::vector<uint8_t> contents;
    uint32_t crc = 0;
    if (!read_flash("verify", b.address, b.size, contents) || !block_crc(b, crc)) return false;
    overlay(b, image, contents);
    const uint32_t expected = gen_crc32(contents.data(), contents.size());
    if (crc != expected) {
      same = fail(sim::format("verify: %s has CRC 0x%08x, the file gives 0x%08x", block_name(b).c_str(), crc,
                              expected));
    }
    progress.add(b.size);
  }
  if (same) say(sim::format("verify: %s matches %s\n", c.file.c_str(), count_of(blocks.size(), "block").c_str()));
  return same;
}

bool Session::blank_check() {
  if (!ensure_detected()) return false;
  bool blank = true;
  uint64_t total = 0;
  for (const BlockRef& b : _blocks) total += b.size;
  Progress progress(*this, "blank-check", total);
  for (const BlockRef& b : _blocks) {
    uint32_t crc = 0;
    if (!block_crc(b, crc)) return false;
    if (crc != erased_crc(b.size)) blank = fail("blank-check: " + block_name(b) + " is not erased");
    progress.add(b.size);
  }
  if (blank) say(sim::format("blank-check: %s erased\n", count_of(_blocks.size(), "block").c_str()));
  return blank;
}

// The driver does not read; the host, being the debugger, reads the target itself. The file
// is written only once everything was read.
bool Session::read(const Command& c) {
  if (!ensure_detected()) return false;
  std::vector<uint8_t> bytes;
  Progress progress(*this, "read", c.length);
  if (!read_flash("read", *c.address, c.length, bytes, &progress)) return false;
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (std::string error = write_file_atomically(c.file, data); !error.empty()) return fail(error);
  say(sim::format("read: %s from 0x%08x into %s\n", count_of(c.length, "byte").c_str(), *c.address, c.file.c_str()));
  return true;
}

}  // namespace flashhost
