// Test-only views of the router proxy's state and the process-wide request cookie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy_client.h"

// Gives tests a direct view of a proxy's private fields, plus a few setters that put it in a
// chosen state without a router. A test sets the launch permission or queues a factory first,
// drives the proxy, then reads back how routing numbers were dealt out. Pointers returned are the
// proxy's own, not copies.
struct ServiceRouterProxyTestAccess {
  static bool launchedByRouter(const ServiceRouter_Proxy& p) { return p._launched_by_router; }
  static int32_t routerPort(const ServiceRouter_Proxy& p) { return p._router_port; }
  static const char* routerHost(const ServiceRouter_Proxy& p) { return p._router_host; }
  static bool isPrivate(const ServiceRouter_Proxy& p) { return p._private; }
  static bool newRouter(const ServiceRouter_Proxy& p) { return p._new_router; }
  static bool logFullMessage(const ServiceRouter_Proxy& p) { return p._log_full_message; }
  static const char* routerLogPath(const ServiceRouter_Proxy& p) { return p._router_log_path; }
  static const char* debugPlugin(const ServiceRouter_Proxy& p) { return p._debug_plugin; }
  static bool stopDebug(const ServiceRouter_Proxy& p) { return p._stop_debug; }
  static int32_t clientStartCookie(const ServiceRouter_Proxy& p) { return p._client_start_cookie; }
  static std::vector<std::string> debugFormat(const ServiceRouter_Proxy& p) {
    std::vector<std::string> words;
    for (int32_t i = 0; i < p._debug_format_count; ++i) words.emplace_back(p._debug_format[i]);
    return words;
  }
  static void setMayLaunch(ServiceRouter_Proxy& p, bool may) { p._may_launch = may; }
  /// Makes command the router child the proxy waits for when destroyed (the proxy owns it).
  static void setRouterProcess(ServiceRouter_Proxy& p, UTCommand* command) { p._router_process = command; }
  static std::string pendingEnv(const ServiceRouter_Proxy& p, const char* name) {
    const auto found = p._pending_env.find(SharedString(name));
    return found == p._pending_env.end() ? "<none>" : found->second.c_str();
  }
  /// The factory serving rn, or null.
  static ServiceFactory* serviceOf(const ServiceRouter_Proxy& p, int32_t rn) {
    // Looks up with find because indexing the map would add an entry for an unknown number.
    const auto found = p._rn_services->find(rn);
    return found == p._rn_services->end() ? nullptr : found->second;
  }
  // Copies the numbers in list order, which is the order onRNBlockReservedEvent put them aside.
  static std::vector<int32_t> spareRNs(const ServiceRouter_Proxy& p) {
    std::vector<int32_t> rns;
    for (LinkedListNode* n = p._spare_rns->head(); n != nullptr; n = n->next) {
      rns.push_back(LinkedList<int32_t>::valueOf(n));
    }
    return rns;
  }
  // Queues the factory at the tail as registerServices does, but sends nothing; reserved numbers
  // go to the head first.
  static void awaitRN(ServiceRouter_Proxy& p, ServiceFactory* factory) {
    p._services_awaiting_rn.pushBack(factory);
  }
};
