/*
 * Tests PixelDataCache through its public calls, together with the keys, handles and pool
 * accounting around it. A typical test locks a key and so becomes its loader, allocates bytes from
 * a pool, stores the block in the entry, ends the load, and then watches what eviction, other
 * threads or other handles see. The fixture builds a new cache for each test and checks its
 * invariants before destroying it. Two atomic counters link the tests to the cache's callbacks:
 * one counts blocks passed to the deleter, the other makes an allocator fail a set number of
 * times. The threaded tests prove that a thread waits by seeing its future time out, then let the
 * loader finish and collect the result.
 */
#include "PixelDataCache.h"

#include <gtest/gtest.h>

#include <QHash>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

using namespace std::chrono_literals;

namespace {

// Counts blocks released through the deleter given to the cache. Blocks that a test frees itself
// with std::free are not in it.
std::atomic<int> g_freed{0};
void countingFree(void *block)
{
    ++g_freed;
    std::free(block);
}

// How many of the coming flakyMalloc calls return null. A test sets it just before the allocation
// it wants to fail.
std::atomic<int> g_allocationsToFail{0};
void *flakyMalloc(size_t size)
{
    if (g_allocationsToFail > 0) {
        --g_allocationsToFail;
        return nullptr;
    }
    return std::malloc(size);
}

// Fails however much is evicted, so it drives allocate to the point where nothing is left to try.
void *failingMalloc(size_t)
{
    return nullptr;
}

// Gives failure messages a type that gtest can stream.
std::string text(const QString &value)
{
    return value.toStdString();
}

// A thread that has not returned within this time is taken to be waiting.
const auto BlockedFor = 100ms;

// Gives each test a cache with one registered type and two pools: pool 0, which create sizes from
// the machine, and pool 1, whose limits are small enough to follow the byte counts by hand.
class PixelDataCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cache = PixelDataCache::create();
        ASSERT_NE(m_cache, nullptr);
        m_type = m_cache->registerType(QStringLiteral("TestBlock"));
        // Pool 1 has a budget of 100 bytes, which eviction of idle entries tries to keep to, and a
        // capacity of 150, which a reservation may not pass.
        m_cache->definePool(1, 100, 150);
        // Deleters are set per pool and type, so both pools need one. An entry evicted without a
        // deleter is counted out but its block is not freed.
        ASSERT_TRUE(m_cache->setTypeDeleter(0, m_type, countingFree));
        ASSERT_TRUE(m_cache->setTypeDeleter(1, m_type, countingFree));
        // The counters outlive the cache of the previous test, whose destruction may have added to
        // g_freed.
        g_freed = 0;
        g_allocationsToFail = 0;
    }

    void TearDown() override
    {
        // Some tests destroy the cache themselves. m_cache is then not to be used, so neither the
        // invariants nor destroy are tried.
        if (!PixelDataCache::instance())
            return;
        QString problem;
        // The locals of the test body are gone by now, so the handles they held have been released
        // before the check.
        EXPECT_TRUE(m_cache->checkInvariants(&problem)) << text(problem);
        PixelDataCache::destroy();
        EXPECT_EQ(PixelDataCache::instance(), nullptr);
    }

    // Builds a key of the fixture's type. Pool 1 is the default because its limits are the known
    // ones.
    PixelDataCacheKey key(const char *id, int pool = 1) const
    {
        return PixelDataCacheKey(QString::fromLatin1(id), m_type, pool);
    }

    // Loads a block as a frame loader does and returns the handle on it, null
    // when the entry was there already or there is no room.
    PixelDataHandle load(const PixelDataCacheKey &k, quint32 size, char fill = 0x5A)
    {
        // Three outcomes: no entry (undefined pool or a recorded failure), an entry with data
        // (already loaded), or an entry without data, which makes this thread the loader. Only the
        // last goes on.
        PixelDataHandle handle = m_cache->lock(k);
        if (!handle.entry() || handle.data())
            return PixelDataHandle();
        // Counts the bytes against the pool as well as getting the block, and may evict idle
        // entries to do so.
        void *block = m_cache->allocate(k.pool(), size, std::malloc);
        if (block) {
            std::memset(block, fill, size);
            // From here the entry answers for the block, and the type's deleter ends in std::free,
            // which matches the std::malloc above.
            handle.entry()->setData(block, size);
        }
        // Needed on the failing path too: threads waiting on this key stay blocked until the load
        // is ended. Ending it without data counts as a failed load.
        m_cache->endLoading(handle.entry());
        return block ? handle : PixelDataHandle();
    }

    // Loads a block and lets it go: it stays cached, idle.
    bool storeIdle(const PixelDataCacheKey &k, quint32 size)
    {
        // The returned handle is a temporary that dies with this statement. Its release drops the
        // last reference and puts the entry at the newest end of the idle list.
        return load(k, size).entry() != nullptr;
    }

    // Not a neutral probe: the found handle is released at once, so an idle entry moves to the
    // newest end of the idle list. Mind this when a test depends on eviction order.
    bool isCached(const PixelDataCacheKey &k) { return m_cache->find(k).entry() != nullptr; }

    // Not owned by the fixture. It dangles or is out of service once PixelDataCache::destroy has
    // run.
    PixelDataCache *m_cache = nullptr;
    int m_type = 0;
};

TEST(PixelDataCacheKeyTest, HashIsThatOfTheKeyText)
{
    struct Case { QString id; int type; int pool; };
    const Case cases[] = {
        {QStringLiteral("1.2.3#0"), 1, 0},
        {QStringLiteral("1.2.840.10008.5.1.4.1.1.2#17"), 2, 0},
        {QStringLiteral(""), 1, 0},
        {QStringLiteral("volume"), 0x141, 3},      // only the low byte of the type counts
        {QStringLiteral("neg"), 7, -1},            // pool byte 0xFF
        {QString(QChar(0x263A)) + "x", 255, 255},
    };
    for (const Case &c : cases) {
        // The key text is id, '#', low byte of the type, '#', low byte of the pool, each byte as
        // one Latin-1 character. Type 0x141 gives 0x41, the letter A, so the volume case starts
        // "volume#A#" and ends with character 3.
        const QString keyText = c.id + QLatin1Char('#') + QChar(QLatin1Char(char(c.type & 0xFF)))
                                + QLatin1Char('#') + QChar(QLatin1Char(char(c.pool & 0xFF)));
        const PixelDataCacheKey k(c.id, c.type, c.pool);
        EXPECT_EQ(k.hash(), qHash(keyText, 0)) << text(c.id);
        EXPECT_EQ(qHash(k), k.hash());
    }
    // A null QString as id gives hash 0, where a non-null id gives the hash of its key text.
    EXPECT_EQ(PixelDataCacheKey(QString(), 1, 0).hash(), 0u);
    EXPECT_NE(PixelDataCacheKey(QStringLiteral(""), 1, 0).hash(), 0u);
}

TEST(PixelDataCacheKeyTest, KeysDifferInIdTypeOrPool)
{
    const PixelDataCacheKey k(QStringLiteral("1.2.3#0"), 1, 0);
    EXPECT_EQ(k, PixelDataCacheKey(QStringLiteral("1.2.3#0"), 1, 0));
    EXPECT_NE(k, PixelDataCacheKey(QStringLiteral("1.2.3#1"), 1, 0));
    EXPECT_NE(k, PixelDataCacheKey(QStringLiteral("1.2.3#0"), 2, 0));
    EXPECT_NE(k, PixelDataCacheKey(QStringLiteral("1.2.3#0"), 1, 1));
    // Same low bytes, so the same hash; still different keys.
    EXPECT_NE(k, PixelDataCacheKey(QStringLiteral("1.2.3#0"), 0x101, 0));
}

TEST(PixelDataCacheBudgetTest, BudgetFollowsTheMemoryFigure)
{
    const quint32 GiB = 1u << 30, MiB = 1u << 20;
    struct Case { quint32 memory; quint32 budget; };
    // The expected budgets equal memory - memory / 4 in integer division, but at least 524288000.
    // 512 MiB would give 402653184 and is raised to that floor; 0xFFFFFFFF gives 4294967295 -
    // 1073741823 = 3221225472.
    const Case cases[] = {
        {2 * GiB, 3 * GiB / 2},
        {512 * MiB, 524288000u},
        {0xFFFFFFFFu, 3221225472u},
        {0, 524288000u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PixelDataCache::defaultPoolBudget(c.memory), c.budget) << c.memory;

    const quint64 TiB128 = quint64(1) << 47;
    struct Figure { quint64 physical; quint64 addressSpace; quint32 memory; };
    // The figure is the smaller of the two inputs, held to 32 bits. 4 GiB is 0x100000000, one more
    // than fits, and a plain cast would turn it into 0. A physical size of 0 counts as unknown and
    // gives the largest figure.
    const Figure figures[] = {
        {quint64(24) << 30, TiB128, 0xFFFFFFFFu},    // saturates, never wraps
        {quint64(2) << 30, TiB128, 2 * GiB},
        {quint64(24) << 30, quint64(1) << 30, GiB},  // an address-space limit is smaller
        {quint64(4) << 30, TiB128, 0xFFFFFFFFu},
        {0, TiB128, 0xFFFFFFFFu},                    // the query failed
    };
    for (const Figure &f : figures)
        EXPECT_EQ(PixelDataCache::memoryFigure(f.physical, f.addressSpace), f.memory) << f.physical;
}

TEST(PixelDataCacheBudgetTest, CreateSizesPoolZeroFromThisMachine)
{
    PixelDataCache *cache = PixelDataCache::create();
    // A second create returns the existing cache instead of replacing it.
    EXPECT_EQ(PixelDataCache::create(), cache);
    EXPECT_EQ(PixelDataCache::instance(), cache);
    // The numbers differ between machines, so the expected values come from the same static
    // functions that the other budget test checks with fixed input.
    const quint32 memory = PixelDataCache::systemMemoryFigure();
    EXPECT_EQ(cache->poolCapacity(0), memory);
    EXPECT_EQ(cache->poolBudget(0), PixelDataCache::defaultPoolBudget(memory));
    // No fixture cleans up here. A cache left behind would be handed to the next test's create
    // with its state still in it.
    PixelDataCache::destroy();
    EXPECT_EQ(PixelDataCache::instance(), nullptr);
}

TEST_F(PixelDataCacheTest, TypesAndPoolsAreConfigured)
{
    EXPECT_EQ(m_type, 1);
    EXPECT_EQ(m_cache->registerType(QStringLiteral("Other")), 2);
    // Registering a name again gives a new id, so callers have to keep the id they got.
    EXPECT_EQ(m_cache->registerType(QStringLiteral("TestBlock")), 3);

    struct Case { int pool; int type; bool accepted; };
    // Three types exist now, with ids 1 to 3, so 0, -1 and 4 are refused. Pools 2 and -1 are not
    // defined at this point.
    const Case deleters[] = {{0, 0, false}, {0, -1, false}, {0, 4, false}, {2, 1, false},
                             {-1, 1, false}, {1, 3, true}, {0, 2, true}};
    for (const Case &c : deleters)
        EXPECT_EQ(m_cache->setTypeDeleter(c.pool, c.type, std::free), c.accepted) << c.pool << "/" << c.type;

    // Skips pool 2 on purpose: defining pool 3 has to create the one in between without disturbing
    // pool 1.
    m_cache->definePool(3, 10, 20);
    EXPECT_EQ(m_cache->poolBudget(3), 10u);
    EXPECT_EQ(m_cache->poolCapacity(3), 20u);
    EXPECT_EQ(m_cache->poolBudget(2), 0xFFFFFFFFu);   // grown in passing, initial values
    EXPECT_EQ(m_cache->poolCapacity(2), 0xFFFFFFFFu);
    EXPECT_EQ(m_cache->poolBudget(1), 100u);
    EXPECT_TRUE(m_cache->setPoolBudget(3, 30, 40));
    EXPECT_EQ(m_cache->poolBudget(3), 30u);
    EXPECT_EQ(m_cache->poolCapacity(3), 40u);
}

TEST_F(PixelDataCacheTest, UndefinedPoolsGiveDefinedAnswers)
{
    // Pools 0 and 1 exist, so 2 is the first number past the end; the two extremes cover the
    // limits of int.
    const int undefined[] = {-1, 2, INT_MAX, INT_MIN};
    for (int pool : undefined) {
        SCOPED_TRACE(pool);
        EXPECT_EQ(m_cache->lock(key("a", pool)).entry(), nullptr);
        EXPECT_EQ(m_cache->find(key("a", pool)).entry(), nullptr);
        EXPECT_FALSE(m_cache->reserve(pool, 1));
        EXPECT_EQ(m_cache->evict(pool, 1), 0u);
        g_allocationsToFail = 0;
        EXPECT_EQ(m_cache->allocate(pool, 1, failingMalloc), nullptr);
        m_cache->releasePoolBytes(pool, 1);
        // Changing a budget does not create the pool, unlike definePool.
        EXPECT_FALSE(m_cache->setPoolBudget(pool, 1, 1));
        EXPECT_EQ(m_cache->poolBudget(pool), 0u);
        EXPECT_EQ(m_cache->poolCapacity(pool), 0u);
        EXPECT_EQ(m_cache->poolUsed(pool), 0u);
    }
    // A negative number is ignored even by definePool, which would otherwise grow the pool list.
    m_cache->definePool(-1, 1, 1);
    EXPECT_EQ(m_cache->poolBudget(-1), 0u);
}

// Budget 100, capacity 150; 50 bytes held, idle A (older) and B of 20 bytes.
TEST_F(PixelDataCacheTest, ReserveEvictsOldestIdleThenUsesTheCapacity)
{
    // The named handle keeps this entry referenced to the end of the test, so eviction has to pass
    // it over.
    const PixelDataHandle held = load(key("held"), 50);
    ASSERT_NE(held.data(), nullptr);
    ASSERT_TRUE(storeIdle(key("A"), 20));
    ASSERT_TRUE(storeIdle(key("B"), 20));
    ASSERT_EQ(m_cache->poolUsed(1), 90u);

    struct Step { quint64 bytes; bool reserved; quint32 used; int freed; bool aCached; bool bCached; };
    // Traced from 90 bytes used: 30 more would make 120, so A goes and 70 + 30 = 100 meets the
    // budget. 60 more evicts B, and 80 + 60 = 140 is over budget but within capacity. 20 more
    // would make 160, past the capacity of 150 with nothing idle left, so it is refused.
    const Step steps[] = {
        {30, true, 100, 1, false, true},
        {60, true, 140, 2, false, false},
        {20, false, 140, 2, false, false},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.bytes);
        EXPECT_EQ(m_cache->reserve(1, s.bytes), s.reserved);
        EXPECT_EQ(m_cache->poolUsed(1), s.used);
        EXPECT_EQ(g_freed, s.freed);
        EXPECT_EQ(isCached(key("A")), s.aCached);
        EXPECT_EQ(isCached(key("B")), s.bCached);
    }
    EXPECT_NE(held.data(), nullptr);
}

TEST_F(PixelDataCacheTest, HopelessReservationsFailWithoutOverflowOrEviction)
{
    const PixelDataHandle held = load(key("held"), 50);
    ASSERT_TRUE(storeIdle(key("A"), 20));
    ASSERT_TRUE(storeIdle(key("B"), 20));

    // With 50 bytes held, 100 is the most that could ever fit, so 101 misses by one. The others
    // aim at wrapping sums: 90 used plus 0xFFFFFFFFFFFFFFFF - 80 wraps to 9 in 64 bits, and 90
    // plus 0x100000000 - 90 wraps to 0 in 32 bits.
    const quint64 hopeless[] = {0xFFFFFFFFull, 0x100000000ull, 0xFFFFFFFFFFFFFFFFull,
                                0xFFFFFFFFFFFFFFFFull - 80, 0x100000000ull - 90, 101};
    for (quint64 bytes : hopeless) {
        EXPECT_FALSE(m_cache->reserve(1, bytes)) << bytes;
        EXPECT_EQ(m_cache->poolUsed(1), 90u) << bytes;
    }
    // A request that cannot succeed is refused before any eviction, so the idle blocks are not
    // lost for nothing.
    EXPECT_EQ(g_freed, 0);
    EXPECT_TRUE(isCached(key("A")));
    EXPECT_TRUE(isCached(key("B")));

    // A pool of the full 32-bit range takes its last byte, never one more.
    m_cache->definePool(2, 0xFFFFFFFFu, 0xFFFFFFFFu);
    EXPECT_TRUE(m_cache->reserve(2, 0xFFFFFFFEull));
    EXPECT_TRUE(m_cache->reserve(2, 1));
    EXPECT_FALSE(m_cache->reserve(2, 1));
    EXPECT_FALSE(m_cache->reserve(2, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(m_cache->poolUsed(2), 0xFFFFFFFFu);

    // 0xFFFFFFFF - 0xFFFFFFF0 leaves 15. Giving back 16 after that stops at 0 instead of wrapping
    // to a huge use count.
    m_cache->releasePoolBytes(2, 0xFFFFFFF0u);
    EXPECT_EQ(m_cache->poolUsed(2), 15u);
    m_cache->releasePoolBytes(2, 16);
    EXPECT_EQ(m_cache->poolUsed(2), 0u);
    EXPECT_EQ(m_cache->evict(1, 0), 0u);
    EXPECT_EQ(g_freed, 0);
}

TEST_F(PixelDataCacheTest, IdleListKeepsReleaseOrderAndSparesHeldEntries)
{
    // Room for everything, so that entries leave only through the evict calls below.
    m_cache->setPoolBudget(1, 1000, 1000);
    ASSERT_TRUE(storeIdle(key("A"), 30));
    ASSERT_TRUE(storeIdle(key("B"), 30));
    ASSERT_TRUE(storeIdle(key("C"), 30));
    ASSERT_TRUE(isCached(key("A")));   // A is released again: order B, C, A
    // Finding C takes a reference and so takes it out of reach of eviction.
    const PixelDataHandle c = m_cache->find(key("C"));
    ASSERT_NE(c.data(), nullptr);

    // Whole entries are evicted until the request is met, and the bytes really freed are returned:
    // 1 asked for, 30 given.
    EXPECT_EQ(m_cache->evict(1, 1), 30u);
    EXPECT_FALSE(isCached(key("B")));
    EXPECT_EQ(m_cache->evict(1, 1000), 30u); // only A is idle; C is held
    EXPECT_FALSE(isCached(key("A")));
    EXPECT_EQ(m_cache->evict(1, 1000), 0u);
    // Index 29 is the last of C's 30 bytes, still holding the fill value written by load.
    EXPECT_EQ(static_cast<const char *>(c.constData())[29], 0x5A);
    EXPECT_EQ(m_cache->poolUsed(1), 30u);
}

TEST_F(PixelDataCacheTest, LoweredBudgetEvictsOldestFirst)
{
    m_cache->setPoolBudget(1, 1000, 1000);
    ASSERT_TRUE(storeIdle(key("A"), 30));
    ASSERT_TRUE(storeIdle(key("B"), 30));
    ASSERT_TRUE(storeIdle(key("C"), 30));

    // 90 bytes are in use. Dropping A leaves 60, still over 40; dropping B leaves 30, so C may
    // stay.
    EXPECT_TRUE(m_cache->setPoolBudget(1, 40, 150));
    EXPECT_EQ(m_cache->poolUsed(1), 30u);
    EXPECT_FALSE(isCached(key("A")));
    EXPECT_FALSE(isCached(key("B")));
    EXPECT_TRUE(isCached(key("C")));
    EXPECT_EQ(m_cache->poolBudget(1), 40u);
    EXPECT_EQ(m_cache->poolCapacity(1), 150u);
}

TEST_F(PixelDataCacheTest, AllocateEvictsAndRetriesWhenTheAllocatorFails)
{
    ASSERT_TRUE(storeIdle(key("A"), 40));
    ASSERT_TRUE(storeIdle(key("B"), 20));

    // The reservation fits without eviction (60 + 30 = 90), so the eviction seen below comes from
    // the failed allocation alone. A's 40 bytes cover the 30 wanted, which leaves 20 + 30 = 50 in
    // use.
    g_allocationsToFail = 1;
    void *block = m_cache->allocate(1, 30, flakyMalloc);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(g_freed, 1);               // A made way, enough for the 30 bytes
    EXPECT_TRUE(isCached(key("B")));
    EXPECT_EQ(m_cache->poolUsed(1), 50u);
    // The block was never stored in an entry, so the test has to give back both the pool bytes and
    // the memory.
    m_cache->releasePoolBytes(1, 30);
    std::free(block);

    // Nothing helps: every idle entry goes, and nothing stays reserved.
    EXPECT_EQ(m_cache->allocate(1, 30, failingMalloc), nullptr);
    EXPECT_EQ(g_freed, 2);
    EXPECT_EQ(m_cache->poolUsed(1), 0u);
    // The same again with nothing idle: the call has to give up instead of retrying for ever, and
    // return its reservation.
    EXPECT_EQ(m_cache->allocate(1, 30, failingMalloc), nullptr);
    EXPECT_EQ(m_cache->poolUsed(1), 0u);
    // A missing allocator counts as a failed allocation.
    EXPECT_EQ(m_cache->allocate(1, 30, nullptr), nullptr);
    EXPECT_EQ(m_cache->poolUsed(1), 0u);
}

TEST_F(PixelDataCacheTest, SameIdInOtherTypeOrPoolIsAnotherEntry)
{
    const int otherType = m_cache->registerType(QStringLiteral("Other"));
    m_cache->setTypeDeleter(1, otherType, countingFree);
    // The fill values 1, 2 and 3 tell the three blocks apart when they are read back.
    const PixelDataHandle first = load(key("x", 1), 10, 1);
    const PixelDataHandle otherPool = load(key("x", 0), 10, 2);
    const PixelDataHandle other = load(PixelDataCacheKey(QStringLiteral("x"), otherType, 1), 10, 3);
    ASSERT_NE(first.data(), nullptr);
    ASSERT_NE(otherPool.data(), nullptr);
    ASSERT_NE(other.data(), nullptr);
    EXPECT_EQ(*static_cast<const char *>(m_cache->find(key("x", 1)).constData()), 1);
    EXPECT_EQ(*static_cast<const char *>(m_cache->find(key("x", 0)).constData()), 2);
    EXPECT_EQ(m_cache->poolUsed(0), 10u);
    EXPECT_EQ(m_cache->poolUsed(1), 20u);
}

TEST_F(PixelDataCacheTest, HandlesCountReferences)
{
    PixelDataHandle a = load(key("A"), 20);
    PixelDataHandle copy(a);
    PixelDataHandle assigned;
    assigned = a;
    assigned = assigned;                     // self-assignment keeps the reference
    a.release();
    a.release();                             // a null handle does nothing
    EXPECT_EQ(a.entry(), nullptr);
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(m_cache->evict(1, 1000), 0u);  // still held twice
    // Assigning a null handle gives up the reference that copy had, leaving assigned as the last
    // holder.
    copy = PixelDataHandle();
    EXPECT_EQ(m_cache->evict(1, 1000), 0u);
    // A move hands over the reference without changing the count and leaves the source null.
    PixelDataHandle moved(std::move(assigned));
    EXPECT_EQ(assigned.entry(), nullptr);
    EXPECT_EQ(m_cache->evict(1, 1000), 0u);
    moved = load(key("B"), 20);              // A's last reference goes: it is idle now
    // B is also 20 bytes, but moved holds it, so the bytes freed are A's. The next call finds
    // nothing idle.
    EXPECT_EQ(m_cache->evict(1, 1000), 20u);
    EXPECT_EQ(m_cache->evict(1, 1000), 0u);
}

TEST_F(PixelDataCacheTest, FindNeverCreatesNorWaitsForAnEmptyEntry)
{
    EXPECT_EQ(m_cache->find(key("missing")).entry(), nullptr);
    {
        // The key was not created: this thread becomes its loader.
        const PixelDataHandle loading = m_cache->lock(key("missing"));
        ASSERT_NE(loading.entry(), nullptr);
        EXPECT_EQ(loading.data(), nullptr);
        // Asked from another thread, where lock would wait for the loader. The 5 seconds bound a
        // find that wrongly blocks.
        auto found = std::async(std::launch::async, [this] { return m_cache->find(key("missing")).entry(); });
        ASSERT_EQ(found.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(found.get(), nullptr);
        // Ended without data, so the entry goes with its last handle at the end of this block.
        m_cache->endLoading(loading.entry());
    }
    EXPECT_EQ(m_cache->find(key("missing")).entry(), nullptr);

    // Data stored but the load not yet ended: find waits for the loader.
    PixelDataHandle loading = m_cache->lock(key("late"));
    void *block = m_cache->allocate(1, 10, std::malloc);
    // The order matters here: between setData and endLoading the entry has a block but its loader
    // is still at work.
    loading.entry()->setData(block, 10);
    auto found = std::async(std::launch::async, [this] { return m_cache->find(key("late")).data(); });
    // The timeout is the expected result: find must not hand out the block before the load is
    // ended.
    EXPECT_EQ(found.wait_for(BlockedFor), std::future_status::timeout);
    m_cache->endLoading(loading.entry());
    EXPECT_EQ(found.get(), block);
}

TEST_F(PixelDataCacheTest, SecondThreadWaitsForTheLoaderAndSharesItsBlock)
{
    PixelDataHandle loader = m_cache->lock(key("frame"));
    ASSERT_NE(loader.entry(), nullptr);
    ASSERT_EQ(loader.data(), nullptr);

    auto waiter = std::async(std::launch::async, [this] {
        // The handle is gone when the lambda returns, but loader still holds the entry, so the
        // pointer compared below stays valid.
        const PixelDataHandle handle = m_cache->lock(key("frame"));
        return handle.data();
    });
    EXPECT_EQ(waiter.wait_for(BlockedFor), std::future_status::timeout);

    void *block = m_cache->allocate(1, 10, std::malloc);
    loader.entry()->setData(block, 10);
    m_cache->endLoading(loader.entry());
    EXPECT_EQ(waiter.get(), block);
    // The 10 bytes are counted once although two threads used the block.
    EXPECT_EQ(m_cache->poolUsed(1), 10u);
}

TEST_F(PixelDataCacheTest, LoaderLockingItsOwnKeyAgainDoesNotWait)
{
    PixelDataHandle first = m_cache->lock(key("frame"));
    // Deferred launch runs the lambda inside get() on the calling thread, which is the loader. If
    // lock waited here, the thread would wait for itself for ever.
    auto again = std::async(std::launch::deferred, [this] { return m_cache->lock(key("frame")); });
    const PixelDataHandle second = again.get();   // runs on this thread
    EXPECT_EQ(second.entry(), first.entry());
    EXPECT_EQ(second.data(), nullptr);
    void *block = m_cache->allocate(1, 10, std::malloc);
    first.entry()->setData(block, 10);
    m_cache->endLoading(first.entry());
    // Both handles refer to one entry, so the block stored through first shows up in second.
    EXPECT_EQ(second.data(), block);
}

TEST_F(PixelDataCacheTest, FailedLoadGivesEveryWaiterNullAndIsTriedAgain)
{
    PixelDataHandle loader = m_cache->lock(key("frame"));
    auto waitFor = [this] { return m_cache->lock(key("frame")).entry(); };
    auto first = std::async(std::launch::async, waitFor);
    auto second = std::async(std::launch::async, waitFor);
    EXPECT_EQ(first.wait_for(BlockedFor), std::future_status::timeout);

    // The decoder got its bytes, then failed.
    void *block = m_cache->allocate(1, 10, std::malloc);
    // setData was never reached, so the entry knows nothing of these bytes. The loader has to
    // return them to the pool and free the block itself.
    m_cache->releasePoolBytes(1, 10);
    std::free(block);
    m_cache->endLoading(loader.entry());
    EXPECT_EQ(first.get(), nullptr);
    EXPECT_EQ(second.get(), nullptr);
    // The waiters got null handles, so this is the last reference and the empty entry goes with
    // it.
    loader.release();

    QString problem;
    EXPECT_TRUE(m_cache->checkInvariants(&problem)) << text(problem);  // the key is gone
    EXPECT_EQ(m_cache->poolUsed(1), 0u);
    // load returns a handle only when this thread did the loading, so a non-null result proves the
    // key was free to be tried again.
    const PixelDataHandle retry = load(key("frame"), 10);
    EXPECT_NE(retry.data(), nullptr);   // this thread loaded it afresh
}

TEST_F(PixelDataCacheTest, EntryMarkedFailedIsNotLoadedAgain)
{
    PixelDataHandle loader = m_cache->lock(key("frame"));
    auto waiter = std::async(std::launch::async, [this] { return m_cache->lock(key("frame")).entry(); });
    EXPECT_EQ(waiter.wait_for(BlockedFor), std::future_status::timeout);
    // Must come between lock and endLoading, while this thread is still the loader. The mark makes
    // the failure outlast the last handle; a load that merely ends without data is forgotten.
    m_cache->markFailed(loader.entry());
    m_cache->endLoading(loader.entry());
    EXPECT_EQ(waiter.get(), nullptr);
    loader.release();

    // Neither a later lock nor a find makes a new loader or hands out the entry.
    EXPECT_EQ(m_cache->lock(key("frame")).entry(), nullptr);
    EXPECT_EQ(m_cache->find(key("frame")).entry(), nullptr);
    EXPECT_EQ(m_cache->poolUsed(1), 0u);
    QString problem;
    EXPECT_TRUE(m_cache->checkInvariants(&problem)) << text(problem);

    // Only the loader marks: a holder that is not loading changes nothing.
    PixelDataHandle other = load(key("other"), 10);
    m_cache->markFailed(other.entry());
    other.release();
    EXPECT_NE(m_cache->lock(key("other")).data(), nullptr);
}

// A block whose source changed is given up at once where nobody uses it; a
// held one stays valid for its holder and is evicted as usual afterwards.
TEST_F(PixelDataCacheTest, DiscardFreesUnusedBlocksAndSparesHeldOnes)
{
    ASSERT_TRUE(storeIdle(key("idle"), 30));
    PixelDataHandle held = load(key("held"), 20, 0x11);
    ASSERT_NE(held.data(), nullptr);
    // Leaves a recorded failure, which takes up no pool bytes: the 50 in use are those of idle and
    // held.
    PixelDataHandle loader = m_cache->lock(key("failed"));
    m_cache->markFailed(loader.entry());
    m_cache->endLoading(loader.entry());
    loader.release();
    ASSERT_EQ(m_cache->poolUsed(1), 50u);

    // One key for each state: unused with data, held, recorded as failed, and unknown to the
    // cache.
    for (const char *id : {"idle", "held", "failed", "missing"})
        m_cache->discard(key(id));
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(m_cache->poolUsed(1), 20u);
    EXPECT_FALSE(isCached(key("idle")));
    EXPECT_EQ(static_cast<const char *>(held.data())[19], 0x11);
    // A failure on record no longer stands: the key loads again.
    PixelDataHandle again = m_cache->lock(key("failed"));
    ASSERT_NE(again.entry(), nullptr);
    m_cache->endLoading(again.entry());
    again.release();

    held.release();
    // The discarded block kept its place in the accounting while held. Once released it is
    // ordinary idle data, so evict returns its 20 bytes.
    EXPECT_EQ(m_cache->evict(1, 100), 20u);
    EXPECT_EQ(g_freed, 2);
}

TEST_F(PixelDataCacheTest, FailedEntryStillHeldGetsANewLoader)
{
    PixelDataHandle failed = m_cache->lock(key("frame"));
    m_cache->endLoading(failed.entry());          // failed, and still held here

    // lockedEmpty tells this thread that the reloader has its lock; finish keeps the reloader
    // loading until the later asker has been seen waiting. Without both, the threads could run in
    // an order that proves nothing.
    std::promise<void> lockedEmpty, finish;
    std::shared_future<void> finishSignal = finish.get_future().share();
    auto reloader = std::async(std::launch::async, [&] {
        PixelDataHandle handle = m_cache->lock(key("frame"));   // does not wait
        // An entry without data means that this thread was made the new loader.
        const bool empty = handle.entry() && !handle.data();
        lockedEmpty.set_value();
        finishSignal.wait();
        if (empty) {
            void *block = m_cache->allocate(1, 10, std::malloc);
            std::memset(block, 7, 10);
            handle.entry()->setData(block, 10);
        }
        m_cache->endLoading(handle.entry());
        return empty;
    });
    ASSERT_EQ(lockedEmpty.get_future().wait_for(5s), std::future_status::ready);

    // A later asker waits for the new loader, not for the failed one.
    auto later = std::async(std::launch::async, [this] {
        const PixelDataHandle handle = m_cache->lock(key("frame"));
        // 7 is the byte written by the reloader, -1 means that no block was handed out.
        return handle.data() ? *static_cast<const char *>(handle.constData()) : -1;
    });
    EXPECT_EQ(later.wait_for(BlockedFor), std::future_status::timeout);
    finish.set_value();
    EXPECT_TRUE(reloader.get());
    EXPECT_EQ(later.get(), 7);
    // The old handle points to the same entry the reloader filled, so it sees the block although
    // its own load failed.
    EXPECT_NE(failed.data(), nullptr);   // one entry, now filled
}

// A value range kept with a block is seen by every later holder of that
// block, from any thread, and goes with it: the block decoded again after an
// eviction, or an entry still loading, has none.
TEST_F(PixelDataCacheTest, ValueRangeStaysWithItsBlockOnly)
{
    m_cache->setPoolBudget(1, 1000, 1000);
    PixelDataValueRange range;
    range.elementType = 3;
    range.count = 12;
    range.lowest = -7.0;
    range.highest = 1200.0;
    PixelDataHandle held = load(key("frame"), 24);
    ASSERT_NE(held.data(), nullptr);
    PixelDataValueRange seen;
    EXPECT_FALSE(held.valueRange(&seen));
    // get() on the returned future waits for the other thread, so the range is stored before the
    // next check. It is kept through a second handle to show that it belongs to the block, not to
    // the handle.
    std::async(std::launch::async, [this, &range] { m_cache->find(key("frame")).keepValueRange(range); }).get();
    ASSERT_TRUE(held.valueRange(&seen));
    EXPECT_EQ(seen.elementType, 3);
    EXPECT_EQ(seen.count, 12);
    EXPECT_EQ(seen.lowest, -7.0);
    EXPECT_EQ(seen.highest, 1200.0);
    held.release();
    // The range also survives the time the entry was idle, between the release and this find.
    ASSERT_TRUE(m_cache->find(key("frame")).valueRange(&seen));

    EXPECT_EQ(m_cache->evict(1, 1000), 24u);
    PixelDataHandle reloading = m_cache->lock(key("frame"));
    ASSERT_NE(reloading.entry(), nullptr);
    ASSERT_EQ(reloading.data(), nullptr);
    reloading.keepValueRange(range);               // no block yet: nothing kept
    EXPECT_FALSE(reloading.valueRange(&seen));
    void *block = m_cache->allocate(1, 24, std::malloc);
    ASSERT_NE(block, nullptr);
    reloading.entry()->setData(block, 24);
    m_cache->endLoading(reloading.entry());
    // The range offered while the entry was empty was dropped, not saved for the block that came
    // later.
    EXPECT_FALSE(reloading.valueRange(&seen));

    const PixelDataHandle none;
    none.keepValueRange(range);
    EXPECT_FALSE(none.valueRange(&seen));
    EXPECT_EQ(seen.lowest, -7.0);                  // untouched by the answers that had none
}

TEST_F(PixelDataCacheTest, EntryWithoutDeleterIsKeptRatherThanFreedWrongly)
{
    const int orphan = m_cache->registerType(QStringLiteral("NoDeleter"));
    // Not from malloc, so handing it to free would be an error. Static storage also keeps it valid
    // for as long as the cache may refer to it.
    static char storage[16];
    {
        PixelDataHandle handle = m_cache->lock(PixelDataCacheKey(QStringLiteral("o"), orphan, 1));
        // The memory exists already, so only its bytes are reserved. They have to be counted in
        // before the entry takes the block, as eviction will count them out.
        ASSERT_TRUE(m_cache->reserve(1, sizeof storage));
        handle.entry()->setData(storage, sizeof storage);
        m_cache->endLoading(handle.entry());
    }
    EXPECT_EQ(m_cache->evict(1, 1000), sizeof storage);   // counted out, not passed to free
    EXPECT_EQ(m_cache->poolUsed(1), 0u);
}

TEST_F(PixelDataCacheTest, DestroyFreesEveryBlock)
{
    ASSERT_TRUE(storeIdle(key("A"), 20));
    // Placed in pool 0, so that destroy has to go through more than one pool.
    ASSERT_TRUE(storeIdle(key("B", 0), 20));
    ASSERT_TRUE(storeIdle(key("C"), 20));
    PixelDataCache::destroy();
    EXPECT_EQ(PixelDataCache::instance(), nullptr);
    EXPECT_EQ(g_freed, 3);
}

TEST_F(PixelDataCacheTest, DestroyWhileAHandleIsHeldKeepsTheCacheForIt)
{
    PixelDataHandle held = load(key("A"), 20);
    // The instance is withdrawn at once, but the object itself has to live on because the handle
    // still needs it for its release.
    PixelDataCache::destroy();
    EXPECT_EQ(PixelDataCache::instance(), nullptr);
    EXPECT_EQ(static_cast<const char *>(held.constData())[19], 0x5A);
    held.release();   // into a live cache, not freed memory
#if defined(__SANITIZE_ADDRESS__)
    // The cache is still allocated after the last handle goes, and nothing deletes it later. This
    // tells the leak checker not to report it or what it points to.
    __lsan_ignore_object(m_cache);
#endif
}

} // namespace
