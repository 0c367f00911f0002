// svc_router's plugin launches: a program started for a plugin, told where the router is and
// which start cookie to report, and answered to the requester once it reported itself or
// ended.
#include <cstdint>
#include <string>

#include "router.h"
#include "shared/indgen.h"
#include "shared/libcxxutil/ut_system.h"

void Router::answerLaunch(int32_t requester, int32_t cookie, int32_t pluginId, const char* errors) {
  if (RouterPlugin* plugin = findPlugin(requester)) {
    plugin->endpoint->sendEvent(SR_EV_PluginConnectedEvent, {cookie, pluginId, errors});
  }
}

void Router::launchPlugin(RouterPlugin& plugin, const ServiceRouterStringArray& argv,
                          int32_t cookie, const char* working_dir) {
  if (argv.count <= 0 || argv.data == nullptr || argv.data[0] == nullptr || *argv.data[0] == '\0') {
    return answerLaunch(plugin.id, cookie, -1,
                        "Invalid arguments specified when attempting to launch plugin.");
  }
  const int32_t start_cookie = _next_start_cookie++;
  auto* command = new UTCommand(argv.data, argv.count);
  command->addArg("-connect_servicerouter");
  command->addArg(std::to_string(_port).c_str());
  command->addArg("-sr_client_start_cookie");
  command->addArg(std::to_string(start_cookie).c_str());
  if (working_dir != nullptr && *working_dir != '\0') command->setWorkingDirectory(working_dir);
  for (const auto& [name, setting] : _environment) {
    command->setEnv(name.c_str(), setting.value.c_str());
  }
  // A plugin that connected lives on its own; the router neither waits for it nor ends it.
  command->setKillOnDestroy(false);
  if (!command->start()) {
    delete command;
    return answerLaunch(plugin.id, cookie, -1, "Unable to launch plugin.");
  }
  _launches[start_cookie] = {plugin.id, cookie, command};
}

void Router::pluginStarted(RouterPlugin& plugin, int32_t startCookie, bool success,
                           const char* error) {
  auto found = _launches.find(startCookie);
  if (found == _launches.end()) return;
  const RouterLaunch launch = found->second;
  _launches.erase(found);
  const char* base = gen_basename(launch.command->getProgram());
  plugin.exec = base != nullptr ? base : "";
  delete launch.command;
  answerLaunch(launch.requester, launch.cookie, success ? plugin.id : -1, error);
}

void Router::reapLaunches() {
  for (auto it = _launches.begin(); it != _launches.end();) {
    const RouterLaunch launch = it->second;
    if (launch.command->pump(0)) {
      ++it;
      continue;
    }
    it = _launches.erase(it);
    delete launch.command;
    answerLaunch(launch.requester, launch.cookie, -1, "The plugin ended before it connected.");
  }
}
