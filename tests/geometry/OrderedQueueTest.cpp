/*
 * Tests an ordered queue held as a height-balanced tree of double keys, where entries with an
 * equal key hang on one tree node as a linked chain. checkSubtree walks the tree recursively and
 * isValidTree wraps it into one verdict, which the tests apply after changing the queue. Small
 * tests pin down rotations, chain order, root removal and NaN keys, and a long random run compares
 * the queue with a std::multimap. Nodes are read directly, so a node pointer must not be used
 * after its removal.
 */
#include "orderedqueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

// Lets a unique_ptr free the queue even when a fatal ASSERT returns from the test early.
struct QueueDeleter {
    void operator()(OrderedQueue *queue) const { freeOrderedQueue(queue); }
};
using QueuePtr = std::unique_ptr<OrderedQueue, QueueDeleter>;

// Height of the subtree; checks keys, balances, parent links and chains on
// the way, and counts every node (chain members included).
int checkSubtree(const OrderedQueueNode *node, const OrderedQueueNode *parent, size_t &count, bool &ok)
{
    if (!node)
        return 0;
    if (node->parent != parent)
        ok = false;
    // Written as a negated "less than" so that a NaN key on either side fails the check as well.
    if (node->left && !(node->left->key < node->key))
        ok = false;
    if (node->right && !(node->right->key > node->key))
        ok = false;
    ++count;
    const OrderedQueueNode *previous = node;
    // A chain member's parent is the node before it in the chain, not the tree node that heads it,
    // and members carry no subtrees of their own.
    for (const OrderedQueueNode *member = node->next; member; member = member->next) {
        if (member->parent != previous || member->left || member->right)
            ok = false;
        ++count;
        previous = member;
    }
    int left = checkSubtree(node->left, node, count, ok);
    int right = checkSubtree(node->right, node, count, ok);
    // Balance is right height minus left height: a node with a single right leaf has 1 - 0 = 1.
    // The stored value must match the measured heights and stay within -1 to 1.
    if (node->balance != right - left || node->balance < -1 || node->balance > 1)
        ok = false;
    return 1 + std::max(left, right);
}

// The count catches nodes that dropped out of the tree, which a walk over the remaining ones would
// not notice.
bool isValidTree(const OrderedQueue *queue, size_t expectedCount)
{
    size_t count = 0;
    bool ok = true;
    checkSubtree(queue->root, nullptr, count, ok);
    return ok && count == expectedCount;
}

TEST(OrderedQueueTest, SmallCases)
{
    QueuePtr queue(createOrderedQueue(4));
    ASSERT_TRUE(queue);
    EXPECT_EQ(orderedQueueFirst(queue->root), nullptr);
    EXPECT_EQ(orderedQueueLast(queue->root), nullptr);

    int payload[3] = {0, 1, 2};
    // Keys arrive as 3, 2, 1. The third insert would leave 3 with a left side two levels deep, so
    // a rotation has to lift 2 to the root.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(insertOrderedQueue(queue.get(), 3.0 - i, &payload[i]));
    ASSERT_TRUE(isValidTree(queue.get(), 3));
    EXPECT_EQ(queue->root->key, 2.0);
    EXPECT_EQ(queue->root->balance, 0);
    EXPECT_EQ(orderedQueueFirst(queue->root)->key, 1.0);
    EXPECT_EQ(orderedQueueLast(queue->root)->key, 3.0);
}

TEST(OrderedQueueTest, EqualKeysComeOutOldestThenNewestToOldest)
{
    QueuePtr queue(createOrderedQueue(4));
    int payload[3] = {1, 2, 3};
    for (int &p : payload)
        insertOrderedQueue(queue.get(), 5.0, &p);
    ASSERT_TRUE(isValidTree(queue.get(), 3));
    // Equal keys add no tree nodes, so the root stays without children while its chain grows.
    EXPECT_EQ(queue->root->left, nullptr);
    EXPECT_EQ(queue->root->right, nullptr);
    std::vector<int> order;
    // The root is read again on each pass because removing the head of the chain puts another node
    // in its place.
    while (OrderedQueueNode *first = orderedQueueFirst(queue->root)) {
        order.push_back(*static_cast<int *>(first->payload));
        removeOrderedQueueNode(queue.get(), first);
    }
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(queue->root, nullptr);
}

TEST(OrderedQueueTest, RemovingTheRootOfTwoLeavesABalancedRoot)
{
    // A second key of 1.0 hangs left of the root and 3.0 hangs right, which covers both sides a
    // lone child can be on.
    for (double second : {1.0, 3.0}) {
        QueuePtr queue(createOrderedQueue(4));
        OrderedQueueNode *root = insertOrderedQueue(queue.get(), 2.0, nullptr);
        OrderedQueueNode *other = insertOrderedQueue(queue.get(), second, nullptr);
        removeOrderedQueueNode(queue.get(), root);
        EXPECT_EQ(queue->root, other);
        EXPECT_EQ(other->balance, 0);
        EXPECT_EQ(other->parent, nullptr);
        EXPECT_TRUE(isValidTree(queue.get(), 1));
    }
}

TEST(OrderedQueueTest, NaNKeysJoinAChainAndNothingLoops)
{
    QueuePtr queue(createOrderedQueue(8));
    insertOrderedQueue(queue.get(), 1.0, nullptr);
    // Every ordered comparison with NaN is false, so the key is neither less nor greater than 1.0
    // and is handled like an equal one.
    insertOrderedQueue(queue.get(), NAN, nullptr);
    insertOrderedQueue(queue.get(), NAN, nullptr);
    insertOrderedQueue(queue.get(), 0.5, nullptr);
    // The NaNs hang on the first node they meet, the tree keeps its order.
    EXPECT_EQ(queue->root->key, 1.0);
    size_t count = 0;
    bool ok = true;
    checkSubtree(queue->root, nullptr, count, ok);
    EXPECT_EQ(count, 4u);
    int removed = 0;
    while (OrderedQueueNode *first = orderedQueueFirst(queue->root)) {
        removeOrderedQueueNode(queue.get(), first);
        // Bounds the loop: if a removal left its node in place, the fifth pass would fail instead
        // of running forever.
        ASSERT_LE(++removed, 4);
    }
    EXPECT_EQ(removed, 4);
}

// Seeded random inserts and removals against std::multimap, with the tree's
// invariants checked after every step.
TEST(OrderedQueueTest, RandomOperationsMatchMultimap)
{
    std::mt19937 random(69);
    QueuePtr queue(createOrderedQueue(64));
    std::multimap<double, OrderedQueueNode *> reference;
    std::vector<OrderedQueueNode *> live;
    for (int step = 0; step < 100000; ++step) {
        // An empty queue forces an insert, so both removal branches can rely on a live node. At 55
        // percent inserts the queue grows slowly over the run.
        bool insert = live.empty() || random() % 100 < 55;
        if (insert) {
            // Few distinct keys, so chains are common.
            double key = double(random() % 200) / 4.0;
            // Keys are multiples of 0.25 from 0 to 49.75, which a double holds exactly, so looking
            // them up by equality is reliable.
            OrderedQueueNode *node = insertOrderedQueue(queue.get(), key, nullptr);
            ASSERT_TRUE(node);
            reference.emplace(key, node);
            live.push_back(node);
        } else if (random() % 2) {
            OrderedQueueNode *first = orderedQueueFirst(queue->root);
            ASSERT_TRUE(first);
            ASSERT_EQ(first->key, reference.begin()->first);
            // The multimap may order equal keys differently from the chain, so the entry is found
            // by node pointer within the range of that key.
            auto range = reference.equal_range(first->key);
            auto it = range.first;
            while (it != range.second && it->second != first)
                ++it;
            ASSERT_NE(it, range.second);
            reference.erase(it);
            live.erase(std::find(live.begin(), live.end(), first));
            removeOrderedQueueNode(queue.get(), first);
        } else {
            size_t index = random() % live.size();
            OrderedQueueNode *node = live[index];
            auto range = reference.equal_range(node->key);
            auto it = range.first;
            // Needs no end check, since live and reference hold the same nodes.
            while (it->second != node)
                ++it;
            reference.erase(it);
            // Filling the gap with the last element avoids shifting the vector; the order of live
            // does not matter.
            live[index] = live.back();
            live.pop_back();
            removeOrderedQueueNode(queue.get(), node);
        }
        ASSERT_TRUE(isValidTree(queue.get(), reference.size())) << "step " << step;
        if (!reference.empty()) {
            ASSERT_EQ(orderedQueueFirst(queue->root)->key, reference.begin()->first);
            ASSERT_EQ(orderedQueueLast(queue->root)->key, reference.rbegin()->first);
        }
    }
}

TEST(OrderedQueueTest, SmallHelpers)
{
    QueuePtr queue(createOrderedQueue(4));
    OrderedQueueNode *b = insertOrderedQueue(queue.get(), 2.0, nullptr);
    OrderedQueueNode *a = insertOrderedQueue(queue.get(), 1.0, nullptr);
    OrderedQueueNode *c = insertOrderedQueue(queue.get(), 3.0, nullptr);
    OrderedQueueNode *chained = insertOrderedQueue(queue.get(), 3.0, nullptr);
    EXPECT_EQ(orderedQueueNodeSide(a), 0);
    EXPECT_EQ(orderedQueueNodeSide(c), 1);
    EXPECT_EQ(orderedQueueNodeSide(b), -1);
    // The side is 0 for a left child and 1 for a right one; the root and chain members both give
    // -1.
    EXPECT_EQ(orderedQueueNodeSide(chained), -1);
    EXPECT_EQ(orderedQueueLinkTo(b, a), &b->left);
    EXPECT_EQ(orderedQueueLinkTo(c, chained), &c->next);
    EXPECT_EQ(orderedQueueLinkTo(a, c), nullptr);
    // A rotation keeps the balances true to the heights, even out of range.
    EXPECT_EQ(rotateOrderedQueueNode(&queue->root, b, 0), c);
    EXPECT_EQ(queue->root, c);
    // Now c is the root with b below it on the left and a below b, so c has 0 - 2 = -2 and b has 0
    // - 1 = -1. The chained node adds no height.
    EXPECT_EQ(c->balance, -2);
    EXPECT_EQ(b->balance, -1);
    EXPECT_EQ(rotateOrderedQueueNode(&queue->root, c, 1), b);
    EXPECT_TRUE(isValidTree(queue.get(), 4));
}

} // namespace
