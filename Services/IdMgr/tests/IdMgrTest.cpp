/*
 * Checks which ids the manager hands out and how it treats ids that are not live. Ids start at 1,
 * a freed id is reused before a new one is appended, and Exists answers false for ids on which Get
 * or Free can assert. Each test builds its own manager, so no ids carry over.
 */
#include <gtest/gtest.h>

#include "Core/Standalone/TestMain/TestReport.h"
#include "Services/IdMgr/IdMgr.h"

namespace {

struct Object {
    int tag;
};

TEST(IdMgr, IdZeroIsReservedAndReadsNull) {
    TIdMgr<Object> mgr;
    Object a{1};
    EXPECT_EQ(mgr.Get(0), nullptr);
    EXPECT_FALSE(mgr.Exists(0));
    EXPECT_EQ(mgr.Add(&a), 1);
    EXPECT_EQ(mgr.Get(1), &a);
}

TEST(IdMgr, LastFreedIsReusedFirst) {
    TIdMgr<Object> mgr;
    Object objects[10];
    for (Object& o : objects)
        mgr.Add(&o);
    mgr.Free(7);
    mgr.Free(2);
    mgr.Free(9);
    Object x, y, z;
    EXPECT_EQ(mgr.Add(&x), 9);
    EXPECT_EQ(mgr.Add(&y), 2);
    EXPECT_EQ(mgr.Add(&z), 7);
    EXPECT_EQ(mgr.Add(&x), 11);  // free stack empty: appended
    EXPECT_EQ(mgr.Get(2), &y);
}

TEST(IdMgr, ExistsAnswersAnyIdWithoutAsserting) {
    TIdMgr<Object> mgr;
    Object a;
    i32 id = mgr.Add(&a);
    EXPECT_TRUE(mgr.Exists(id));
    mgr.Free(id);
    EXPECT_FALSE(mgr.Exists(id));
    EXPECT_FALSE(mgr.Exists(-1));
    EXPECT_FALSE(mgr.Exists(1000));
}

TEST(IdMgrDeathTest, MisuseAsserts) {
    EXPECT_ASSERT(
        {
            TIdMgr<Object> mgr;
            mgr.Get(5);
        },
        "index < m_refArray.Count\\(\\)");
    // The first Free empties slot 1, so the second passes the range check and fails on the empty
    // slot.
    EXPECT_ASSERT(
        {
            TIdMgr<Object> mgr;
            Object a;
            mgr.Free(mgr.Add(&a));
            mgr.Free(1);
        },
        "m_refArray\\[index\\]");
}

}  // namespace
