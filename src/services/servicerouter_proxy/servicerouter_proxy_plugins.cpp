// Plugins, names and values: launching and connecting plugins through the router, finding
// the plugin of a service, named values of other plugins and of this one, paths resolved as
// another plugin sees them, processes started for the router, and the trace log forwarded
// to the router.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plat_fs.h"
#include "services/servicerouter_proxy/servicerouter_proxy_client.h"
#include "shared/indgen.h"
#include "shared/indgeninit.h"
#include "shared/indgensys.h"
#include "shared/libcxxutil/ut_system.h"

namespace {

// A valid StartPlugin carries the program and at least six further arguments.
constexpr int32_t kMinStartArguments = 7;

// Environment changes for the scope of one launch; restored newest first, so a name set
// twice ends with the value it had before the first change.
class ScopedEnvironment {
 public:
  // Reads the array as alternating names and values: with count 4, the pairs start at indexes 0
  // and 2. An odd count or a null array changes nothing at all, and a pair whose name is null or
  // empty is skipped without stopping the rest.
  explicit ScopedEnvironment(const ServiceRouterStringArray& pairs) {
    if (pairs.count % 2 != 0 || pairs.data == nullptr) return;
    for (int32_t i = 0; i + 1 < pairs.count; i += 2) {
      const char* name = pairs.data[i];
      if (name == nullptr || *name == '\0') continue;
      // The old value has to be copied before the next line overwrites it, otherwise the
      // destructor would put the new value back. A name that occurs twice gets two entries, the
      // second holding the first pair's value.
      _saved.push_back({gen_strdup(name), gen_strdup(gen_getenv(name, nullptr))});
      gen_setenv(name, pairs.data[i + 1]);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = _saved.rbegin(); it != _saved.rend(); ++it) {
      gen_setenv(it->name, it->value);
      gen_free_hook(it->name);
      gen_free_hook(it->value);
    }
  }
  // A copy would hold the same raw pointers, so the strings would be restored and freed twice.
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  struct Saved {
    char* name;
    char* value;
  };
  std::vector<Saved> _saved;
};

// Moves a value out of the map: the entry goes away and the caller must release the returned text.
// Null can mean either that there was no entry or that the stored value itself was null.
template <typename Map>
char* take_value(Map& map, const PluginNameKey& key) {
  auto found = map.find(key);
  if (found == map.end()) return nullptr;
  // The map holds plain pointers, so erasing the entry does not free the text; the pointer only
  // has to be read before the iterator becomes invalid.
  char* value = found->second;
  map.erase(found);
  return value;
}

}  // namespace

// ---- Named values ----

NameValueResolver::NameValueResolver(const char* name, const char* value, bool enabled)
    : _enabled(enabled), _name(gen_strdup(name)), _value(gen_strdup(value)) {}

NameValueResolver::~NameValueResolver() {
  gen_free_hook(_name);
  gen_free_hook(_value);
}

const char* NameValueResolver::getName() { return _name; }

bool NameValueResolver::matches(const char* name) {
  return name != nullptr && _name != nullptr && std::strcmp(name, _name) == 0;
}

// The returned text still belongs to the resolver and must not be freed by the caller.
const char* NameValueResolver::getValue(const char* name) {
  return matches(name) ? _value : nullptr;
}

CwdNameValueResolver::CwdNameValueResolver() : NameValueResolver("cwd", nullptr, true) {
  // Read past the process-wide cache, which a library being loaded must not fill, and
  // without its fatal end for a directory that is gone.
  std::string cwd;
  if (plat::current_directory(cwd) == 0) _value = gen_strdup(cwd.c_str());
}

// If the constructor could not read the directory, the value is still null and is filled on the
// first matching request. Once set it is kept, so a later change of directory does not show in the
// answer.
const char* CwdNameValueResolver::getValue(const char* name) {
  if (!matches(name)) return nullptr;
  if (_value == nullptr) _value = gen_strdup(gen_getcwd());
  return _value;
}

// Orders by plugin id first and by the bytes of the name second, so (2, "z") comes before (3,
// "a"). A null name counts as an empty one, which makes the two the same key and keeps strcmp away
// from null.
bool PluginNameKey::operator<(const PluginNameKey& other) const {
  if (plugin_id != other.plugin_id) return plugin_id < other.plugin_id;
  const char* a = name.c_str() != nullptr ? name.c_str() : "";
  const char* b = other.name.c_str() != nullptr ? other.name.c_str() : "";
  return std::strcmp(a, b) < 0;
}

// Order of registration matters: when two resolvers share a name, the one nearer the end of the
// list answers in onForwardedRequestValueOfNameOnPlugin.
void ServiceRouter_Proxy::addNameValueResolver(NameValueResolver* resolver) {
  _resolvers.pushBack(resolver);
}

int32_t ServiceRouter_Proxy::numEnabledNameValueResolvers() const {
  int32_t count = 0;
  for (LinkedListNode* n = _resolvers.head(); n != nullptr; n = n->next) {
    count += LinkedList<NameValueResolver*>::valueOf(n)->isEnabled() ? 1 : 0;
  }
  return count;
}

// ---- Plugins ----

int32_t ServiceRouter_Proxy::launchPlugin(char** argv, int32_t count, RetryHandler* rt,
                                          bool client_start, char** errorText,
                                          const char* working_dir) {
  if (count <= 0 || argv == nullptr || argv[0] == nullptr || *argv[0] == '\0') return -1;
  if (!ensureConnected(rt)) return -1;
  // The cookie ties the answer to this request: onPluginConnectedEvent files the reply under it,
  // and waitForPluginConnected looks for that entry alone.
  const int32_t cookie = servicerouter_next_request_cookie();
  send_RequestPluginLaunch({count, argv}, cookie, client_start, working_dir, false, nullptr,
                           nullptr);
  return waitForPluginConnected(cookie, rt, errorText);
}

int32_t ServiceRouter_Proxy::launchPluginCommandLine(const char* commandLine, RetryHandler* rt,
                                                     bool client_start, char** errorText) {
  int32_t count = 0;
  char** argv = ut_split_command_line(commandLine, &count, false, true);
  const int32_t id = launchPlugin(argv, count, rt, client_start, errorText, nullptr);
  // The split arguments are borrowed by launchPlugin and can go only after it has returned.
  ut_free_argv(argv);
  return id;
}

int32_t ServiceRouter_Proxy::connectPlugin(const char* host, int32_t port, RetryHandler* rt,
                                           char** errorText) {
  const char* reason = nullptr;
  if (host == nullptr || *host == '\0') {
    reason = "Invalid host specified.";
  } else if (!ensureConnected(rt)) {
    reason = "Unable to connect to ServiceRouter.";
  }
  if (reason != nullptr) {
    // The literal is duplicated because the caller owns the error text, just as it does when the
    // text comes from a reply.
    if (errorText != nullptr) *errorText = gen_strdup(reason);
    return -1;
  }
  const int32_t cookie = servicerouter_next_request_cookie();
  sendRequestPluginConnect(host, port, cookie, false, nullptr, nullptr);
  return waitForPluginConnected(cookie, rt, errorText);
}

int32_t ServiceRouter_Proxy::waitForPluginConnected(int32_t cookie, RetryHandler* rt,
                                                    char** errorText) {
  // A wait that ends without a reply gives -1 and leaves *errorText as it was, so callers should
  // set it to null beforehand.
  if (!waitLoop(rt, true, [&] { return _plugin_connected_replies->count(cookie) != 0; })) {
    return -1;
  }
  auto found = _plugin_connected_replies->find(cookie);
  // The id and the text are taken out before the erase below, which invalidates the iterator. The
  // text is either handed to the caller or freed, so it has exactly one owner.
  const int32_t id = found->second.pluginID;
  if (errorText != nullptr) {
    *errorText = found->second.errors;
  } else {
    gen_free_hook(found->second.errors);
  }
  _plugin_connected_replies->erase(found);
  return id;
}

void ServiceRouter_Proxy::onPluginConnectedEvent(int32_t cookie, int32_t pluginID,
                                                 const char* errors) {
  // Indexing creates an empty entry for a new cookie. If the cookie already has a reply, its text
  // is freed and the newer event replaces it. The text is copied because the event's own strings
  // are released once its handler is done.
  PluginConnectedReply& reply = (*_plugin_connected_replies)[cookie];
  gen_free_hook(reply.errors);
  reply = {pluginID, gen_strdup(errors)};
}

int32_t ServiceRouter_Proxy::getPluginIdForService(const char* serviceName,
                                                   const char* working_dir, RetryHandler* rt,
                                                   bool startup_if_not_running, bool* found) {
  const int32_t cookie = servicerouter_next_request_cookie();
  if (!ensureConnected(rt)) return 0;
  sendRequestPluginIdForService(cookie, serviceName, working_dir, startup_if_not_running, false,
                                rt, nullptr);
  // The reply is owned here, so its fields are copied out before it is deleted. Without a reply
  // the result is -1 and *found is false.
  PluginIdForServiceReply* reply = waitForPluginIdForService(cookie, rt);
  if (reply == nullptr) {
    if (found != nullptr) *found = false;
    return -1;
  }
  if (found != nullptr) *found = reply->found;
  const int32_t id = reply->plugin_id;
  delete reply;
  return id;
}

// Takes the reply out of the map and passes ownership to the caller, who must delete it; null when
// the wait ends without one.
PluginIdForServiceReply* ServiceRouter_Proxy::waitForPluginIdForService(int32_t cookie,
                                                                        RetryHandler* rt) {
  if (!waitLoop(rt, true, [&] { return _plugin_id_replies->count(cookie) != 0; })) {
    return nullptr;
  }
  auto found = _plugin_id_replies->find(cookie);
  PluginIdForServiceReply* reply = found->second;
  _plugin_id_replies->erase(found);
  return reply;
}

void ServiceRouter_Proxy::onPluginIdForServiceReplyEvent(int32_t cookie,
                                                         const char* service_name,
                                                         int32_t plugin_id, bool found) {
  // The reference is to the map's own slot, null for a new cookie, so the delete is harmless then
  // and drops the earlier reply when a cookie is answered twice.
  PluginIdForServiceReply*& reply = (*_plugin_id_replies)[cookie];
  delete reply;
  reply = new PluginIdForServiceReply(service_name, plugin_id, found);
}

void ServiceRouter_Proxy::getLaunchedPluginPids(LinkedList<int32_t>* pids) const {
  for (LinkedListNode* n = _launched_plugins->head(); n != nullptr; n = n->next) {
    pids->pushBack(LinkedList<UTCommand*>::valueOf(n)->getPid(false));
  }
}

// Drops the command object and the recorded name of one launched process; false when the handle
// matches none. The handle is compared with getPid(false), the same value onStartPlugin uses as
// the key for the name.
bool ServiceRouter_Proxy::forgetLaunchedPlugin(int32_t processHandle) {
  for (LinkedListNode* n = _launched_plugins->head(); n != nullptr; n = n->next) {
    UTCommand* command = LinkedList<UTCommand*>::valueOf(n);
    if (command->getPid(false) != processHandle) continue;
    // The command pointer was read from the node beforehand, and the loop returns right after,
    // because the node cannot be used once erased.
    _launched_plugins->erase(n);
    _launched_plugin_names.erase(processHandle);
    delete command;
    return true;
  }
  return false;
}

void ServiceRouter_Proxy::onStartPlugin(ServiceRouterStringArray args, int32_t cookie,
                                        const char* working_dir, ServiceRouterStringArray envs) {
  // Six arguments are refused and seven accepted. The failure event carries the request's cookie
  // so that the router can match it.
  if (args.count < kMinStartArguments || args.data == nullptr) {
    sendStartPluginEvent(cookie, false, "Invalid arguments specified when attempting to launch plugin.",
                         false, nullptr, nullptr);
    return;
  }
  char** argv = ut_copy_argv(args.data, args.count);
  {
    // The directory and environment changes last only for this block, so the process must be
    // started inside it. On leaving, the environment is restored first and the directory second,
    // the reverse of their construction.
    UTScopedChdir directory;
    if (working_dir != nullptr) directory.changeTo(working_dir, false);
    const ScopedEnvironment environment(envs);
    auto* command = new UTCommand(argv, args.count);
    command->enableLibraryPath();
    if (!command->start()) {
      sendStartPluginEvent(cookie, false, "Unable to launch plugin.", false, nullptr, nullptr);
      delete command;
    } else {
      // Deleting the command object later, as forgetLaunchedPlugin does, must not end the process
      // it started.
      command->setKillOnDestroy(false);
      _launched_plugin_names[command->getPid(false)] = SharedString(gen_basename(argv[0]));
      _launched_plugins->pushBack(command);
    }
  }
  ut_free_argv(argv);
}

// ---- Values of names ----

const char* ServiceRouter_Proxy::getValueOfNameOnPlugin(int32_t pluginId, const char* name,
                                                        RetryHandler* rt) {
  // Answers from the cache when it can, and otherwise asks the plugin and waits. The returned text
  // belongs to the cache: do not free it, and copy it if it must outlast the next value event for
  // the same plugin and name, which replaces it.
  const PluginNameKey key(pluginId, name);
  if (auto cached = _value_cache.find(key); cached != _value_cache.end()) return cached->second;
  ZPXError error;
  sendRequestValueOfNameOnPlugin(pluginId, name, false, rt, &error);
  if (error.code != 0) return nullptr;
  // The event handler stores one copy for the waiter and one in the cache. Only the cached copy is
  // returned, so the waiter's copy is freed here; leaving it in the map would satisfy a later wait
  // with an old value.
  gen_free_hook(waitForValueOfName(pluginId, name, rt));
  auto cached = _value_cache.find(key);
  return cached != _value_cache.end() ? cached->second : nullptr;
}

const char* ServiceRouter_Proxy::getPluginCwd(int32_t pluginId, RetryHandler* rt) {
  return getValueOfNameOnPlugin(pluginId, "cwd", rt);
}

char* ServiceRouter_Proxy::waitForValueOfName(int32_t pluginId, const char* name,
                                              RetryHandler* rt) {
  const PluginNameKey key(pluginId, name);
  // The outcome of the wait is not needed, since take_value returns null when no reply has been
  // stored.
  waitLoop(rt, true, [&] { return _value_replies->count(key) != 0; });
  return take_value(*_value_replies, key);
}

void ServiceRouter_Proxy::onValueOfNameOnPluginEvent(int32_t plugin_id, const char* name,
                                                     const char* value) {
  const PluginNameKey key(plugin_id, name);
  // Each map gets its own duplicate because their lifetimes differ: the cached one stays for later
  // lookups, while the reply is removed and freed by whoever waited for it.
  for (std::map<PluginNameKey, char*>* map : {&_value_cache, _value_replies}) {
    char*& slot = (*map)[key];
    gen_free_hook(slot);
    slot = gen_strdup(value);
  }
}

void ServiceRouter_Proxy::onForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id,
                                                                int32_t my_plugin_id,
                                                                const char* name) {
  // The loop does not stop at a match, so the last resolver with this name decides. The response
  // goes out even when none matches, with a null value, so the request is still answered.
  const char* answer = nullptr;
  for (LinkedListNode* n = _resolvers.head(); n != nullptr; n = n->next) {
    NameValueResolver* resolver = LinkedList<NameValueResolver*>::valueOf(n);
    if (gen_strcmp(resolver->getName(), name) == 0) answer = resolver->getValue(name);
  }
  sendValueOfNameOnPluginResponseEvent(requesting_plugin_id, my_plugin_id, name, answer);
}

char* ServiceRouter_Proxy::resolvePathForPlugin(int32_t pluginId, const char* path,
                                                RetryHandler* rt) {
  if (path == nullptr) return nullptr;
  if (gen_isurl(path)) return gen_strdup(path);
  // A plugin id of -1 stands for no particular plugin, so a relative path is then resolved against
  // this process, as it also is when the plugin's directory cannot be learned.
  if (gen_isabspath(path) || pluginId == -1) return gen_abspath(path);
  ServiceRouter_Proxy* proxy = theServiceRouterProxy();
  const char* cwd = proxy != nullptr ? proxy->getPluginCwd(pluginId, rt) : nullptr;
  if (cwd == nullptr) return gen_abspath(path);
  // With a plugin directory of /work, the path a/../b joins to /work/a/../b and normalises to
  // /work/b.
  return gen_normpath(gen_joinpath_unless_abs(cwd, path));
}

char* ServiceRouter_Proxy::resolvePathForConnection(ZPXSpecClass* connection, const char* path,
                                                    RetryHandler* rt) {
  if (path != nullptr && gen_isurl(path)) return gen_strdup(path);
  const int32_t pluginId = getPluginIdOfConnection(connection);
  // Without a plugin behind the connection the path is returned as an unchanged copy; it is not
  // made absolute, unlike in resolvePathForPlugin with id -1.
  if (pluginId == -1) return gen_strdup(path);
  return resolvePathForPlugin(pluginId, path, rt);
}

// ---- Trace logs ----

void ServiceRouter_Proxy::onStartLogging(bool log_full_message) {
  auto* log = new ForwardingZPXLog(this);
  log->setGrowable(log_full_message);
  setLog(log);
}

void ServiceRouter_Proxy::onRequestLogDump(const char* reason, bool trace,
                                           const char* trace_filename, const char*, uint64_t) {
  // The history directory and buffer size are unnamed parameters because they play no part here; a
  // request without the trace flag does nothing.
  if (trace) dumpPluginTrace(reason, trace_filename);
}

ForwardingZPXLog::ForwardingZPXLog(ServiceRouter_Proxy* proxy) : _proxy(proxy) {}

// Builds a prefix such as "TIME: prog(42): group(3,5): ", where 42 is the process id and 3 and 5
// are the local and remote numbers. Without an originator it ends after the process id.
void ForwardingZPXLog::writePrefix(ZPXSpecClass* originator) {
  char* time = newTimestamp();
  appendFormat("%s: %s(%d): ", time, gen_getprogname(), gen_getpid());
  gen_free_hook(time);
  if (originator == nullptr) return;
  appendFormat("%s(%d,%d): ", originator->getGroupName(), originator->getLocalRN(),
               originator->getRemoteRN());
}

void ForwardingZPXLog::writeLine(const char* line) {
  // A line written while another is being forwarded is dropped, because sending it could produce
  // further lines without end. The guard clears the flag again on leaving.
  if (_forwarding) return;
  const ReentryFlagGuard guard(&_forwarding);
  // The proxy's own send trace may be this log: sending the line would trace it again.
  ZPXLog* send_log = _proxy->getSendLog();
  // Only this log is detached for the send; a different send log stays in place and still traces
  // it. The same test afterwards puts this log back.
  if (send_log == this) _proxy->setSendLog(nullptr);
  _proxy->send_LogMessageEvent(line, false, nullptr, nullptr);
  if (send_log == this) _proxy->setSendLog(this);
}
