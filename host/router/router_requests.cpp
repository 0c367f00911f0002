// svc_router's answers to the plugins' requests: services and their routing numbers,
// service connections between plugins, locations, plugin ids, named values, the calls, and
// disconnects. Requests without an answer are logged.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "router.h"
#include "shared/genout.h"
#include "shared/indgen.h"
#include "shared/indgensys.h"

namespace {

// Answers the plugins' requests, either with events to the asking plugin or another one, or with
// fields encoded into the reply of a call. onRequest finds the sender's entry and picks the
// handler by message id. A service connection takes several messages: registerServices gives names
// their numbers, requestConnection finds a provider and records a pending route,
// connectionAccepted settles that route, and dropConnection ends it. Values asked of another
// plugin are relayed without state here, and settings are counted against the plugin that made
// them last.
void reply_fields(ZPXMessage* reply, int32_t request, const SRValue* values) {
  if (reply == nullptr) return;
  const SRShape& shape = kServiceRouterRequestShapes[request];
  // A shape lists the request's fields first and the reply's after them, so the reply starts at
  // requestCount. values must hold replyCount entries in that order.
  sr_encode_fields(reply, shape.fields + shape.requestCount, shape.replyCount, values);
}

}  // namespace

void Router::onRequest(RouterEndpoint* endpoint, int32_t id, const SRReceived& v,
                       ZPXMessage* reply) {
  // The endpoint knows its plugin only by id, so the entry is looked up for each message, and a
  // message whose plugin is already gone is ignored.
  RouterPlugin* plugin = findPlugin(endpoint->pluginId());
  if (plugin == nullptr) return;
  switch (static_cast<ServiceRouterRequest>(id)) {
    case SR_RQ_RegisterServiceList:
      return registerServices(*plugin, v[0].strings);
    case SR_RQ_RequestServiceConnection:
      return requestConnection(*plugin, v);
    case SR_RQ_ConnectionAcceptedEvent:
      return connectionAccepted(*plugin, v.word(0), v.word(1), v.flag(2));
    case SR_RQ_DropServiceConnection:
      return dropConnection(*plugin, v.word(0), v.word(1));
    case SR_RQ_ReleaseRN:
      // Only the owner may release a number. The count comes first because operator[] would insert
      // an entry for a number nobody holds.
      if (_rn_owners.count(v.word(0)) != 0 && _rn_owners[v.word(0)] == plugin->id) {
        _rn_owners.erase(v.word(0));
      }
      return;
    case SR_RQ_RequestLocation:
      return plugin->endpoint->sendEvent(SR_EV_LocationEvent, {"127.0.0.1", _port});
    case SR_RQ_RequestPluginLaunch:
      return launchPlugin(*plugin, v[0].strings, v.word(1), v.text(3));
    case SR_RQ_StartPluginEvent:
      return pluginStarted(*plugin, v.word(0), v.flag(1), v.text(2));
    case SR_RQ_RequestPluginConnect:
      return connectPlugin(*plugin, v.text(0), v.word(1), v.word(2));
    case SR_RQ_RequestPluginIdForService:
      return pluginIdForService(*plugin, v.word(0), v.text(1));
    case SR_RQ_RequestValueOfNameOnPlugin:
      return requestValue(*plugin, v.word(0), v.text(1));
    case SR_RQ_ValueOfNameOnPluginResponseEvent:
      return answerValue(v.word(0), v.word(1), v.text(2), v.text(3));
    case SR_RQ_GetConnectedPluginInfo:
      return connectedPluginInfo(reply);
    case SR_RQ_NumPersistentServices:
      return persistentServices(reply);
    case SR_RQ_GetEnvironmentVariable:
      return environmentVariable(v.text(0), reply);
    case SR_RQ_RequestServiceRouterDisconnect:
      // This only marks the plugin; removeDeadPlugins closes it once its queued output has gone.
      plugin->closing = true;
      return;
    case SR_RQ_ShutdownNow:
      return shutdownNow(*plugin, v.text(0));
    case SR_RQ_PersistentService:
      plugin->persistent = v.flag(0);
      // Persistence, the working directory and environment variables are stored and also logged,
      // as they get no answer.
      return logRequest(*plugin, id, v);
    case SR_RQ_SetWorkingDir:
      plugin->working_dir = v.text(0) != nullptr ? v.text(0) : "";
      return logRequest(*plugin, id, v);
    case SR_RQ_SetEnvironmentVariable:
      setEnvironment(*plugin, v.text(0), v.text(1));
      return logRequest(*plugin, id, v);
    default:
      return logRequest(*plugin, id, v);
  }
}

// ---- Services and connections ----

void Router::registerServices(RouterPlugin& plugin, const ServiceRouterStringArray& names) {
  std::vector<uint32_t> rns;
  for (int32_t i = 0; i < names.count; ++i) {
    // A null name uses up a number too, so the block sent back has one number per name in the
    // order of the request, and the plugin can match them by position. An empty list is answered
    // with an empty block.
    const int32_t rn = reserveRN(plugin.id);
    rns.push_back(static_cast<uint32_t>(rn));
    if (names.data[i] != nullptr) _services.insert({names.data[i], {plugin.id, rn}});
  }
  plugin.endpoint->sendEvent(SR_EV_RNBlockReservedEvent,
                             {ServiceRouterArray32{static_cast<int32_t>(rns.size()), rns.data()}});
}

void Router::requestConnection(RouterPlugin& plugin, const SRReceived& v) {
  const char* name = v.text(0) != nullptr ? v.text(0) : "";
  const int32_t providing = v.word(1);
  const int32_t cookie = v.word(5);
  RouterPlugin* provider = nullptr;
  int32_t serviceRN = 0;
  const auto range = _services.equal_range(name);
  for (auto it = range.first; it != range.second && provider == nullptr; ++it) {
    // -1 accepts any provider; another value takes only services of that plugin. With entries from
    // plugins 2 and 4 and providing 4, the first is skipped and the second chosen.
    if (providing != -1 && it->second.first != providing) continue;
    provider = findPlugin(it->second.first);
    // The loop ends as soon as a provider is found, so serviceRN then belongs to that provider's
    // entry.
    serviceRN = it->second.second;
  }
  if (provider == nullptr) {
    // The cookie lets the requester match this failure to its request, as no route was recorded.
    // The message is allocated here and freed after the event is sent.
    char* error = gen_mprintf("Service %s not found.", name);
    plugin.endpoint->sendEvent(SR_EV_ConnectionReplyEvent,
                               {name, 0, false, false, false, 0, -1, 0,
                                static_cast<const char*>(nullptr), cookie, error});
    gen_free_hook(error);
    return;
  }
  // This number stands for the requester's end of the connection and belongs to the requester, so
  // packets the provider addresses to it are forwarded there.
  const int32_t localRN = reserveRN(plugin.id);
  // The route starts as not accepted, and the requester hears nothing until the provider answers
  // through connectionAccepted.
  _routes.push_back({plugin.id, localRN, provider->id, serviceRN, name, cookie, false});
  const bool direct = v.flag(8);
  // The provider gets its own number first and the requester's second. An address goes along only
  // for a direct connection.
  provider->endpoint->sendEvent(SR_EV_ConnectionRequestedEvent,
                                {plugin.id, plugin.pid, serviceRN, localRN, v[2].strings, direct,
                                 v.word(9), direct ? "127.0.0.1" : nullptr});
}

void Router::connectionAccepted(RouterPlugin& plugin, int32_t serviceRN, int32_t remoteRN,
                                bool accept) {
  for (auto it = _routes.begin(); it != _routes.end(); ++it) {
    RouterRoute& route = *it;
    // Only the route's own provider can answer, naming both numbers, and only while the route is
    // pending; a second answer matches nothing.
    if (route.provider != plugin.id || route.serviceRN != serviceRN || route.localRN != remoteRN ||
        route.accepted) {
      continue;
    }
    RouterPlugin* requester = findPlugin(route.requester);
    if (requester != nullptr) {
      // Acceptance and refusal use the same event, with the requester's own number first and its
      // cookie to match the request.
      requester->endpoint->sendEvent(
          SR_EV_ConnectionReplyEvent,
          {route.serviceName.c_str(), route.localRN, true, false, accept, serviceRN, plugin.id,
           plugin.pid, static_cast<const char*>(nullptr), route.cookie,
           accept ? nullptr : "The providing plugin refused the connection."});
    }
    if (accept && requester != nullptr) {
      route.accepted = true;
      return;
    }
    // A refusal, or a requester that is gone, ends the route and takes back the number reserved
    // for it. Returning right after the erase keeps the invalidated iterator from being advanced.
    _rn_owners.erase(route.localRN);
    _routes.erase(it);
    return;
  }
}

void Router::dropConnection(RouterPlugin& plugin, int32_t localRN, int32_t serviceRN) {
  for (auto it = _routes.begin(); it != _routes.end(); ++it) {
    const RouterRoute route = *it;
    // Each side names its own number first. For a route with localRN 12 and serviceRN 5, the
    // requester sends (12, 5) and the provider (5, 12). Including the sender's id keeps a third
    // plugin from dropping the route.
    const bool byRequester = route.requester == plugin.id && route.localRN == localRN &&
                             route.serviceRN == serviceRN;
    const bool byProvider = route.provider == plugin.id && route.serviceRN == localRN &&
                            route.localRN == serviceRN;
    if (!byRequester && !byProvider) continue;
    // Erasing is fine before the event is sent because route is a copy. The sender gets no event,
    // only the other side does.
    _routes.erase(it);
    RouterPlugin* other = findPlugin(byRequester ? route.provider : route.requester);
    if (other == nullptr) return;
    if (byRequester) {
      other->endpoint->sendEvent(SR_EV_ConnectionDroppedEvent, {route.serviceRN, route.localRN});
    } else {
      other->endpoint->sendEvent(SR_EV_ConnectionDroppedEvent, {route.localRN, route.serviceRN});
    }
    return;
  }
}

// ---- Plugin ids and named values ----

void Router::pluginIdForService(RouterPlugin& plugin, int32_t cookie, const char* serviceName) {
  const auto found = _services.find(serviceName != nullptr ? serviceName : "");
  const bool known = found != _services.end();
  // An unknown service is answered too, with id -1 and a false flag, so the cookie does not stay
  // open.
  plugin.endpoint->sendEvent(SR_EV_PluginIdForServiceReplyEvent,
                             {cookie, serviceName, known ? found->second.first : -1, known});
}

void Router::requestValue(RouterPlugin& plugin, int32_t target, const char* name) {
  RouterPlugin* owner = findPlugin(target);
  if (owner == nullptr) {
    // An unknown target gets an immediate answer with a null value, since no plugin could send one
    // later.
    plugin.endpoint->sendEvent(SR_EV_ValueOfNameOnPluginEvent,
                               {target, name, static_cast<const char*>(nullptr)});
    return;
  }
  // The asking plugin's id travels with the question and comes back as the first field of the
  // response, where answerValue uses it to find the receiver. Nothing about the question is stored
  // here.
  owner->endpoint->sendEvent(SR_EV_ForwardedRequestValueOfNameOnPlugin, {plugin.id, target, name});
}

void Router::answerValue(int32_t requester, int32_t pluginId, const char* name,
                         const char* value) {
  // An answer for a plugin that has left in the meantime is dropped.
  if (RouterPlugin* plugin = findPlugin(requester)) {
    plugin->endpoint->sendEvent(SR_EV_ValueOfNameOnPluginEvent, {pluginId, name, value});
  }
}

// ---- Calls ----

void Router::connectedPluginInfo(ZPXMessage* reply) {
  ConnectedPluginInfoList list;
  // The list is sized to the plugin count up front, so the loop below fills each entry exactly
  // once.
  list.resize(static_cast<int32_t>(_plugins.size()));
  int32_t i = 0;
  for (const auto& [id, plugin] : _plugins) {
    ConnectedPluginInfo& info = list.data[i++];
    info._persistent = plugin.persistent;
    // A plugin without a known executable is reported with null and not with an empty string.
    info._exec = plugin.exec.empty() ? nullptr : gen_strdup(plugin.exec.c_str());
    info._pid = plugin.pid;
    info._pluginID = id;
    info._onSameHostAsCaller = true;
  }
  SRValue values[1];
  values[0].infos = &list;
  reply_fields(reply, SR_RQ_GetConnectedPluginInfo, values);
}

void Router::persistentServices(ZPXMessage* reply) {
  SRValue values[2];
  // The first value counts the plugins that declared themselves persistent, the second all
  // connected plugins: three plugins with one persistent give 1 and 3.
  for (const auto& [id, plugin] : _plugins) values[0].number += plugin.persistent ? 1 : 0;
  values[1].number = _plugins.size();
  reply_fields(reply, SR_RQ_NumPersistentServices, values);
}

void Router::environmentVariable(const char* name, ZPXMessage* reply) {
  SRValue values[1];
  if (name != nullptr) {
    // A value set by a plugin takes precedence over the router's own environment, and a name in
    // neither gives null. The text may point into the stored setting, so the reply has to be
    // encoded before _environment changes.
    const auto found = _environment.find(name);
    values[0].text =
        found != _environment.end() ? found->second.value.c_str() : gen_getenv(name, nullptr);
  }
  reply_fields(reply, SR_RQ_GetEnvironmentVariable, values);
}

// ---- Settings ----

namespace {

// Counts characters without terminators: name "PATH" with value "/bin" is 4 + 4 = 8 bytes. Adding
// and subtracting must both use this measure, or the totals drift.
int64_t setting_size(const std::string& name, const RouterSetting& setting) {
  return static_cast<int64_t>(name.size() + setting.value.size());
}

}  // namespace

void Router::setEnvironment(RouterPlugin& plugin, const char* name, const char* value) {
  if (name == nullptr) return;
  // try_emplace leaves an existing entry as it was, so its old owner and value can still be read
  // below.
  auto [entry, added] = _environment.try_emplace(name, RouterSetting{plugin.id, ""});
  if (!added) {
    if (RouterPlugin* owner = findPlugin(entry->second.owner)) {
      // The old size has to be taken off before the entry is overwritten. If plugin 1 set A to
      // "xyz" and plugin 2 sets it to "hi", plugin 1 loses 4 bytes and plugin 2 gains 3.
      owner->setting_bytes -= setting_size(entry->first, entry->second);
    }
  }
  // Ownership passes to the last plugin to set the name, so the setting goes when that plugin
  // goes. A null value is stored as an empty one.
  entry->second = {plugin.id, value != nullptr ? value : ""};
  plugin.setting_bytes += setting_size(entry->first, entry->second);
}

void Router::dropSettingsOf(int32_t pluginId) {
  // Settings live as long as the plugin that made them, so that plugins coming and going
  // cannot pile them up.
  std::erase_if(_environment, [&](const auto& entry) { return entry.second.owner == pluginId; });
  // With its settings erased the plugin's total is zero. The lookup works during removal because
  // removePlugin erases the entry only afterwards.
  if (RouterPlugin* plugin = findPlugin(pluginId)) plugin->setting_bytes = 0;
}

void Router::shutdownNow(RouterPlugin& plugin, const char* message) {
  for (auto& [id, other] : _plugins) {
    // The sender does not get the event, but it is marked closing below along with the others.
    if (id != plugin.id) other.endpoint->sendEvent(SR_EV_ShutdownNowEvent, {message});
  }
  // Queued events go out before the connections close.
  for (auto& [id, other] : _plugins) other.closing = true;
  // The loop in run ends after the current turn, and its bounded drain turns then send the events
  // and close the plugins.
  stop();
}
