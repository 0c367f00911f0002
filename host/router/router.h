// svc_router: the service router that brokers connections between tool processes
// (plugins). It listens on 127.0.0.1, records its port in the rendezvous file of its zone,
// speaks the ServiceRouter interface as the router's side to every plugin, hands out plugin
// ids and routing numbers, routes the packets of service connections between plugins by
// routing number, launches and connects plugins, and forwards named-value queries. One
// thread, the library's event loop and socket transport; nothing a plugin asks for waits in
// the loop, and what all plugins make it hold stays within one memory budget.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy_plugin.h"
#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"
#include "shared/libcxxutil/ut_idle.h"
#include "shared/zpx_transport/zpx_specclass.h"
#include "shared/zpx_transport/zpx_transport.h"

class Router;
class RouterConnect;
class UTCommand;

/// The initial size of each plugin connection's queues.
inline constexpr int32_t kRouterQueueBytes = 0x8000;
/// The default budget of queued input and output of all plugins together.
inline constexpr int64_t kRouterDefaultBudget = int64_t{512} << 20;

/// What the router is started with.
struct RouterOptions {
  /// The port to listen on; 0: one the system gives.
  int32_t port = 0;
  /// The zone of the rendezvous file; empty: none.
  std::string zone;
  /// Message traces of every plugin connection to the standard error stream.
  bool trace = false;
  /// Bytes that the plugins' queues and settings may hold together.
  int64_t budget_bytes = kRouterDefaultBudget;
};

/// Fills options from svc_router's command line; false, with the usage on the standard error
/// stream, for an unknown option or a bad value.
bool router_parse_options(int argc, char** argv, RouterOptions& options);

/// The router's side of one plugin's connection.
class RouterEndpoint : public ZPXSpecClass {
 public:
  RouterEndpoint(Router* router, int32_t pluginId);

  int32_t defaultLocalRN() override { return 1; }
  int32_t defaultRemoteRN() override { return 2; }
  void handleBinary(ZPXReceivedMessage* message, ZPXMessage* reply, int32_t id) override;

  /// Sends event index with its fields, queued.
  void sendEvent(int32_t index, std::initializer_list<SRArg> args);
  int32_t pluginId() const { return _plugin_id; }

 protected:
  ~RouterEndpoint() override;

 private:
  Router* _router;
  int32_t _plugin_id;
};

/// One connected plugin.
struct RouterPlugin {
  int32_t id = -1;
  int32_t pid = 0;
  RouterEndpoint* endpoint = nullptr;
  ZPXTransport* transport = nullptr;
  ZPXSocketListener* listener = nullptr;
  bool identified = false;
  bool closing = false;
  /// Closed for holding the most of an exhausted budget; let go at the end of the turn.
  bool dropped = false;
  /// Bytes of the environment settings this plugin made.
  int64_t setting_bytes = 0;
  bool persistent = false;
  std::string exec;
  std::string working_dir;
  /// The request cookie of a plugin connect that brought it, answered once identified.
  int32_t connect_cookie = 0;
  int32_t connect_requester = -1;
};

/// A service connection between two plugins: requester's local RN, provider's service RN.
struct RouterRoute {
  int32_t requester;
  int32_t localRN;
  int32_t provider;
  int32_t serviceRN;
  std::string serviceName;
  int32_t cookie;
  bool accepted;
};

/// A plugin the router started, until it reports itself with its start cookie.
struct RouterLaunch {
  int32_t requester;
  int32_t cookie;
  UTCommand* command;
};

/// An environment setting for launched plugins, owned by the plugin that made it last.
struct RouterSetting {
  int32_t owner;
  std::string value;
};

/// Keeps the log of plugin requests to a steady rate: a burst, then a few lines a second, and
/// a count of the lines left out.
class RouterLogLimit {
 public:
  /// True when a line may be written at now_ms.
  bool admit(uint64_t now_ms);
  /// Lines refused since the last one admitted; reading clears it.
  uint64_t takeSuppressed();

 private:
  double _tokens = -1;
  uint64_t _last_ms = 0;
  uint64_t _suppressed = 0;
};

class Router {
 public:
  explicit Router(const RouterOptions& options);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  /// Listens, writes the rendezvous file and announces the port on the standard output.
  bool start();
  /// Listens on the options' port of 127.0.0.1 with a backlog for many plugins; the port is
  /// port() afterwards.
  bool listenForPlugins(ZPXError& error);
  /// Serves until asked to stop (ShutdownNow, SIGTERM, SIGINT).
  void run();
  /// Ends run after the current turn.
  void stop() { _stopping = true; }
  int32_t port() const { return _port; }

  // ---- Plugins (router_plugins.cpp) ----

  /// Takes a connected socket as a new plugin (refused unless its peer is this user).
  void acceptPlugin(int socket);
  /// Starts a plugin connection on transport; its id.
  int32_t addPlugin(ZPXTransport* transport, int32_t pid);
  RouterPlugin* findPlugin(int32_t id);
  /// The plugin owning a routing number, or null.
  ZPXTransport* transportOwning(int32_t rn);
  /// Called by each plugin's endpoint for every request.
  void onRequest(RouterEndpoint* endpoint, int32_t id, const SRReceived& values,
                 ZPXMessage* reply);
  /// What a turn does after its wait: plugins identified, launches and connects reaped,
  /// plugins that are gone let go.
  void housekeep();

  // ---- Budget (router_budget.cpp) ----

  /// Bytes a plugin holds: its queues and its settings.
  static int64_t heldBy(const RouterPlugin& plugin);
  /// While the plugins hold more than the budget, drops the one holding the most; with the
  /// id of a plugin about to be read, room for its queues to grow counts too.
  void enforceBudget(int32_t reading = -1);

  // ---- Plugin connects (router_connect.cpp) ----

  /// Ends a connect that finished with code (0: connected).
  void finishConnect(RouterConnect& connect, int code);

 private:
  friend class RouterListenListener;

  void turn();
  bool claimRendezvous();
  void releaseRendezvous();
  bool hasPendingOutput() const;
  void identifyPlugins();
  void removeDeadPlugins();
  void removePlugin(RouterPlugin& plugin);
  void dropRoutesOf(int32_t pluginId);
  void releaseRNsOf(int32_t pluginId);
  int32_t reserveRN(int32_t owner);
  void shutdownAll();

  // ---- Requests (router_requests.cpp) ----

  void registerServices(RouterPlugin& plugin, const ServiceRouterStringArray& names);
  void requestConnection(RouterPlugin& plugin, const SRReceived& v);
  void connectionAccepted(RouterPlugin& plugin, int32_t serviceRN, int32_t remoteRN, bool accept);
  void dropConnection(RouterPlugin& plugin, int32_t localRN, int32_t serviceRN);
  void requestValue(RouterPlugin& plugin, int32_t target, const char* name);
  void answerValue(int32_t requester, int32_t pluginId, const char* name, const char* value);
  void pluginIdForService(RouterPlugin& plugin, int32_t cookie, const char* serviceName);
  void connectedPluginInfo(ZPXMessage* reply);
  void persistentServices(ZPXMessage* reply);
  void environmentVariable(const char* name, ZPXMessage* reply);
  void shutdownNow(RouterPlugin& plugin, const char* message);
  void logRequest(const RouterPlugin& plugin, int32_t id, const SRReceived& values);

  // ---- Launches (router_launch.cpp) ----

  void launchPlugin(RouterPlugin& plugin, const ServiceRouterStringArray& argv, int32_t cookie,
                    const char* working_dir);
  void pluginStarted(RouterPlugin& plugin, int32_t startCookie, bool success, const char* error);
  void reapLaunches();

  // ---- Plugin connects (router_connect.cpp) ----

  void connectPlugin(RouterPlugin& plugin, const char* host, int32_t port, int32_t cookie);
  void reapConnects();
  void dropConnects();

  // ---- Settings (router_requests.cpp) ----

  void setEnvironment(RouterPlugin& plugin, const char* name, const char* value);
  void dropSettingsOf(int32_t pluginId);
  void answerLaunch(int32_t requester, int32_t cookie, int32_t pluginId, const char* errors);

  RouterOptions _options;
  int32_t _port = 0;
  int _listen_socket = -1;
  SocketListener* _listen_listener = nullptr;
  ObjectListener* _signal_listener = nullptr;
  RouterPortFile* _port_file = nullptr;
  bool _stopping = false;
  int32_t _next_plugin_id = 1;
  int32_t _next_rn = 16;
  int32_t _next_start_cookie = 1;
  std::map<int32_t, RouterPlugin> _plugins;
  /// Routing number -> the plugin it belongs to.
  std::map<int32_t, int32_t> _rn_owners;
  /// Service name -> (plugin, routing number), in registration order per name.
  std::multimap<std::string, std::pair<int32_t, int32_t>> _services;
  std::vector<RouterRoute> _routes;
  /// Start cookie -> the launch that handed it out.
  std::map<int32_t, RouterLaunch> _launches;
  /// Plugin connects under way.
  std::vector<RouterConnect*> _connects;
  std::map<std::string, RouterSetting> _environment;
  RouterLogLimit _log_limit;
  ZPXForwardingResolver* _resolver = nullptr;
  ZPXLog* _trace = nullptr;
};
