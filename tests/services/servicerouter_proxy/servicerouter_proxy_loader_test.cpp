/*
 * Starts services out of shared libraries and checks how far each start gets: to a negotiated
 * service that answers calls, or to a failure at loading, at the entry points, at creating the
 * service or at negotiation. A test host is given a library name and a service name, and its
 * connection then shows the name that was loaded, its own id and the service's id. Probes call
 * functions inside the same loaded library to see its side of the matter. Error messages are
 * captured throughout, since some failures must report one and others must stay silent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/gen_dll.h"
#include "shared/genout.h"
#include "support/capture.h"
#include "support/flashdriver_samples.h"
#include "support/flashdriver_service_fixture.h"
#include "support/flashdriver_test_host.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using fdtest::FlashDriverTestHost;

// Entry points of the test service library, looked up in the copy loaded under name.
template <typename Fn>
Fn probe(const std::string& name, const char* symbol) {
  // The library must already be loaded under this name for the probe to see the state a test built
  // up. The symbol must exist and Fn must match its real signature, as the cast checks neither.
  void* library = ktx_open_shared_library(name.c_str(), 0);
  return reinterpret_cast<Fn>(ktx_get_shared_library_func_ptr(library, symbol));
}

class SharedObjectConnectionTest : public testing::Test {
 protected:
  // A copy of the test service library under name in the temporary directory, so that each
  // test loads a library of its own; its path without the name's extension.
  std::string copy_as(const std::string& name) {
    const fs::path target = fs::path(dir.path()) / name;
    // copy_file throws when the target exists, so a test has to use each name once.
    fs::copy_file(KTX_TEST_SERVICE_LIBRARY, target);
    // stem() drops the last extension, so "svc_so.so" gives the path ending in "svc_so". A test
    // that needs the exact file name adds the extension again.
    return (target.parent_path() / target.stem()).string();
  }

  // Keeps the texts of error level alone, in the order they came, so messages of other levels do
  // not upset the exact comparisons.
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const ktxtest::CapturedMessage& m : capture.messages()) {
      if (m.level == GEN_LEVEL_ERROR) out.push_back(m.text);
    }
    return out;
  }

  ktxtest::TempDir dir;
  ktxtest::MessageCapture capture;
};

TEST_F(SharedObjectConnectionTest, LoadsAServiceLibraryAndTalksToItsService) {
  FlashDriverTestHost host;
  ASSERT_TRUE(host.start(KTX_TEST_SERVICE_LIBRARY, fdtest::kFakeServiceName));
  EXPECT_STREQ(host.connection().getLibraryName(), KTX_TEST_SERVICE_LIBRARY);
  EXPECT_TRUE(host.endpoint().isNegotiated());
  int32_t rank = 0;
  ZPXError status;
  host.endpoint().send_get_detect_rank(&rank, nullptr, &status);
  EXPECT_EQ(status.code, 0) << status.message;
  // The sample's first field is a text in which the number starts at the sixth character.
  // substr(5) leaves the digits that the rank received over the connection must equal.
  EXPECT_EQ(std::to_string(rank),
            (fdtest::sample_fields<FdDir_out, fd_request::served::get_detect_rank>()[0].substr(5)));
  // The value is read from inside the library. The other tests here load copies under other paths,
  // so they do not add to it.
  EXPECT_EQ(probe<int (*)()>(KTX_TEST_SERVICE_LIBRARY, "fdtest_created")(), 1);
  EXPECT_TRUE(errors().empty());
}

// The library's name is tried as given, then with ".dll", then with ".so".
TEST_F(SharedObjectConnectionTest, ANameWithoutExtensionFindsTheLibraryWithOne) {
  struct Case {
    std::vector<const char*> files;
    const char* loaded;
  };
  // The last case has both files and expects the ".dll", which pins the order in which the
  // extensions are tried.
  const Case cases[] = {
      {{"svc_so.so"}, "svc_so.so"},
      {{"svc_dll.dll"}, "svc_dll.dll"},
      {{"both.so", "both.dll"}, "both.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loaded);
    std::string stem;
    // The files of one case share a stem, so it does not matter that the last copy's result is the
    // one kept.
    for (const char* file : c.files) stem = copy_as(file);
    const std::string loaded = (fs::path(dir.path()) / c.loaded).string();
    FlashDriverTestHost host;
    ASSERT_TRUE(host.start(stem.c_str(), fdtest::kFakeServiceName));
    // The connection keeps the name that worked, with its extension, and not the shorter one the
    // caller gave.
    EXPECT_EQ(host.connection().getLibraryName(), loaded);
    EXPECT_EQ(std::string(probe<const char* (*)()>(loaded, "fdtest_program_path")()), loaded);
  }
}

TEST_F(SharedObjectConnectionTest, ALibraryThatCannotBeLoadedFailsQuietly) {
  FlashDriverTestHost host;
  const std::string missing = (fs::path(dir.path()) / "missing").string();
  EXPECT_FALSE(host.start(missing.c_str(), fdtest::kFakeServiceName));
  EXPECT_EQ(host.connection().getOwnId(), 0);
  EXPECT_EQ(host.connection().getLibraryName(), nullptr);
  // A library that is not found leaves no id, no name and no error message, so the result of start
  // is the one sign of the failure.
  EXPECT_TRUE(errors().empty());
}

TEST_F(SharedObjectConnectionTest, ALibraryWithoutTheEntryPointsIsRefused) {
  FlashDriverTestHost host;
  // The maths library loads but has none of the expected functions. Unlike a missing file, this is
  // reported as an error, and it happens before the connection gets an id.
  EXPECT_FALSE(host.start("libm.so.6", fdtest::kFakeServiceName));
  EXPECT_EQ(errors(), std::vector<std::string>{"Failed to get pointer to initialize function.\n"});
  EXPECT_EQ(host.connection().getOwnId(), 0);
}

TEST_F(SharedObjectConnectionTest, AServiceTheLibraryLacksIsRegisteredUntilDeleted) {
  const std::string stem = copy_as("lacks.so");
  // The host is on the heap so that the test can delete it and then look up its id once more.
  auto* host = new FlashDriverTestHost;
  EXPECT_FALSE(host->start(stem.c_str(), "no_such_service"));
  EXPECT_EQ(errors(),
            std::vector<std::string>{"Unable to get handle to shared object transport.\n"});
  EXPECT_EQ(host->connection().getServiceId(), -1);
  const int32_t own = host->connection().getOwnId();
  // The start failed at the last step, after the connection had its own id and was registered. The
  // failure does not undo that; deleting the host does.
  EXPECT_EQ(findSharedObjectConnection(own), &host->connection());
  delete host;
  EXPECT_EQ(findSharedObjectConnection(own), nullptr);
}

TEST_F(SharedObjectConnectionTest, OwnIdsComeFromOneCounterAndLeaveWithTheConnection) {
  const std::string library = copy_as("ids.so") + ".so";
  FlashDriverTestHost first;
  FlashDriverTestHost second;
  ASSERT_TRUE(first.start(library.c_str(), fdtest::kFakeServiceName));
  ASSERT_TRUE(second.start(library.c_str(), fdtest::kFakeServiceName));
  // Own ids are compared by their difference because earlier tests may have used up some. The
  // service ids can be exact, 1 and 2, as this copy of the library starts with a count of its own.
  EXPECT_EQ(second.connection().getOwnId(), first.connection().getOwnId() + 1);
  EXPECT_EQ(first.connection().getServiceId(), 1);
  EXPECT_EQ(second.connection().getServiceId(), 2);
  // Both ids are read before stop(), because the checks below still need them afterwards.
  const int32_t service = second.connection().getServiceId();
  const int32_t own = second.connection().getOwnId();
  second.stop();
  EXPECT_EQ(findSharedObjectConnection(own), nullptr);
  // The library forgot the service: it no longer negotiates it.
  EXPECT_EQ(probe<unsigned char (*)(int32_t)>(library, "negotiate")(service), 0);
  // What the library queued for the first connection is pulled under that one's id only.
  probe<void (*)(int32_t)>(library, "fdtest_queue_output")(first.connection().getServiceId());
  ZPXTransport* transport = first.connection().getTransport();
  ASSERT_TRUE(transport->wantsRead());
  // Neither the id of the stopped connection nor -5, which belongs to none, may have an effect, so
  // the transport still wants to read. Waking the first connection by its own id brings the queued
  // output in, and wantsRead turns false.
  wakeSharedObjectConnection(own);
  wakeSharedObjectConnection(-5);
  EXPECT_TRUE(transport->wantsRead());
  wakeSharedObjectConnection(first.connection().getOwnId());
  EXPECT_FALSE(transport->wantsRead());
}

// A library whose negotiate claims success does not make the connection negotiated when
// this side's wait for the library's description fails.
TEST_F(SharedObjectConnectionTest, TheAnswerIsWhatTheNegotiationGave) {
  fdtest::ServiceStateReset state;
  fdtest::FakeFlashService service;
  FlashDriverTestHost host;
  // The lambda below captures nothing and can name this pointer just because it is static.
  static fdtest::FlashDriverHostEndpoint* endpoint = nullptr;
  endpoint = &host.endpoint();
  SharedObjectConnection::EntryPoints entry = fdtest::linked_entry_points();
  entry.negotiate = [](int32_t) -> unsigned char {
    // The receiving side goes down while the library's negotiate is still running. It then returns
    // 1, so a start that trusted this value would report success.
    endpoint->setReceiveDown();
    return 1;
  };
  EXPECT_FALSE(host.startWith(entry, fdtest::kFakeServiceName));
  EXPECT_FALSE(host.endpoint().isNegotiated());
  // The static outlives the test but the host does not, so the pointer is cleared before it would
  // dangle.
  endpoint = nullptr;
}

}  // namespace
