/*
 * Checks how a service factory creates server objects and how the process-wide list finds
 * factories by name. createConnection asks the factory's createService, and a non-null result
 * marks both the factory and the process as used. The fake factory records each call and returns a
 * preset pointer, so a test can see whether the service was asked and what came back. The list and
 * the process mark are shared by all tests here, so the fixture resets them before and after each
 * one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "services/servicerouter_proxy/servicerouter_proxy_testing.h"

namespace {

// A factory whose server object is a stand-in the list never looks into.
class FakeFactory : public ServiceFactory {
 public:
  FakeFactory(const char* name, int32_t maximum, bool registerFactory = true)
      : ServiceFactory(name, maximum, registerFactory) {}

  // The call is recorded before the result is returned, so a declined creation still counts as
  // asked. The result starts as null, which means declining.
  ZPXSpecClass* createService(ZPXTransport* transport, int32_t localRN,
                              int32_t remoteRN) override {
    calls.push_back({transport, localRN, remoteRN});
    return result;
  }

  struct Call {
    ZPXTransport* transport;
    int32_t localRN;
    int32_t remoteRN;
  };
  std::vector<Call> calls;
  ZPXSpecClass* result = nullptr;
};

// Yields a distinct non-null address that is compared and passed on; calling through it would be
// undefined.
ZPXSpecClass* stand_in(int& object) { return reinterpret_cast<ZPXSpecClass*>(&object); }
ZPXTransport* transport_stand_in(int& object) { return reinterpret_cast<ZPXTransport*>(&object); }

class ServiceFactoryTest : public testing::Test {
 protected:
  void SetUp() override { service_factories_reset_for_testing(); }
  void TearDown() override { service_factories_reset_for_testing(); }

  int server = 0;
  int transport = 0;
};

// The transport and both routing numbers must reach the service unchanged, in the same order. The
// instance count stays 0 even after a creation.
TEST_F(ServiceFactoryTest, CreatesThroughTheServiceAndMarksFactoryAndProcessUsed) {
  FakeFactory factory("c90flFlash_so", -1);
  factory.result = stand_in(server);
  EXPECT_FALSE(anyServiceCreated());
  EXPECT_EQ(factory.createConnection(transport_stand_in(transport), 2, 1), stand_in(server));
  ASSERT_EQ(factory.calls.size(), 1u);
  EXPECT_EQ(factory.calls[0].transport, transport_stand_in(transport));
  EXPECT_EQ(factory.calls[0].localRN, 2);
  EXPECT_EQ(factory.calls[0].remoteRN, 1);
  EXPECT_TRUE(factory.wasUsed());
  EXPECT_TRUE(anyServiceCreated());
  EXPECT_EQ(factory.getInstanceCount(), 0);
}

// The service is asked once and returns null; that attempt must not count as use.
TEST_F(ServiceFactoryTest, ADeclinedCreationLeavesBothMarks) {
  FakeFactory factory("declines", -1);
  EXPECT_EQ(factory.createConnection(nullptr, 2, 1), nullptr);
  EXPECT_EQ(factory.calls.size(), 1u);
  EXPECT_FALSE(factory.wasUsed());
  EXPECT_FALSE(anyServiceCreated());
}

// The instance count is never raised, so any maximum above 0 allows any number of servers.
TEST_F(ServiceFactoryTest, OnlyAMaximumOfZeroRefuses) {
  for (int32_t maximum : {-1, 0, 1, 2}) {
    SCOPED_TRACE(maximum);
    FakeFactory factory("limited", maximum);
    factory.result = stand_in(server);
    int created = 0;
    // Each success adds 1: a maximum of 1 still yields 3, while 0 yields none and never reaches
    // createService.
    for (int i = 0; i < 3; ++i) created += factory.createConnection(nullptr, 2, 1) != nullptr;
    EXPECT_EQ(created, maximum == 0 ? 0 : 3);
    EXPECT_EQ(factory.calls.size(), maximum == 0 ? 0u : 3u);
    EXPECT_EQ(factory.canCreate(), maximum != 0);
  }
}

TEST_F(ServiceFactoryTest, KeepsItsOwnCopyOfTheName) {
  char name[] = "svc_name";
  FakeFactory factory(name, -1);
  // The new text has eight characters like the old one, so it fits the array. A factory that kept
  // the caller's pointer would now answer to "changed!".
  std::strcpy(name, "changed!");
  EXPECT_STREQ(factory.getName(), "svc_name");
  EXPECT_EQ(ServiceFactoryList::instance()->find("svc_name"), &factory);
  EXPECT_EQ(ServiceFactoryList::instance()->find("changed!"), nullptr);
}

// The list does not exist until the first registration. A duplicate name is kept as an entry of
// its own, so the size is 3, but find stops at the earliest. Letter case counts, a prefix does not
// match, and a null name finds nothing.
TEST_F(ServiceFactoryTest, FindsTheFirstOfAnExactNameInRegistrationOrder) {
  EXPECT_EQ(ServiceFactoryList::instance(), nullptr);
  FakeFactory first("flash", -1);
  FakeFactory other("Other", -1);
  FakeFactory second("flash", -1);
  ServiceFactoryList* list = ServiceFactoryList::instance();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 3);
  EXPECT_EQ(list->find("flash"), &first);
  EXPECT_EQ(list->find("other"), nullptr);
  EXPECT_EQ(list->find("Flash"), nullptr);
  EXPECT_EQ(list->find("flas"), nullptr);
  EXPECT_EQ(list->find(nullptr), nullptr);
  std::vector<ServiceFactory*> order;
  for (LinkedListNode* node = list->begin().head(); node != nullptr; node = node->next) {
    order.push_back(LinkedList<ServiceFactory*>::valueOf(node));
  }
  EXPECT_EQ(order, (std::vector<ServiceFactory*>{&first, &other, &second}));
}

// Passing false for registration neither creates the list nor adds to it; the later factory
// creates it and is its one entry.
TEST_F(ServiceFactoryTest, AnUnregisteredFactoryMakesNoListAndIsNotFound) {
  FakeFactory hidden("hidden", -1, false);
  EXPECT_EQ(ServiceFactoryList::instance(), nullptr);
  FakeFactory shown("shown", -1);
  ASSERT_NE(ServiceFactoryList::instance(), nullptr);
  EXPECT_EQ(ServiceFactoryList::instance()->find("hidden"), nullptr);
  EXPECT_EQ(ServiceFactoryList::instance()->size(), 1);
}

}  // namespace
