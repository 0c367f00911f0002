// The tagged binary body readers over a received packet. The input's first byte counts the
// reader calls (low six bits) and sets the low-word-first flag (bit 6); each call takes two
// bytes, the reader and its argument (tag, element size, count); the rest is the body.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "shared/zpx_transport/zpx_bmsg.h"
#include "shared/zpx_transport/zpx_packet.h"

namespace {

// Turns the input into a packet and a short script of reader calls, then runs the script against
// one ZPXReceivedMessage. decode unpacks each pair of bytes and run dispatches it. Structs and
// arrays that are entered go on a stack of levels with the value the reader saved, so they are
// left in reverse order, and those still open at the end are left too.
struct Level {
  int64_t saved;
  bool array;
};

// The low four bits of reader choose the call; its top bit selects the untagged form when
// entering.
struct Call {
  uint8_t reader;
  int32_t tag;
  int32_t size;
  int32_t count;
};

// Tags run from -1 to 6, sizes are 1, 2, 4 or 8, and counts run from 0 to 7. Argument 0x5A gives
// tag 1, size 8 and count 2.
Call decode(uint8_t reader, uint8_t argument) {
  return {reader, static_cast<int32_t>(argument & 7) - 1, 1 << ((argument >> 3) & 3),
          argument >> 5};
}

void enter(ZPXReceivedMessage& m, std::vector<Level>& levels, const Call& c, bool array) {
  int64_t saved = 0;
  const bool untagged = c.reader & 0x80;
  if (array) {
    if (untagged) m.enterUntaggedArray(&saved); else m.enterArray(&saved, c.tag);
  } else {
    if (untagged) m.enterUntaggedStruct(&saved); else m.enterStruct(&saved, c.tag);
  }
  // Pushed whether or not the reader found the struct or array, so a later leave also runs after a
  // failed enter.
  levels.push_back({saved, array});
}

void leave(ZPXReceivedMessage& m, std::vector<Level>& levels) {
  // A script may leave more often than it entered; the surplus calls do nothing.
  if (levels.empty()) return;
  const Level level = levels.back();
  levels.pop_back();
  if (level.array) m.leaveArray(level.saved); else m.leaveStruct(level.saved);
}

void run(ZPXReceivedMessage& m, const Call& c, std::vector<Level>& levels) {
  // The largest request is 7 elements of 8 bytes, 56 in all, which fits in these 64.
  uint8_t elements[8 * 8] = {};
  int32_t count = 0;
  switch (c.reader & 0x0f) {
    case 0: m.findTag(c.tag); break;
    case 1: m.skipField(c.tag); break;
    case 2: ktxfuzz::consume(m.getString(c.tag)); break;
    case 3: m.getBytes(c.tag); break;
    case 4: m.getU8(c.tag); break;
    case 5: m.getU16(c.tag); break;
    case 6: m.getU32(c.tag); break;
    case 7: m.getU64(c.tag); break;
    case 8: m.getFloat(c.tag); break;
    case 9: m.getDouble(c.tag); break;
    case 10: enter(m, levels, c, false); break;
    case 11: enter(m, levels, c, true); break;
    case 12: leave(m, levels); break;
    case 13: m.getFixedArray(c.tag, elements, c.count, c.size); break;
    case 14: {
      void* array = m.getDynamicArray(c.tag, &count, c.size);
      // Reads the whole returned array, so a count larger than the allocation shows up under a
      // memory checker.
      ktxfuzz::touch(array, int64_t{count} * c.size);
      gen_free_hook(array);
      break;
    }
    default: break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ktxfuzz::Script script = ktxfuzz::split_script(data, size, 2);
  const int32_t flags = script.flag ? ZPX_FLAG_LOW_WORD_FIRST : 0;
  const std::vector<uint8_t> packet =
      ktxfuzz::packet_around(script.rest, script.rest_size, ZPX_TYPE_BINARY, flags);
  ZPXReceivedMessage message(packet.data(), ZPX_HEADER_LENGTH,
                             static_cast<int32_t>(script.rest_size));
  std::vector<Level> levels;
  for (size_t i = 0; i < script.count; ++i) {
    run(message, decode(script.calls[2 * i], script.calls[2 * i + 1]), levels);
  }
  while (!levels.empty()) leave(message, levels);
  return 0;
}
