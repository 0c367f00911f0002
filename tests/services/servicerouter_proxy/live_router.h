// svc_router started as a child on a free port, its rendezvous file in a private temporary
// directory under a zone of the caller's choosing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "private_tmp.h"
#include "servicerouter_fixture.h"
#include "shared/libcxxutil/ut_system.h"

namespace srtest {

class LiveRouter {
 public:
  explicit LiveRouter(const char* zone) {
    char* argv[] = {const_cast<char*>(KTX_SVC_ROUTER_PATH), const_cast<char*>("-sr_zone"),
                    const_cast<char*>(zone)};
    _command = new UTCommand(argv, 3);
    _command->setEnv("TMP", _tmp.dir().path().c_str());
    _command->setWorkingDirectory(_tmp.dir().path().c_str());
    _command->setCollectStdout(true);
    if (!_command->start()) return;
    const std::string line = taken(_command->readStdoutLine(10000));
    const std::string prefix = "svc_router: listening on port ";
    if (line.rfind(prefix, 0) == 0) _port = std::stoi(line.substr(prefix.size()));
  }
  /// Ends the router unless it was handed over.
  ~LiveRouter() { delete _command; }
  LiveRouter(const LiveRouter&) = delete;
  LiveRouter& operator=(const LiveRouter&) = delete;

  /// The router's port, or 0 when it did not start.
  int32_t port() const { return _port; }
  /// The router's child record, which the caller owns from now on.
  UTCommand* handOver() {
    UTCommand* command = _command;
    _command = nullptr;
    return command;
  }

 private:
  PrivateTmp _tmp;
  UTCommand* _command = nullptr;
  int32_t _port = 0;
};

}  // namespace srtest
