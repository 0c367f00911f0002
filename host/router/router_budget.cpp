// svc_router's memory budget: what the plugins' queues and settings hold together is kept
// under one limit, since a limit per connection still lets many connections exhaust memory.
// Over it, the plugin holding the most is dropped.
#include <cstdint>

#include "router.h"
#include "shared/genout.h"

int64_t Router::heldBy(const RouterPlugin& plugin) {
  return plugin.transport->getQueueBytes() + plugin.setting_bytes;
}

void Router::enforceBudget(int32_t reading) {
  for (;;) {
    int64_t total = 0;
    RouterPlugin* largest = nullptr;
    for (auto& [id, plugin] : _plugins) {
      if (plugin.dropped) continue;
      total += heldBy(plugin);
      // A read may grow the reader's queues to twice their size while the old ones are
      // still held; that room is kept free before the read, not found missing after it.
      if (id == reading) total += 2 * plugin.transport->getQueueBytes();
      if (largest == nullptr || heldBy(plugin) > heldBy(*largest)) largest = &plugin;
    }
    if (total <= _options.budget_bytes || largest == nullptr) return;
    gen_warning("dropping plugin %d, which holds %lld of the %lld bytes that all plugins hold "
                "(budget %lld)\n",
                largest->id, static_cast<long long>(heldBy(*largest)),
                static_cast<long long>(total), static_cast<long long>(_options.budget_bytes));
    // The plugin is let go after the turn; its queues go now, its settings with it.
    largest->dropped = true;
    largest->transport->close();
    dropSettingsOf(largest->id);
  }
}
