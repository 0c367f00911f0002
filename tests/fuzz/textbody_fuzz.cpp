// The text body readers over a received packet: the input's first byte counts the reader
// calls (low six bits), the next bytes choose them, and the rest is the body a peer sent.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "shared/zpx_transport/zpx_packet.h"
#include "shared/zpx_transport/zpx_textbody.h"

namespace {

// The top three bits of an op byte index this table and the low five choose the call. For example
// 0x6E gives index 3, "count", and op 14, which enters the struct of that name.
constexpr const char* kNames[] = {"", "a", "name", "count", "list", "value", "x", "id"};
static_assert(sizeof kNames / sizeof kNames[0] == 8, "three bits choose a name");

// The levels entered so far; each is left as it was entered, as a caller would.
struct Level {
  // What the enter call stored through its out parameter, handed back unchanged to the matching
  // leave call.
  const char* saved;
  bool array;
};

// A null name picks the bare form of the call. The level is pushed whatever the reader made of the
// body, so every enter gets its leave, even when nothing was there to enter.
void enter(ZPXReceivedMessage& m, std::vector<Level>& levels, bool array, const char* name) {
  const char* saved = nullptr;
  if (array) {
    if (name == nullptr) m.asciiEnterBareArray(&saved); else m.asciiEnterArray(&saved, name);
  } else {
    if (name == nullptr) m.asciiEnterBareStruct(&saved); else m.asciiEnterStruct(&saved, name);
  }
  levels.push_back({saved, array});
}

// Levels come off innermost first, and the array flag picks the leave call that matches the enter.
// With none open this does nothing, so op 18 may come at any point.
void leave(ZPXReceivedMessage& m, std::vector<Level>& levels) {
  if (levels.empty()) return;
  const Level level = levels.back();
  levels.pop_back();
  if (level.array) m.asciiLeaveArray(level.saved); else m.asciiLeaveStruct(level.saved);
}

// Ops 20 to 31 fall to the default and make no reader call.
void run(ZPXReceivedMessage& m, uint8_t op, std::vector<Level>& levels) {
  const char* name = kNames[op >> 5];
  // Ops that yield no word leave length 0 and word null, and touch at the end gets them like that.
  int32_t length = 0;
  const char* field = nullptr;
  const char* word = nullptr;
  switch (op & 0x1f) {
    case 0: m.asciiFindField(name); break;
    case 1: m.asciiGetNum(name); break;
    case 2: m.asciiGetLnum(name); break;
    case 3: ktxfuzz::consume(m.asciiGetStr(name)); break;
    case 4: word = m.asciiGetWord(name, &length); break;
    case 5: word = m.asciiGetQuotedRaw(name, &length); break;
    case 6: m.asciiParseNum(); break;
    case 7: m.asciiParseLnum(); break;
    case 8: ktxfuzz::consume(m.asciiParseStr()); break;
    case 9: word = m.asciiNextWord(&length); break;
    case 10: word = m.asciiFirstWord(&length); break;
    case 11: word = m.asciiNextQuotedRaw(&length); break;
    case 12: m.asciiNextField(&field); break;
    case 13: m.asciiNextValue(); break;
    case 14: enter(m, levels, false, name); break;
    case 15: enter(m, levels, false, nullptr); break;
    case 16: enter(m, levels, true, name); break;
    case 17: enter(m, levels, true, nullptr); break;
    case 18: leave(m, levels); break;
    case 19: m.asciiSkipValue(m.getCursor()); break;
    default: break;
  }
  ktxfuzz::touch(word, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ktxfuzz::Script script = ktxfuzz::split_script(data, size, 1);
  const std::vector<uint8_t> packet =
      ktxfuzz::packet_around(script.rest, script.rest_size, ZPX_TYPE_TEXT, 0);
  ZPXReceivedMessage message(packet.data(), ZPX_HEADER_LENGTH,
                             static_cast<int32_t>(script.rest_size));
  std::vector<Level> levels;
  // All calls share one message, so each starts from the state the previous ones left.
  for (size_t i = 0; i < script.count; ++i) run(message, script.calls[i], levels);
  while (!levels.empty()) leave(message, levels);
  return 0;
}
