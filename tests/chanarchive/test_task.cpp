// The archive's channel list entered into the label registry: what is entered, what is skipped, and what a bad list keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "appman.h"
#include "archive_env.h"
#include "meas_man_internal.h"
#include "meascalinfo.h"
#include "meascalinfo_virtchan.h"

namespace {

::testing::Environment* const unit =
    ::testing::AddGlobalTestEnvironment(new SteppedUnit("pid = 1\narchive_password_file = archive.pw\n"));

// Shared start for the tests below: it runs once, so labels entered by one test are still in the
// registry for the next, and the tests use different channel names where they expect a label to be
// absent. The own PID is set before anything is entered, because it decides which addresses count
// as foreign.
class VirtChan : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(AppMan_init(), 1);  // the own PID (1) from the process parameters, as at start
    ASSERT_TRUE(meascalinfo_init());
    make_archives("list_good.xml");
  }
};

// Runs the whole path from archive to registry. Renaming puts the wanted archive at the name the
// task opens, cfg:/channels.zip, and uses up the source file, so 7zz20.zip cannot be taken a
// second time in this suite.
TEST_F(VirtChan, TheTaskEntersTheChannelsOfAn7zipArchiveAndReportsTheRegistry) {
  // Debian's 7zip writes the list (its version field set to what the unit takes).
  ASSERT_EQ(std::rename(cfg_path("7zz20.zip").c_str(), cfg_path("channels.zip").c_str()), 0);
  // Cleared first, so that a true flag afterwards can only come from this run.
  mm_virtchan_ready.store(false);
  meascalinfo_virtchan_task();
  EXPECT_TRUE(mm_virtchan_ready.load());
  EXPECT_EQ(log_count("meascalinfo_virtchan_task: found 4 virtual channels, measurement activate"), 1);

  const meascalinfo_t* speed = meascalinfo_getInfo("vc_speed");
  ASSERT_NE(speed, nullptr);
  // The top byte of an address is the PID: 0x01F80010 belongs to unit 1, the own one, and is
  // therefore entered.
  EXPECT_EQ(speed->address, 0x01F80010u);
  EXPECT_EQ(speed->type, 6u);
  EXPECT_EQ(speed->count, 1u);
  EXPECT_EQ(speed->mask, 0xFFFFFFFFu);
  // With b = 10, c = 5 and f = 4 the label gets factor 2.5 and offset 1.25.
  EXPECT_FLOAT_EQ(speed->factor, 10.0f / 4.0f);  // b / f
  EXPECT_FLOAT_EQ(speed->offset, 5.0f / 4.0f);   // c / f
  const meascalinfo_t* flag = meascalinfo_getInfo("vc_flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->type, 0u);  // BOOL as UINT8
  EXPECT_EQ(flag->mask, 1u);
  // Another unit's address: skipped among the virtual channels, entered among the master's.
  EXPECT_EQ(meascalinfo_getInfo("vc_foreign"), nullptr);
  EXPECT_EQ(log_count("meascalinfo_virtchan_task(): virtual channel (vc_foreign)has external address (0x07F80030), "
                      "ignored..."),
            1);
  // The same address 0x07F80030 (PID 7) that was refused above is accepted here, so the foreign
  // check depends on the list a channel stands in, not on the address alone.
  const meascalinfo_t* master = meascalinfo_getInfo("mc_foreign");
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->address, 0x07F80030u);
  EXPECT_EQ(master->type, 3u);
  EXPECT_FLOAT_EQ(master->factor, 1.5f);
  EXPECT_FLOAT_EQ(master->offset, -3.0f);
  // A "Channel" inside another element is skipped with it.
  EXPECT_EQ(meascalinfo_getInfo("vc_hidden"), nullptr);
}

// The ready flag must be set on the failing path too; it says that the task has finished, not that
// channels were found.
TEST_F(VirtChan, WithoutAGoodArchiveNothingIsEnteredAndTheRegistryIsStillReported) {
  ASSERT_EQ(std::rename(cfg_path("wrongpw.zip").c_str(), cfg_path("channels.zip").c_str()), 0);
  mm_virtchan_ready.store(false);
  meascalinfo_virtchan_task();
  EXPECT_TRUE(mm_virtchan_ready.load());
  EXPECT_GE(log_count("meascalinfo_virtchan_task: cfg:/channels.zip not correct, no virtual channels registered"), 1);
}

// Opens the ChannelList element without closing it; the text of each case below has to add the end
// tag.
const char* const kHead = "<?xml version=\"1.0\"?>\n<ChannelList>\n";
// One well-formed channel, different only in its name. The address has PID 1, so it is not skipped
// as foreign, and b = 2 with f = 1 gives the factor 2.0 checked below. Text in extra lands inside
// the element, after the name.
std::string chan(const char* name, const char* extra = "") {
  return std::string("<Channel type=\"UINT16\" adr=\"01000100\" mask=\"FFFF\" a=\"0\" b=\"2\" c=\"0\" d=\"0\" "
                     "e=\"0\" f=\"1\" name=\"") +
         name + "\"" + extra + "/>\n";
}

// Feeds the list text straight to the entering step, without archive or task. What was entered is
// not rolled back at a fault, so each case needs names of its own: a label left by an earlier case
// would otherwise pass for a kept one.
TEST_F(VirtChan, BadListsKeepTheChannelsEnteredBeforeTheFault) {
  struct Case {
    const char* what;
    std::string text;
    const char* kept;     // entered before the fault
    const char* refused;  // at or after it
    const char* message;
  };
  // A null name means that nothing is looked up. The stray end tag differs from the other faults:
  // end_a stands before it and is still expected to be absent.
  const Case cases[] = {
      {"error midway", std::string(kHead) + "<VKTChannels>\n" + chan("mid_a") + "<Channel type=\"UINT8\" adr=\"zz\"/>\n" +
                           chan("mid_b") + "</VKTChannels></ChannelList>",
       "mid_a", "mid_b", "meascalinfo_virtchan_task(): exception thrown"},
      {"unknown type", std::string(kHead) + "<MasterChannels name=\"m\">\n" + chan("typ_a") +
                           "<Channel type=\"DOUBLE\" adr=\"1\" mask=\"1\" a=\"0\" b=\"1\" c=\"0\" d=\"0\" e=\"0\" "
                           "f=\"1\" name=\"typ_b\"/>\n</MasterChannels></ChannelList>",
       "typ_a", "typ_b", "meascalinfo_virtchan_task(): exception thrown"},
      {"missing attribute", std::string(kHead) + "<VKTChannels>\n" + chan("att_a") +
                                "<Channel type=\"UINT8\" adr=\"01000000\" mask=\"1\" name=\"att_b\"/>\n"
                                "</VKTChannels></ChannelList>",
       "att_a", "att_b", "meascalinfo_virtchan_task(): exception thrown"},
      {"end tag without start", std::string(kHead) + "<VKTChannels>\n" + chan("end_a") + "</Other>\n" + chan("end_b") +
                                    "</VKTChannels></ChannelList>",
       nullptr, "end_a", "meascalinfo_virtchan_task(): exception thrown"},
      {"no Channel", std::string(kHead) + "<VKTChannels><Other/></VKTChannels></ChannelList>", nullptr, nullptr,
       "meascalinfo_virtchan_task: found 0 virtual channels, measurement activate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log keeps growing and several cases share one message, so only the difference to this
    // count belongs to the case.
    const int before = log_count(c.message);
    (void)meascalinfo_virtchan_enter(c.text.c_str());
    EXPECT_EQ(log_count(c.message), before + 1);
    if (c.kept != nullptr) {
      const meascalinfo_t* k = meascalinfo_getInfo(c.kept);
      ASSERT_NE(k, nullptr);
      EXPECT_FLOAT_EQ(k->factor, 2.0f);
    }
    if (c.refused != nullptr) {
      EXPECT_EQ(meascalinfo_getInfo(c.refused), nullptr);
    }
  }
}

}  // namespace
