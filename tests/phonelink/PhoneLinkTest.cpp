// SPDX-License-Identifier: GPL-3.0-or-later
#include "PhoneLink.h"
#include "FakeEasyMoto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <ostream>

using namespace PhoneLink;
using ::testing::ElementsAre;
using Calls = std::vector<std::string>;

namespace {

// Checks the connection, restart, delete and free-space functions against the fake library, by
// their results and by the exact calls they log. Two things outlive a test and are put back before
// each one: the fake's log, script and callback, and the PhoneOnline flag. The status tests run
// the same set of statuses through both PhoneConnected and PhoneRestart, because the two draw the
// line at different values.
class PhoneLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeEasyMoto::Reset();
        PhoneOnline = false;
    }
};

// The two expectations are separate because a negative status counts as connected but does not
// allow a restart: -1 gives true and false.
struct StatusCase {
    std::int32_t status;
    bool connected;
    bool restarts;
};

// The status alone, so that test names stay the same from build to build.
void PrintTo(const StatusCase &statusCase, std::ostream *out)
{
    *out << "status_" << statusCase.status;
}

class StatusTest : public PhoneLinkTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, ConnectedCountsAnyNonZeroStatus)
{
    FakeEasyMoto::Answers().status = GetParam().status;
    // Starts the flag at the opposite of the expected value, so that a query which leaves it
    // untouched fails.
    PhoneOnline = !GetParam().connected;

    EXPECT_EQ(PhoneConnected(), GetParam().connected);
    EXPECT_EQ(PhoneOnline.load(), GetParam().connected);
    EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("P2K_GetStatus"));
}

TEST_P(StatusTest, RestartOnlyAboveZeroAndLeavesTheFlag)
{
    FakeEasyMoto::Answers().status = GetParam().status;
    // Both starting values are tried, since a restart that wrote a fixed value to the flag would
    // pass with one of them.
    for (const bool before : {false, true}) {
        FakeEasyMoto::ClearLog();
        PhoneOnline = before;
        PhoneRestart();
        EXPECT_EQ(PhoneOnline.load(), before);
        if (GetParam().restarts)
            EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("P2K_GetStatus", "P2K_Restart"));
        else
            EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("P2K_GetStatus"));
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusTest,
                         ::testing::Values(StatusCase{0, false, false}, StatusCase{1, true, true},
                                           StatusCase{-1, true, false}, StatusCase{1000000, true, true},
                                           StatusCase{INT32_MIN, true, false}));

TEST_F(PhoneLinkTest, ZeroStatusOverridesTheCallback)
{
    // The script's status is still 0 here. The callback alone raises the flag, and the next status
    // query takes it down again.
    PhoneStart();
    ASSERT_EQ(FakeEasyMoto::Callback(), &PhoneEvent);
    FakeEasyMoto::Callback()();
    EXPECT_TRUE(PhoneOnline.load());

    EXPECT_FALSE(PhoneConnected());
    EXPECT_FALSE(PhoneOnline.load());
}

TEST_F(PhoneLinkTest, StartHandsOverTheCallbackOnce)
{
    PhoneStart();
    EXPECT_THAT(FakeEasyMoto::Log(), ElementsAre("P2K_Init"));
    EXPECT_FALSE(PhoneOnline.load()) << "starting must not claim a phone";
}

TEST_F(PhoneLinkTest, DeletePassesThePathUnchangedWithoutAsking)
{
    // The full log comparison also shows that no status query comes before a delete, and that a
    // bare name gets no folder put in front.
    EXPECT_TRUE(PhoneDeleteFile("ALARMCLOCK"));
    EXPECT_TRUE(PhoneDeleteFile("/a/mobile/audio/MyToneDB.db"));
    EXPECT_THAT(FakeEasyMoto::Log(),
                ElementsAre("File_Delete(ALARMCLOCK)", "File_Delete(/a/mobile/audio/MyToneDB.db)"));
}

TEST_F(PhoneLinkTest, DeleteTellsWhetherTheFileIsGone)
{
    // A file that was not there counts as gone. Every other result but EASYMOTO_OK counts as a
    // failure, including a positive one such as 5.
    const struct {
        std::int32_t result;
        bool gone;
    } cases[] = {
        {EASYMOTO_OK, true},
        {EASYMOTO_E_NOT_FOUND, true},
        {EASYMOTO_E_NO_PHONE, false},
        {EASYMOTO_E_REFUSED, false},
        {EASYMOTO_E_INVALID, false},
        {EASYMOTO_E_IO, false},
        {5, false},
        {INT32_MIN, false},
    };
    for (const auto &c : cases) {
        FakeEasyMoto::Answers().deleteResult = c.result;
        EXPECT_EQ(PhoneDeleteFile("/a/itunes.dat"), c.gone) << "library result " << c.result;
    }
}

TEST_F(PhoneLinkTest, FreeSpaceAsksTheDriveRootAndPassesTheCountThrough)
{
    // The drive letter "a" must become "/a/", the key under which the fake looks up its answer.
    // Negative answers come back as they are, not clamped to zero, so callers have to expect them.
    FakeEasyMoto::Answers().freeSpace = {{"/a/", 123456}, {"/c/", -512}};
    EXPECT_EQ(PhoneFreeSpace("a"), 123456);
    EXPECT_EQ(PhoneFreeSpace("c"), -512);
    FakeEasyMoto::Answers().freeSpace["/a/"] = INT32_MIN;
    EXPECT_EQ(PhoneFreeSpace("a"), INT32_MIN);
    EXPECT_THAT(FakeEasyMoto::Log(),
                ElementsAre("File_GetFreeSpace(/a/)", "File_GetFreeSpace(/c/)", "File_GetFreeSpace(/a/)"));
}

} // namespace
