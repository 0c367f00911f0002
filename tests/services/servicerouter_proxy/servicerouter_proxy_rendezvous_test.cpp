// Rendezvous files: their names, the lock, the router's writer, and the refusals of files and
// processes that are not this user's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "services/servicerouter_proxy/servicerouter_proxy_rendezvous.h"
#include "servicerouter_fixture.h"
#include "shared/indgen_testing.h"
#include "support/capture.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

// Tests how a router publishes its port in a per-zone file and how clients read, lock and remove
// that file, all inside a temporary directory of the test's own. RouterPortFile writes the record,
// readRouterPort returns its port or 0 when the file or the process it names is not acceptable,
// and RouterFilesLock competes with the writer's own lock for one ".lock" file. The ProcessChild
// test checks nothing: it plays the requested role when this binary runs as a child process, and
// is skipped otherwise.
TEST(ProcessChild, Role) {
  if (ktxtest::child_role() == nullptr) GTEST_SKIP() << "acts only in a child run";
  ktxtest::act_child_role();
}

namespace {

using srtest::taken;

// Points TMP at a fresh directory for each test. The temporary directory name is reset after TMP
// is set, so that it is worked out anew, and again at the end, so that later tests do not go on
// using a directory that has been removed.
class Rendezvous : public ::testing::Test {
 protected:
  Rendezvous() {
    env.set("TMP", dir.path());
    gen_tmpdir_reset_for_testing();
  }
  ~Rendezvous() override { gen_tmpdir_reset_for_testing(); }

  // Builds the expected path without calling routerFileName, so the tests do not check the naming
  // code against itself. A null zone gives "svc" and zone z1 gives "svc_z1".
  std::string file(const char* zone) const { return dir.file(zone == nullptr ? "svc" : std::string("svc_") + zone); }
  // The mode is applied with chmod after writing, because the umask could strip bits such as group
  // write from a mode given at creation.
  std::string write_record(const char* zone, const std::string& text, int mode = 0600) const {
    const std::string path = dir.write(zone == nullptr ? "svc" : std::string("svc_") + zone, text);
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
    return path;
  }

  ktxtest::TempDir dir;
  ktxtest::EnvGuard env;
};

TEST_F(Rendezvous, NamesInTheTemporaryDirectory) {
  EXPECT_EQ(taken(routerFileName("z1")), dir.file("svc_z1"));
  EXPECT_EQ(taken(routerFileName(nullptr)), dir.file("svc"));
  EXPECT_EQ(taken(routerLockFileName(dir.file("svc_z1").c_str())), dir.file("svc_z1.lock"));
  EXPECT_EQ(taken(routerLockFileName(dir.file("svc").c_str())), dir.file("svc.lock"));
  const ktxtest::MessageCapture messages;
  // The refusal comes back as the literal text "<null>", not as a null pointer, together with
  // exactly one message.
  EXPECT_EQ(taken(zoneNameToFileName(nullptr, "p", nullptr, true)), "<null>");
  ASSERT_EQ(messages.messages().size(), 1u);
  EXPECT_EQ(messages.messages()[0].text, "Non-IDE app attemp to call zoneNameToFileName");
}

TEST_F(Rendezvous, ZoneNamesStayInsideTheDirectory) {
  struct Case {
    const char* zone;
    bool valid;
  };
  // Only the exact names "." and ".." are refused, so "..." passes. Slashes, backslashes and
  // control characters, 0x7f included, are refused, while spaces and UTF-8 bytes are allowed. The
  // ".lock" rule looks at the ending alone, so "a.locks" and "lock" are valid.
  for (const Case& c : {Case{"", true}, Case{"z1", true}, Case{"a.b", true}, Case{"team+1", true},
                        Case{"user@host", true}, Case{"sp ace", true}, Case{"\xc3\xa9t\xc3\xa9", true},
                        Case{"...", true}, Case{".", false}, Case{"..", false}, Case{"../x", false},
                        Case{"a/b", false}, Case{"/abs", false}, Case{"a\\b", false},
                        Case{"x\n", false}, Case{"\tz", false}, Case{"a\x7f", false},
                        Case{"a.lock", false}, Case{".lock", false}, Case{"a.locks", true},
                        Case{"lock", true}}) {
    EXPECT_EQ(sr_valid_zone_name(c.zone), c.valid) << c.zone;
  }
  // What a ".lock" zone would name: its own lock file, which is also zone a's.
  const std::string lock_zone = taken(routerFileName("a.lock"));
  // A name that already ends in ".lock" is returned unchanged, so zone "a.lock" would use
  // svc_a.lock both as its record and as its lock.
  EXPECT_EQ(taken(routerLockFileName(lock_zone.c_str())), lock_zone);
  EXPECT_EQ(taken(routerLockFileName(taken(routerFileName("a")).c_str())), lock_zone);
  const ktxtest::MessageCapture messages;
  RouterFilesLock lock;
  EXPECT_FALSE(lockRouterFiles(&lock, "../escape", "p", nullptr));
  EXPECT_EQ(readRouterPort("../escape", "p", nullptr), 0);
  const RouterPortFile refused(5000, "../escape", "p", nullptr);
  EXPECT_FALSE(refused.written());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()).parent_path() / "escape"));
}

TEST_F(Rendezvous, TheEmptyZoneIsTheFileWithoutAZone) {
  RouterPortFile written(5000, nullptr, "svc_router", nullptr);
  ASSERT_TRUE(written.written());
  // The record was written with a null zone and is read with an empty one, so both spellings must
  // lead to the same file. The lock and the removal below rely on the same rule.
  EXPECT_EQ(readRouterPort("", "p", nullptr), 5000);
  RouterFilesLock lock;
  ASSERT_TRUE(lockRouterFiles(&lock, "", "p", nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir.file("svc.lock")));
  EXPECT_TRUE(unlockRouterFiles(&lock));
  removeRouterFiles("", "p", nullptr);
  EXPECT_FALSE(std::filesystem::exists(file(nullptr)));
}

TEST_F(Rendezvous, ZonesWithOtherCharactersHaveTheirOwnFile) {
  const RouterPortFile written(5000, "user@host+1", "svc_router", nullptr);
  ASSERT_TRUE(written.written());
  EXPECT_TRUE(std::filesystem::exists(file("user@host+1")));
  EXPECT_EQ(readRouterPort("user@host+1", "p", nullptr), 5000);
  // The zone must not fall back to the plain "svc" file, where clients without a zone would find
  // this router.
  EXPECT_EQ(readRouterPort("", "p", nullptr), 0);
}

TEST_F(Rendezvous, TheRouterRecordsItsPortForLiveProcessesOfThisUser) {
  // The record names this test process, which is alive and belongs to the same user, so the port
  // can be read back until remove deletes the file.
  RouterPortFile written(5000, "z1", "svc_router", nullptr);
  ASSERT_TRUE(written.written());
  struct stat st {};
  ASSERT_EQ(::stat(file("z1").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readRouterPort("z1", "p", nullptr), 5000);
  written.remove();
  EXPECT_FALSE(std::filesystem::exists(file("z1")));
  EXPECT_EQ(readRouterPort("z1", "p", nullptr), 0);
}

TEST_F(Rendezvous, RecordsThatNameNoUsableRouterReadAsZero) {
  ktxtest::ChildProcess ended("exit:0");
  ktxtest::ChildStatus status;
  // The child must be reaped before its pid counts as dead, since an unreaped child stays in the
  // process table as a zombie.
  ASSERT_TRUE(ended.reap(20000, status));
  struct Case {
    const char* what;
    std::string text;
  };
  const std::string pid = std::to_string(::getpid());
  // Each record has one defect, and 70000 lies above 65535, the highest port number.
  for (const Case& c : {Case{"dead process", "Port = 5000;\nPid = " + std::to_string(ended.pid()) + ";\n"},
                        Case{"no port", "Pid = " + pid + ";\n"},
                        Case{"no pid", "Port = 5000;\n"},
                        Case{"bad port", "Port = 70000;\nPid = " + pid + ";\n"}}) {
    write_record("z1", c.text);
    const ktxtest::MessageCapture quiet;
    EXPECT_EQ(readRouterPort("z1", "p", nullptr), 0) << c.what;
  }
  // The same zone with a complete record reads as 5000, which shows that the zeros above came from
  // the contents and not from the file's name or mode.
  write_record("z1", "Port = 5000;\nPid = " + pid + ";\n");
  EXPECT_EQ(readRouterPort("z1", "p", nullptr), 5000);
}

TEST_F(Rendezvous, FilesOthersCouldHaveWrittenAreRefused) {
  const std::string pid = std::to_string(::getpid());
  const std::string record = "Port = 5000;\nPid = " + pid + ";\n";
  const std::string real = dir.write("elsewhere", record);
  ::chmod(real.c_str(), 0600);
  // The target would be accepted if read directly, being this user's file with mode 0600, so the
  // refusal is due to the symbolic link alone.
  std::filesystem::create_symlink(real, file("link"));
  const ktxtest::MessageCapture messages;
  EXPECT_EQ(readRouterPort("link", "p", nullptr), 0);
  write_record("open", record, 0622);
  EXPECT_EQ(readRouterPort("open", "p", nullptr), 0);
  write_record("group", record, 0620);
  EXPECT_EQ(readRouterPort("group", "p", nullptr), 0);
  std::filesystem::create_directory(file("directory"));
  EXPECT_EQ(readRouterPort("directory", "p", nullptr), 0);
  // Read permission for others does no harm to the record: 0644 is accepted, while 0620 and 0622
  // above are refused for their write bits.
  write_record("readable", record, 0644);
  EXPECT_EQ(readRouterPort("readable", "p", nullptr), 5000);
  // Giving a file to another user needs root, so the ownership check runs only then.
  if (ktxtest::running_as_root()) {
    const std::string theirs = write_record("theirs", record);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    EXPECT_EQ(readRouterPort("theirs", "p", nullptr), 0);
  }
}

TEST_F(Rendezvous, TheClientLockIsGivenBackOnce) {
  RouterFilesLock lock;
  ASSERT_TRUE(lockRouterFiles(&lock, "z1", "p", nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir.file("svc_z1.lock")));
  EXPECT_TRUE(unlockRouterFiles(&lock));
  EXPECT_FALSE(std::filesystem::exists(dir.file("svc_z1.lock")));
  // A second release of the first record leaves the next holder's lock alone.
  RouterFilesLock next;
  ASSERT_TRUE(lockRouterFiles(&next, "z1", "p", nullptr));
  // Releasing a record that no longer holds the lock still returns true, but must not delete the
  // file, which now belongs to next.
  EXPECT_TRUE(unlockRouterFiles(&lock));
  EXPECT_FALSE(lock.locked1);
  EXPECT_TRUE(std::filesystem::exists(dir.file("svc_z1.lock")));
  RouterPortFile router(5000, "z1", "svc_router", nullptr);
  // Starts as true so that the expectation below proves lock cleared it: a lock held by someone
  // else is not a hard failure.
  bool hard = true;
  EXPECT_FALSE(router.lock(&hard));
  EXPECT_FALSE(hard);
  EXPECT_TRUE(unlockRouterFiles(&next));
  EXPECT_FALSE(std::filesystem::exists(dir.file("svc_z1.lock")));
}

// The writer's lock nests: two calls to lock need two to unlock, and the lock file disappears only
// with the second.
TEST_F(Rendezvous, TheRouterLockCounts) {
  RouterPortFile file_of_router(5000, "z1", "svc_router", nullptr);
  bool hard = true;
  ASSERT_TRUE(file_of_router.lock(&hard));
  EXPECT_FALSE(hard);
  EXPECT_TRUE(file_of_router.lock(&hard));
  EXPECT_TRUE(file_of_router.unlock());
  EXPECT_TRUE(std::filesystem::exists(dir.file("svc_z1.lock")));
  EXPECT_TRUE(file_of_router.unlock());
  EXPECT_FALSE(std::filesystem::exists(dir.file("svc_z1.lock")));
}

}  // namespace
