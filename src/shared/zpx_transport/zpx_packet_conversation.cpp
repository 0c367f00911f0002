// The process-wide conversation stack from which new packets take origin and depth.
#include <cstdint>

#include "shared/zpx_transport/zpx_packet.h"
#include "shared/zpx_transport/zpx_packet_testing.h"

namespace {

// Keeps a stack of conversation records and a fallback record that stands in while the stack is
// empty. A push splits a 32-bit origin into two ids and reuses a spare record before allocating; a
// pop moves the record to the spare list, so memory is returned only by zpx_free_conversations.
// Pointers handed out refer to these live records, not to copies.
struct ConversationState {
  ZPXConversationContext* top;
  ZPXConversationContext* spare;
  ZPXConversationContext fallback;
  uint16_t counter;
};

constinit ConversationState state{};

void free_chain(ZPXConversationContext*& head) {
  while (head != nullptr) {
    ZPXConversationContext* next = head->link;
    delete head;
    head = next;
  }
}

}  // namespace

ZPXConversationContext* zpx_new_conversation() {
  if (state.top != nullptr) return state.top;
  ++state.counter;
  // After 65535 the counter wraps to 0, the value pop and free leave in the fallback when no
  // conversation is open, so 0 is skipped.
  if (state.counter == 0) state.counter = 1;
  state.fallback.conversationId = state.counter;
  return &state.fallback;
}

ZPXConversationContext* zpx_current_conversation() {
  return state.top != nullptr ? state.top : &state.fallback;
}

void zpx_push_conversation(int32_t origin, int32_t depth, int32_t flags) {
  ZPXConversationContext* context = state.spare;
  if (context != nullptr) {
    state.spare = context->link;
  } else {
    context = new ZPXConversationContext{};
  }
  const auto word = static_cast<uint32_t>(origin);
  // 0x00050007 gives originId 5 and conversationId 7, which zpx_conversation_origin joins back.
  context->originId = static_cast<uint16_t>(word >> 16);
  context->conversationId = static_cast<uint16_t>(word);
  context->depth = depth;
  context->flags = flags;
  context->link = state.top;
  state.top = context;
}

void zpx_pop_conversation() {
  ZPXConversationContext* context = state.top;
  if (context == nullptr) return;
  state.top = context->link;
  context->link = state.spare;
  state.spare = context;
  if (state.top == nullptr) state.fallback.conversationId = 0;
}

bool zpx_conversation_stack_empty() { return state.top == nullptr; }

void zpx_set_origin_id(uint16_t id) { state.fallback.originId = id; }

void zpx_free_conversations() {
  free_chain(state.top);
  free_chain(state.spare);
  state.fallback.conversationId = 0;
}

int32_t zpx_conversation_origin(const ZPXConversationContext* context) {
  // Widened to unsigned first, since an originId of 0x8000 or more shifted as an int would reach
  // the sign bit.
  return static_cast<int32_t>(uint32_t{context->originId} << 16 | context->conversationId);
}

void zpx_reset_conversations_for_testing() {
  zpx_free_conversations();
  state.fallback = ZPXConversationContext{};
  state.counter = 0;
}

int32_t zpx_spare_conversations_for_testing() {
  int32_t count = 0;
  for (const ZPXConversationContext* c = state.spare; c != nullptr; c = c->link) ++count;
  return count;
}
