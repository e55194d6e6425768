// Data FIFOs: online and offline semantics, the FIFO table's states, slot geometry and use after release.
#include <gtest/gtest.h>

#include <cstring>

#include "appman.h"
#include "dynkomm.h"
#include "kfxcom_be.h"
#include "routing.h"

namespace {

// The tests run as unit OWN, which SetUp puts in app_pid, and PEER is the pid of the other end in
// the tests that need one.
constexpr uint16_t OWN = 5;
constexpr uint16_t PEER = 9;

// SetUp runs before each test, so app_pid is OWN and both init calls have succeeded before a test
// reserves its first handle.
struct FifoTest : ::testing::Test {
  void SetUp() override {
    app_pid = OWN;
    routing_ini();
    ASSERT_EQ(dynkomm_ini(), 1);
  }
  // A local FIFO under a fresh handle.
  dynkomm_fifo_t* local(uint16_t count, uint16_t size, uint16_t flags, uint32_t* handle = nullptr) {
    // The handle is given out before the create is tried, so a test can still look it up after the
    // create was refused.
    uint32_t h = dynkomm_fifo_reserve(OWN);
    if (handle != nullptr) *handle = h;
    return dynkomm_fifo_create_local(h, 3, count, size, flags);
  }
};

// False means dynkomm_write gave no slot, and then dynkomm_writedone must not be called either.
// The value takes the first four bytes big-endian, so the FIFO needs slots of at least 4 bytes.
bool put(dynkomm_fifo_t* f, uint32_t value) {
  uint8_t* s = dynkomm_write(f);
  if (s == nullptr) return false;
  be_put32(s, value);
  dynkomm_writedone(f);
  return true;
}

TEST_F(FifoTest, OnlineKeepsOnlyTheNewestSlot) {
  dynkomm_fifo_t* f = local(4, 8, 0);
  ASSERT_NE(f, nullptr);
  // Ten writes go into four slots with no read between them, and each must succeed: an online
  // writer is not held up by a slow reader.
  for (uint32_t i = 1; i <= 10; i++) ASSERT_TRUE(put(f, i));
  const uint8_t* s = dynkomm_read(f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(be_get32(s), 10u);
  dynkomm_readdone(f);
  // Values 7 to 9 were written to the ring too, but the reader went straight to 10 and they must
  // not turn up afterwards.
  EXPECT_EQ(dynkomm_read(f), nullptr);
  ASSERT_TRUE(put(f, 11));
  ASSERT_NE(dynkomm_read(f), nullptr);
  // No dynkomm_readdone came after the read above, so this second read must give the same slot
  // again.
  EXPECT_EQ(be_get32(dynkomm_read(f)), 11u);
}

TEST_F(FifoTest, OfflineRefusesWhenFullAndReadsOldestFirst) {
  dynkomm_fifo_t* f = local(4, 8, DYNKOMM_FLAG_OFFLINE);
  ASSERT_NE(f, nullptr);
  for (uint32_t i = 1; i <= 4; i++) ASSERT_TRUE(put(f, i));
  // The four writes above filled all four slots, so no slot is held back to tell a full ring from
  // an empty one.
  EXPECT_FALSE(put(f, 5));
  for (uint32_t i = 1; i <= 4; i++) {
    const uint8_t* s = dynkomm_read(f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(be_get32(s), i);
    dynkomm_readdone(f);
  }
  EXPECT_EQ(dynkomm_read(f), nullptr);
  EXPECT_TRUE(put(f, 6)); // room again
}

TEST_F(FifoTest, HandleStatesReservedPreparedActive) {
  dynkomm_fifo_t* f = nullptr;
  uint32_t own = dynkomm_fifo_reserve(OWN);
  ASSERT_NE(own, 0u);
  // State 2 means the handle is taken but has no FIFO yet; the caller gets a null pointer with it.
  // State 1 is active and 0 is unknown.
  EXPECT_EQ(dynkomm_get_fifo(own, &f), 2);
  EXPECT_EQ(f, nullptr);
  // Only a prepared handle takes a FIFO.
  EXPECT_EQ(dynkomm_fifo_create(own, OWN, own, OWN, 3, 4, 8, 0), nullptr);
  // Prepare is the only step between the refused create above and the same call below, which
  // succeeds. The look-up still answers 2, so it does not tell reserved from prepared.
  ASSERT_EQ(dynkomm_fifo_prepare(own), 1);
  EXPECT_EQ(dynkomm_get_fifo(own, &f), 2);
  ASSERT_NE(dynkomm_fifo_create(own, OWN, own, OWN, 3, 4, 8, 0), nullptr);
  EXPECT_EQ(dynkomm_get_fifo(own, &f), 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->tag, DYNKOMM_TAG_ALIVE);
  // The mask is the slot count less one, 4 - 1 = 3. This works as a ring index only for powers of
  // two.
  EXPECT_EQ(f->index_mask, 3);
  EXPECT_EQ(dynkomm_fifo_create(own, OWN, own, OWN, 3, 4, 8, 0), nullptr); // already active
  // f still points at the live FIFO here, so the check after this proves that a failed look-up
  // clears the caller's pointer.
  EXPECT_EQ(dynkomm_get_fifo(0, &f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(dynkomm_fifo_free(own), 1);
}

TEST_F(FifoTest, ReceivingFifoTakesItsRouteFlagFromThePeersRoute) {
  struct Case {
    uint32_t route_type;
    uint8_t flag;
  };
  // An unreachable peer has no flag of its own: its FIFO is still created and gets the local flag.
  const Case cases[] = {{ROUTE_TYPE_ETHERNET, DYNKOMM_ROUTE_ETHERNET},
                        {ROUTE_TYPE_LOCAL_SOCKET, DYNKOMM_ROUTE_LOCAL_SOCKET},
                        {ROUTE_TYPE_UNREACHABLE, DYNKOMM_ROUTE_LOCAL}};
  for (const Case& c : cases) {
    // The route has to be in the table before the create, because the flag is checked on the new
    // FIFO without any later update.
    ASSERT_EQ(routing_set_table_entries({c.route_type, 0x0A000009}, PEER, PEER), 1);
    uint32_t h = dynkomm_fifo_reserve(PEER); // prepared at once for another peer
    dynkomm_fifo_t* f = dynkomm_fifo_create(h, OWN, 0x1234, PEER, 6, 8, 12, DYNKOMM_FLAG_OFFLINE);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->route_flag, c.flag);
    EXPECT_EQ(f->target_handle, 0x1234u);
    EXPECT_EQ(dynkomm_fifo_free(h), 1);
  }
}

TEST_F(FifoTest, SlotGeometryFromOtherUnitsIsChecked) {
  struct Case {
    uint16_t count, size;
    bool ok;
  };
  // Counts must be powers of two, starting at 1, and sizes multiples of 4 from 4 to 1464. So 6
  // fails though it is even, and 1468 fails though it divides by 4. 32768 x 1464 has a valid size
  // and a power of two as count, yet is refused, so there is an upper limit as well.
  const Case cases[] = {
      {1, 4, true},      {512, 1464, true}, {0, 8, false},     {3, 8, false},    {6, 8, false},
      {4, 0, false},     {4, 2, false},     {4, 6, false},     {4, 1468, false}, {32768, 1464, false},
      {65535, 8, false},
  };
  for (const Case& c : cases) {
    uint32_t h = 0;
    dynkomm_fifo_t* f = local(c.count, c.size, 0, &h);
    EXPECT_EQ(f != nullptr, c.ok) << c.count << " x " << c.size;
    dynkomm_fifo_t* found = nullptr;
    // A refused FIFO takes its handle with it.
    EXPECT_EQ(dynkomm_get_fifo(h, &found), c.ok ? 1 : 0);
    if (f != nullptr) {
      EXPECT_EQ(dynkomm_fifo_free(h), 1);
    }
  }
}

// With the handle gone, free, unlink, set and prepare each answer 0. Read and write take the null
// pointer that a failed look-up leaves and return null.
TEST_F(FifoTest, ReleasedFifoIsOutOfReachAndASecondReleaseIsRefused) {
  uint32_t h = 0;
  ASSERT_NE(local(4, 8, DYNKOMM_FLAG_OFFLINE, &h), nullptr);
  ASSERT_EQ(dynkomm_fifo_free(h), 1);
  dynkomm_fifo_t* f = nullptr;
  EXPECT_EQ(dynkomm_get_fifo(h, &f), 0);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(dynkomm_fifo_free(h), 0);
  EXPECT_EQ(dynkomm_fifo_unlink(OWN, OWN, h), 0u);
  EXPECT_EQ(dynkomm_fifo_set(h, nullptr), 0);
  EXPECT_EQ(dynkomm_fifo_prepare(h), 0);
  EXPECT_EQ(dynkomm_write(nullptr), nullptr);
  EXPECT_EQ(dynkomm_read(nullptr), nullptr);
}

// A kept reference answers as a look-up would at every step of its handle's life: not yet
// active, active, freed, unlinked, and when it is taken for another handle.
TEST_F(FifoTest, KeptReferenceFollowsEveryChangeOfItsHandle) {
  const uint32_t h = dynkomm_fifo_reserve(OWN);
  ASSERT_NE(h, 0u);
  // One reference object serves the whole test, so each call meets whatever the call before left
  // in it.
  dynkomm_fifo_ref_t ref;
  EXPECT_EQ(dynkomm_fifo_ref(&ref, h), nullptr) << "reserved";
  dynkomm_fifo_t* f = dynkomm_fifo_create_local(h, 3, 4, 8, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dynkomm_fifo_ref(&ref, h), f) << "active";
  EXPECT_EQ(dynkomm_fifo_ref(&ref, h), f) << "kept";
  ASSERT_EQ(dynkomm_fifo_free(h), 1);
  EXPECT_EQ(dynkomm_fifo_ref(&ref, h), nullptr) << "freed";
  // Another handle: the reference moves to it, and the old one stays out of reach.
  uint32_t again = 0;
  dynkomm_fifo_t* g = local(4, 8, 0, &again);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(dynkomm_fifo_ref(&ref, again), g);
  // The reference holds g at this point. It must compare handles before answering, or a caller
  // with the old handle would be given another handle's FIFO.
  EXPECT_EQ(dynkomm_fifo_ref(&ref, h), nullptr);
  EXPECT_EQ(dynkomm_fifo_ref(&ref, 0), nullptr);
  // Unlink returns the target handle, which for a local FIFO is its own handle.
  EXPECT_EQ(dynkomm_fifo_unlink(OWN, OWN, again), again);
  EXPECT_EQ(dynkomm_fifo_ref(&ref, again), nullptr) << "unlinked";
}

TEST_F(FifoTest, LinkAndUnlinkLocalAndSourceFifos) {
  uint32_t h = dynkomm_fifo_reserve(OWN);
  // With OWN at both ends the link makes a local FIFO on the handle passed in, so own_handle and
  // target_handle are the same.
  dynkomm_fifo_t* loc = dynkomm_fifo_link(h, OWN, OWN, 2, 8, 8, 0);
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(loc->own_handle, h);
  EXPECT_EQ(loc->target_handle, h);
  EXPECT_EQ(dynkomm_fifo_unlink(OWN, OWN, h), h);
  EXPECT_EQ(dynkomm_fifo_unlink(OWN, OWN, h), 0u);

  const uint32_t peer_fifo = 0x00020007;
  // Here the handle passed in belongs to the peer. The new FIFO gets its own handle in this unit's
  // table, and look-up and unlink must use that one.
  dynkomm_fifo_t* src = dynkomm_fifo_link(peer_fifo, PEER, OWN, 2, 8, 8, DYNKOMM_FLAG_OFFLINE);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(src->owner_pid, OWN);
  EXPECT_EQ(src->peer_pid, PEER);
  uint32_t src_handle = src->own_handle;
  dynkomm_fifo_t* found = nullptr;
  ASSERT_EQ(dynkomm_get_fifo(src_handle, &found), 1);
  EXPECT_EQ(found, src);
  // The result is the peer's handle, not the one passed in.
  EXPECT_EQ(dynkomm_fifo_unlink(PEER, OWN, src_handle), peer_fifo);
  EXPECT_EQ(dynkomm_get_fifo(src_handle, &found), 0);
}

TEST_F(FifoTest, ActivateMakesTheReceivingFifoOfARemoteServer) {
  uint32_t h = dynkomm_fifo_reserve(PEER);
  // A handle reserved for another peer is prepared from the start, so activate needs no
  // dynkomm_fifo_prepare before it.
  ASSERT_EQ(dynkomm_fifo_activate(h, PEER, 3, 16, 12, 0), h);
  dynkomm_fifo_t* f = nullptr;
  ASSERT_EQ(dynkomm_get_fifo(h, &f), 1);
  EXPECT_EQ(f->owner_pid, PEER);
  EXPECT_EQ(f->peer_pid, OWN);
  EXPECT_EQ(dynkomm_fifo_activate(h, PEER, 3, 16, 12, 0), 0u); // no longer prepared
  uint32_t own = dynkomm_fifo_reserve(OWN);
  // For an own handle activate reports success but creates nothing, which is why the look-up below
  // still answers 2.
  EXPECT_EQ(dynkomm_fifo_activate(own, OWN, 3, 16, 12, 0), own);
  EXPECT_EQ(dynkomm_get_fifo(own, &f), 2);
  EXPECT_EQ(dynkomm_fifo_free(h), 1);
}

TEST_F(FifoTest, ErrorMemoryKeepsCodeAndHeaderInARingOfEight) {
  dynkomm_error_ini();
  uint32_t h = 0;
  dynkomm_fifo_t* f = local(4, 8, DYNKOMM_FLAG_OFFLINE, &h);
  ASSERT_NE(f, nullptr);
  // Each call returns the running number of the error. Only the ninth passes the FIFO, and it
  // lands at (9 - 1) % 8 = 0, so a handle in entry 0 proves the wrap.
  for (uint32_t i = 1; i <= 9; i++) EXPECT_EQ(dynkomm_error(DYNKOMM_ERR_LOCAL_FOREIGN_SERVER, i == 9 ? f : nullptr), i);
  const dynkomm_err_entry_t& e = dynkomm_err_mem[0]; // the ninth entry replaced the first
  EXPECT_EQ(e.code, DYNKOMM_ERR_LOCAL_FOREIGN_SERVER);
  EXPECT_EQ(e.header[1], h);
  // Entry 1 comes from the second call, which had no FIFO, so its header stays zero.
  EXPECT_EQ(dynkomm_err_mem[1].header[1], 0u);
  EXPECT_EQ(dynkomm_fifo_free(h), 1);
}

} // namespace
